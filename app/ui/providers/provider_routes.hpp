#pragma once
// The provider feature's route handlers: the model lists and abilities, the runner panels (cloud
// switch, hardware, upstream check, the separate runner's status) and the OpenRouter views.
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

base::Result<> listModels(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getProviderModels(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> modelCapabilities(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getInferenceCompute(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getTarnikLocalStatus(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> modelUpstream(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getCloudSetting(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> cloudSetting(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getGoogleAIMediaModels(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getOpenRouterModels(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getOpenRouterVideoModels(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getOpenRouterAccount(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
