#pragma once
// The channel through which another start of the program reaches the running one: a focus request,
// a handed-over URL, and the program's own deferred page requests. Messages are handled on the
// main loop by the application's callbacks.
#include <memory>
#include <string>

#include "base/error.hpp"

namespace velunor::platform {
class MainLoop;
}

namespace velunor::wintray {

class AppCallbacks;

// The instances that share a data folder meet; the default is the program's data folder.
void setInstanceDataDir(const std::string& dataDir);

// Hands the URL to the running instance; true when it took it.
bool CheckAndSendToExistingInstance(const std::string& url);
// Whether an instance runs; with `focus` it is asked to show its window and must answer.
bool CheckAndFocusExistingInstance(bool focus);

// Makes this process the one that answers, served on `loop`. AlreadyExists when another instance
// holds the channel.
base::Result<> ListenForInstances(platform::MainLoop& loop);
// Stops answering (on the loop's thread).
void StopListening();

// The application that messages reach (null: none yet), and the loop they are handled on (the
// process's main loop unless set).
void setApp(AppCallbacks* app);
void setMainLoop(platform::MainLoop* loop);
AppCallbacks* app();

// Asks the application, from the main loop, to run the UI on `path`. From any thread.
void SendUIRequestMessage(const std::string& path);

// What the messages do; exposed for the tray and tests.
void handleFocusRequest();
void handleURLSchemeRequest(const std::string& url);

}  // namespace velunor::wintray
