#include "app/ui/server.hpp"

#include "app/tools/registry.hpp"

namespace velunor::ui {

Server::Server() : ToolRegistry(std::make_shared<tools::Registry>()) {}
Server::~Server() = default;

}  // namespace velunor::ui
