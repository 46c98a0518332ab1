#include "app/ui/server.hpp"


namespace velunor::ui {

Server::Server() = default;
Server::~Server() = default;

}  // namespace velunor::ui
