/*
 * Binds a server to a store that must outlive it.
 */
#include "app/ui/server.hpp"


namespace velunor::ui {

Server::Server(store::Store& store) : Store(store) {}
Server::~Server() = default;

}  // namespace velunor::ui
