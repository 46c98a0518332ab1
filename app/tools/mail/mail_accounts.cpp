// Which mail plugin serves a call, and the SMTP or IMAP account its settings describe.
#include <fmt/format.h>

#include <array>

#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {


struct Preset {
  std::string_view id, smtp, imap;
};
// The providers' published submission and IMAP hosts.
constexpr std::array<Preset, 3> kPresets = {{{"outlook", "smtp.office365.com", "outlook.office365.com"},
                                             {"gmail", "smtp.gmail.com", "imap.gmail.com"},
                                             {"yahoo-mail", "smtp.mail.yahoo.com", "imap.mail.yahoo.com"}}};

// Decides who gets a default port. "smtp-mail" counts here although kPresets has no row for it, so
// it gets ports but no host.
bool known(std::string_view id) {
  for (auto k : mailPluginIDs()) {
    if (k == id) return true;
  }
  return false;
}

const Preset* preset(std::string_view id) {
  for (const auto& p : kPresets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// A missing key reads as an empty string, so callers treat an absent extra and a blank one alike.
std::string extra(const store::VelunorPluginSettings& p, const char* key) {
  auto it = p.Extras.find(key);
  return it == p.Extras.end() ? "" : it->second;
}

std::string first(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    std::string t = base::trim(v);
    if (!t.empty()) return t;
  }
  return "";
}

std::string username(const store::VelunorPluginSettings& p) {
  return first({p.Username, p.Account, extra(p, "mailbox"), extra(p, "username")});
}
std::string password(const store::VelunorPluginSettings& p) {
  return first({p.Password, p.APIKey, extra(p, "password")});
}

// A named provider stays the sole candidate even when its id is unknown, so a request for one
// account never falls through to another. A blank name tries the ids in mailPluginIDs order.
std::vector<std::string> candidates(std::string_view provider) {
  std::string named = base::toLowerAscii(base::trim(provider));
  if (!named.empty()) return {named};
  return {mailPluginIDs().begin(), mailPluginIDs().end()};
}

}  // namespace

// The order matters: with no provider named, the first ready plugin in this list serves the call.
const std::vector<std::string_view>& mailPluginIDs() {
  static const std::vector<std::string_view> ids = {"outlook", "gmail", "yahoo-mail", "smtp-mail"};
  return ids;
}

// Both hosts are empty for an id without a preset, which the Plugins screen uses to recognise a
// custom server.
MailPreset mailPreset(std::string_view id) {
  if (auto* p = preset(id)) return {p->smtp, p->imap};
  return {};
}

smtpProviderConfig smtpConfigForProvider(std::string_view id, const store::VelunorPluginSettings& p) {
  smtpProviderConfig c;
  // Endpoint outranks the preset here: gmail with Endpoint "mail.example.net" sends through that
  // host, not smtp.gmail.com.
  c.host = first({extra(p, "smtphost"), p.Endpoint});
  if (c.host.empty()) {
    if (auto* pr = preset(id)) c.host = std::string(pr->smtp);
  }
  c.port = base::trim(extra(p, "smtpport"));
  // An id outside mailPluginIDs keeps an empty port unless its extras set one, and the resolvers
  // skip an account without a port.
  if (c.port.empty() && known(id)) c.port = std::string(kDefaultSmtpPort);
  c.username = username(p);
  c.password = password(p);
  // Account comes before Username here, the reverse of the login order. The extra "username" is
  // left out, so a login found there alone leaves the sender empty.
  c.from = first({extra(p, "fromaddress"), p.Account, p.Username, extra(p, "mailbox")});
  return c;
}

imapProviderConfig imapConfigForProvider(std::string_view id, const store::VelunorPluginSettings& p) {
  imapProviderConfig c;
  c.host = base::trim(extra(p, "imaphost"));
  if (c.host.empty()) {
    if (auto* pr = preset(id)) {
      // Endpoint serves as an IMAP host for "smtp-mail" alone; the preset providers keep their own
      // IMAP host even when Endpoint is set.
      c.host = std::string(pr->imap);
    } else if (id == "smtp-mail") {
      c.host = first({extra(p, "mailhost"), p.Endpoint});
    }
  }
  c.port = base::trim(extra(p, "imapport"));
  if (c.port.empty() && known(id)) c.port = std::string(kDefaultImapPort);
  c.username = username(p);
  c.password = password(p);
  c.folder = first({extra(p, "folder"), "INBOX"});
  return c;
}

base::Result<SelectedSender> resolveMailProvider(const store::VelunorConfig& cfg, std::string_view provider) {
  for (const auto& id : candidates(provider)) {
    auto it = cfg.PluginSettings.find(id);
    if (it == cfg.PluginSettings.end() || !it->second.Configured) continue;
    auto account = smtpConfigForProvider(id, it->second);
    // An empty sender does not disqualify the account, so the caller has to check account.from
    // itself.
    if (account.host.empty() || account.port.empty() || account.username.empty() || account.password.empty()) continue;
    return SelectedSender{id, it->second, std::move(account)};
  }
  std::string named = base::toLowerAscii(base::trim(provider));
  if (!named.empty()) return base::fail(mailNotReadyError(fmt::format("{} is not fully configured for sending email yet", named)));
  return base::fail(mailNotReadyError("no configured Outlook, Gmail, Yahoo Mail, or SMTP Mail plugin is ready for sending email"));
}

base::Result<SelectedReader> resolveMailReader(const store::VelunorConfig& cfg, std::string_view provider,
                                               std::string_view folder) {
  for (const auto& id : candidates(provider)) {
    auto it = cfg.PluginSettings.find(id);
    if (it == cfg.PluginSettings.end() || !it->second.Configured) continue;
    auto account = imapConfigForProvider(id, it->second);
    // The caller's folder, once trimmed, beats the one from the settings; a blank argument leaves
    // the configured folder or "INBOX".
    if (std::string f = base::trim(folder); !f.empty()) account.folder = f;
    if (account.host.empty() || account.port.empty() || account.username.empty() || account.password.empty()) continue;
    if (account.folder.empty()) account.folder = "INBOX";
    return SelectedReader{id, it->second, std::move(account)};
  }
  std::string named = base::toLowerAscii(base::trim(provider));
  if (!named.empty()) return base::fail(mailNotReadyError(fmt::format("{} is not fully configured for inbox reading yet", named)));
  return base::fail(mailNotReadyError("no configured Outlook, Gmail, Yahoo Mail, or SMTP Mail plugin is ready for inbox reading"));
}

}  // namespace velunor::tools
