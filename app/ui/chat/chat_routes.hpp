#pragma once
// The chat feature's route handlers: the chats, a chat turn, the browser hand-off, the task
// projects, the learning import, the Offline Brain compile and the prompt enhancer.
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

base::Result<> listChats(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getChat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> chat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> deleteChat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> createChat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> renameChat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> computerHandoffControl(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> listTaskProjects(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> deleteTaskProject(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorImportLearningProfile(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorCompileOfflineBrain(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorPromptEnhance(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
