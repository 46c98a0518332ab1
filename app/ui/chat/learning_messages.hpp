#pragma once
// What the user has taught the assistant and what the chat has done so far, as three system
// messages: the learning profile (with the Offline Brain's memory), Teacher Mode, and the
// conversation memory of the recent turns. Each is cut to its token budget.
#include <string>

namespace velunor::store {
struct Chat;
struct VelunorConfig;
}

namespace velunor::ui {

// At most 1100 estimated tokens; "" unless learning mode is on with a profile.
std::string velunorLearningSystemMessage(const store::VelunorConfig& cfg);
// At most 900; "" unless Teacher Mode is on.
std::string velunorTeacherModeSystemMessage(const store::VelunorConfig& cfg);
// At most 900; "" for an absent or empty chat.
std::string velunorConversationMemoryMessage(const store::Chat* chat, const store::VelunorConfig& cfg);

}  // namespace velunor::ui
