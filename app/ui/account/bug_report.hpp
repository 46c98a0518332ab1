#pragma once
// The bug report the web application's form sends to the product team.
#include <string>
#include <string_view>

namespace velunor::ui {

// Where bug reports go; not a setting of the user's.
inline constexpr std::string_view kBugReportAddress = "bugs@velunor.ai";

// The "code" of the error reply when no mail plugin is ready to send the report.
inline constexpr std::string_view kMailPluginMissingCode = "mail_plugin_not_configured";

// The report's text: who sent it (when given), the build, the working folder (when set), the
// summary and, when there are any, the steps, each trimmed.
std::string bugReportText(std::string_view name, std::string_view email, std::string_view workingDir,
                          std::string_view summary, std::string_view steps);

}  // namespace velunor::ui
