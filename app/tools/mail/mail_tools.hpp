#pragma once
// The mail tools: which mail plugin serves a call, sending over SMTP and reading over IMAP.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// A PEM file of CA certificates trusted instead of the system's for mail connections.
inline constexpr std::string_view kMailCAFileVariable = "VELUNOR_MAIL_CA_FILE";

struct smtpProviderConfig {
  std::string host, port, username, password, from;
  std::string Address() const { return host + ":" + port; }
};
struct imapProviderConfig {
  std::string host, port, username, password, folder;
  std::string Address() const { return host + ":" + port; }
};

// The mail plugins, in the order sending and reading try them.
const std::vector<std::string_view>& mailPluginIDs();
// The ports the four mail plugins use when none is set.
inline constexpr std::string_view kDefaultSmtpPort = "587";
inline constexpr std::string_view kDefaultImapPort = "993";
// A public provider's published submission and IMAP hosts (empty for "smtp-mail" and others).
struct MailPreset {
  std::string_view smtpHost, imapHost;
};
MailPreset mailPreset(std::string_view id);

smtpProviderConfig smtpConfigForProvider(std::string_view id, const store::VelunorPluginSettings& p);
imapProviderConfig imapConfigForProvider(std::string_view id, const store::VelunorPluginSettings& p);

struct SelectedSender {
  std::string id;
  store::VelunorPluginSettings plugin;
  smtpProviderConfig account;
};
struct SelectedReader {
  std::string id;
  store::VelunorPluginSettings plugin;
  imapProviderConfig account;
};
// The first ready mail plugin (or the one named), as sending and reading choose it.
base::Result<SelectedSender> resolveMailProvider(const store::VelunorConfig& cfg, std::string_view provider);
base::Result<SelectedReader> resolveMailReader(const store::VelunorConfig& cfg, std::string_view provider,
                                               std::string_view folder);

// The message as it goes over the wire (CR LF line ends), attachments read through the scope.
struct EmailMessage {
  std::string from;
  std::vector<std::string> to, cc;
  std::string subject, body, htmlBody;
  std::vector<std::string> attachments;  // resolved paths
  // The "Date" and "Message-ID" headers, written when given (mailDateHeader, newMessageId).
  std::string date, messageId;
};
// An instant as a "Date" header gives it: "Fri, 18 Dec 2026 07:31:02 +0000" (UTC).
std::string mailDateHeader(std::chrono::system_clock::time_point when);
// "<32 random hex digits@domain>", the domain that of the sender's address ("localhost" if none).
std::string newMessageId(std::string_view fromAddress);
base::Result<std::string> buildEmailMessage(const FileAccessPolicy& policy, const EmailMessage& m,
                                            std::string_view boundary = {});

// How long an exchange may take: to connect, and without any progress.
struct MailTimeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds idle{120'000};
};

// Signs in to the account's SMTP server as sending would (EHLO, STARTTLS, AUTH PLAIN), then NOOP
// and QUIT: nothing is sent. Fails with libcurl's words and the server's own reply.
base::Result<> smtpLogin(const base::Context& ctx, const smtpProviderConfig& account, MailTimeouts timeouts);

std::shared_ptr<Tool> NewSendEmailTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                       MailTimeouts timeouts = {});
std::shared_ptr<Tool> NewReadEmailInboxTool(const store::VelunorConfig& cfg, MailTimeouts timeouts = {});

// A message's start as a one-line preview: header-like MIME lines and boundaries dropped, white
// space collapsed, cut to 220 bytes (700 when long) on a character boundary, then "...".
std::string sanitizeEmailBodyPreview(std::string_view text, bool longPreview);

}  // namespace velunor::tools
