#pragma once
// The account feature's route handlers: the Velunor account and session, the links, the bug
// report and Velunor Connect (the phone pairing and its pages).
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

base::Result<> velunorSession(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorAccount(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorSignIn(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorSignUp(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorSignOut(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorUpdateProfile(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorChangePassword(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorLink(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorBugReport(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getVelunorConnectStatus(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorConnectPairingNew(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorConnectMobilePair(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorConnectMobileHeartbeat(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorConnectMobileDisconnect(Server& s, http::ResponseWriter& w, http::Request& r);
// Plain pages, not wrapped: they answer with HTML or a file.
void velunorConnectLandingPage(Server& s, http::ResponseWriter& w, http::Request& r);
void velunorConnectAPKDownload(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
