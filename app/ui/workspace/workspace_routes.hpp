#pragma once
// The workspace feature's route handlers: the diff, the terminal, the code and file previews.
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

base::Result<> workspaceDiff(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> terminalRun(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> terminalRunStream(Server& s, http::ResponseWriter& w, http::Request& r);
// {"shells": [names], "default": the label of the shell a request without one gets}.
base::Result<> terminalShells(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> codePreview(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> filePreview(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> previewAssetFile(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
