#pragma once
// "send_sms": one text message (MMS with media URLs) through the Messages resource of the user's
// Twilio account.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

inline constexpr std::string_view kTwilioBaseVariable = "VELUNOR_TWILIO_API_BASE";
inline constexpr std::string_view kTwilioBaseDefault = "https://api.twilio.com";

std::shared_ptr<Tool> NewSendSMSTool(const store::VelunorConfig& cfg);

// Reads the account's own resource with its credentials (nothing is sent): the words to show
// on success, Twilio's own error text otherwise.
base::Result<std::string> checkTwilioAccount(const base::Context& ctx, const store::VelunorConfig& cfg);

// What a refusal carries as "detail": Twilio's body as its JSON object, else {"body": the text}.
OJson buildTwilioDebugPayload(std::string_view body);
// The result of an accepted message from Twilio's decoded answer.
OJson twilioSuccessResult(const std::string& to, const std::string& from, const std::string& message,
                          const std::vector<std::string>& mediaURLs, const OJson& payload);

}  // namespace velunor::tools
