// The mail plugins as the Plugins screen shows them: the settings the account derivation reads,
// with the providers' hosts and the default ports as placeholders, and a sign-in check that
// sends nothing.
#include <fmt/format.h>

#include <future>

#include "app/tools/mail/imap_client.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// A check answers within seconds: the screen waits for it.
constexpr MailTimeouts kCheckTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)};

// The views point at string literals, so the table owns no memory and stays valid for the whole
// run.
struct MailPluginText {
  std::string_view id, label, description, userHint, passwordLabel;
};
// Each id must match one in mailPluginIDs, because it selects the preset, the default ports and
// the settings entry.
constexpr MailPluginText kTexts[] = {
    {"outlook", "Outlook", "Send and read mail through an Outlook or Microsoft 365 mailbox.", "you@outlook.com",
     "App password"},
    {"gmail", "Gmail", "Send and read mail through a Gmail mailbox.", "you@gmail.com", "App password"},
    {"yahoo-mail", "Yahoo Mail", "Send and read mail through a Yahoo Mail mailbox.", "you@yahoo.com", "App password"},
    {"smtp-mail", "SMTP mail", "Send and read mail through any mail server that offers SMTP and IMAP.",
     "you@example.com", "Password"},
};

// Meant for an account with at least one gap; with none the text would be a bare "needs ". An
// empty host and password give "needs server, password".
std::string missing(std::string_view host, std::string_view port, std::string_view user, std::string_view password) {
  std::vector<std::string> gaps;
  if (host.empty()) gaps.emplace_back("server");
  if (port.empty()) gaps.emplace_back("port");
  if (user.empty()) gaps.emplace_back("email address");
  if (password.empty()) gaps.emplace_back("password");
  return "needs " + base::join(gaps, ", ");
}

// Derives both accounts from the same settings as real calls do, then tries SMTP on a second
// thread and IMAP on this one. A half with gaps reports them without connecting.
PluginCheckResult checkMailPlugin(const base::Context& ctx, std::string_view id, const store::VelunorConfig& cfg) {
  // Without a stored entry the defaults are checked: gmail then has its hosts and ports and lacks
  // just the address and password. Configured is not consulted, unlike in the resolvers.
  store::VelunorPluginSettings p;
  if (auto it = cfg.PluginSettings.find(std::string(id)); it != cfg.PluginSettings.end()) p = it->second;
  smtpProviderConfig smtp = smtpConfigForProvider(id, p);
  imapProviderConfig imap = imapConfigForProvider(id, p);

  // Both servers at once, so the answer takes the longer of the two, not their sum.
  auto smtpPart = std::async(std::launch::async, [&]() -> std::pair<bool, std::string> {
    if (smtp.host.empty() || smtp.port.empty() || smtp.username.empty() || smtp.password.empty())
      return {false, "SMTP: " + missing(smtp.host, smtp.port, smtp.username, smtp.password)};
    auto r = smtpLogin(ctx, smtp, kCheckTimeouts);
    return {bool(r), fmt::format("SMTP {}: {}", smtp.Address(), r ? "signed in" : r.error().message())};
  });
  std::pair<bool, std::string> imapPart;
  if (imap.host.empty() || imap.port.empty() || imap.username.empty() || imap.password.empty()) {
    imapPart = {false, "IMAP: " + missing(imap.host, imap.port, imap.username, imap.password)};
  } else {
    auto r = imap::checkLogin(ctx, imap, kCheckTimeouts);
    imapPart = {bool(r), fmt::format("IMAP {}: {}", imap.Address(), r ? "signed in" : r.error().message())};
  }
  // The SMTP task holds references to ctx and smtp, so it must finish before this function
  // returns. Waiting here also makes its result available.
  auto smtpDone = smtpPart.get();
  // One failing half fails the check, but the message carries both results, SMTP first, so the
  // user sees which side to correct.
  return {smtpDone.first && imapPart.first, smtpDone.second + "; " + imapPart.second};
}

}  // namespace

VELUNOR_PLUGIN_ENTRIES(plugins) {
  for (const auto& t : kTexts) {
    MailPreset preset = mailPreset(t.id);
    // Without a preset there is no real host to show, so the two server fields get example names
    // as placeholders instead.
    bool custom = preset.smtpHost.empty();
    std::string id(t.id);
    // What follows "extras/" in a key must equal the name that the account derivation looks up, or
    // the field would be filled in and have no effect.
    plugins.add({.ID = id,
                 .Group = "mail",
                 .Label = std::string(t.label),
                 .Description = std::string(t.description),
                 .Fields = {{"username", "Email address", std::string(t.userHint)},
                            {"password", std::string(t.passwordLabel)},
                            {"extras/fromaddress", "Sender address", "Same as the email address"},
                            {"extras/smtphost", "SMTP server", custom ? "smtp.example.com" : std::string(preset.smtpHost)},
                            {"extras/smtpport", "SMTP port", std::string(kDefaultSmtpPort)},
                            {"extras/imaphost", "IMAP server", custom ? "imap.example.com" : std::string(preset.imapHost)},
                            {"extras/imapport", "IMAP port", std::string(kDefaultImapPort)},
                            {"extras/folder", "Inbox folder", "INBOX"}},
                 .Check = [id](const base::Context& ctx, const store::VelunorConfig& cfg) {
                   return checkMailPlugin(ctx, id, cfg);
                 }});
  }
}

}  // namespace velunor::tools
