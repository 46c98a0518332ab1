#pragma once
// Goal Mode: the assistant works a task as a completion loop. A fixed system message states the
// rules, the planning tool gives an internal task map once per request, and a one-line task
// signal of the chat goes into the Offline Brain's task memory after the request.
#include <string>
#include <string_view>

namespace velunor::base {
class Context;
}
namespace velunor::store {
struct Chat;
struct VelunorConfig;
}
namespace velunor::tools {
class Registry;
}

namespace velunor::ui {

class Server;

// "" unless Goal Mode is on.
std::string velunorGoalModeMessage(const store::VelunorConfig& cfg);
// "" without a registry, a prompt, or a planner that answers.
std::string velunorGoalModeTaskMap(const base::Context& ctx, const tools::Registry* registry, std::string_view prompt);
// "Goal: … | Latest outcome: … | Tools used: …"; "" without a user goal.
std::string velunorGoalModeTaskSignal(const store::Chat* chat);
// Whether the chat's messages hold the goal and the outcome the signal reads back to, so that
// older messages would not change it.
bool goalModeTaskSignalHeld(const store::Chat& chat);
// Adds the chat's signal to the task memory when Goal Mode and the Offline Brain are on. The
// change is made inside one locked read-modify-write of the configuration, so concurrent
// requests and other writers lose nothing; a failure is only logged.
void persistGoalModeTaskMemory(const Server& s, const store::Chat& chat);

}  // namespace velunor::ui
