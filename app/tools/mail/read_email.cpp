// "read_email_inbox": the newest messages of one folder over IMAP, read-only unless asked to mark
// them seen.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mail/imap_client.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/mail/mime.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Each flag is trimmed and compared without regard to ASCII case, so "\seen" matches "\Seen". An
// empty list gives false, which Execute reports as unread.
bool containsIMAPFlag(const std::vector<std::string>& flags, std::string_view flag) {
  for (const auto& f : flags) {
    if (base::equalFoldAscii(base::trim(f), flag)) return true;
  }
  return false;
}

class readEmailInboxTool : public Tool {
 public:
  readEmailInboxTool(store::VelunorConfig cfg, MailTimeouts timeouts) : cfg(std::move(cfg)), timeouts_(timeouts) {}
  std::string Name() const override { return "read_email_inbox"; }
  std::string Description() const override {
    return "Read recent emails from saved Outlook, Gmail, Yahoo Mail, or SMTP Mail inbox settings using IMAP so "
           "Velunor can review, triage, and summarize live mailbox content.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"provider", "string",
          "Optional mail provider: outlook, gmail, yahoo-mail, or smtp-mail. If omitted, Velunor will pick the first "
          "configured inbox plugin."},
         {"folder", "string", "Optional mailbox folder such as INBOX, Sent, Updates, or Support."},
         {"query", "string", "Optional text to search in subject/body/from fields."},
         {"unreadOnly", "boolean", "When true, only return unread messages."},
         {"limit", "integer", "Maximum number of messages to return. Defaults to 10, max 25."},
         {"includeBody", "boolean", "When true, include a longer body preview for each message."},
         {"markSeen", "boolean",
          "When true, mark fetched messages as seen. Defaults to false so Velunor can review safely without changing "
          "inbox state."}});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto selected = resolveMailReader(cfg, textArg(args, "provider"), textArg(args, "folder"));
    if (!selected) return base::fail(selected.error());
    const OJson& l = argValue(args, "limit");
    // A limit that is not a number, or that truncatedInt gives no value for, becomes 10. The clamp
    // then holds it within 1 to 25, so 0 asks for 1 message and 100 for 25.
    int64_t limit = std::clamp<int64_t>(l.is_number() ? truncatedInt(l).value_or(10) : 10, 1, 25);
    std::string query = base::trim(textArg(args, "query"));
    bool unreadOnly = boolValue(argValue(args, "unreadOnly"));
    bool includeBody = boolValue(argValue(args, "includeBody"));
    bool markSeen = boolValue(argValue(args, "markSeen"));

    // The request is filled by position, and unreadOnly and markSeen are neighbouring bools:
    // swapped, the call would still compile but would confuse a filter with a change to the
    // mailbox. includeBody stays out of the request because it only sets the preview length below.
    auto messages = imap::readMailboxMessages(
        ctx, selected->account,
        {selected->account.folder, query, unreadOnly, markSeen, static_cast<int>(limit)}, timeouts_);
    if (!messages) return base::fail(messages.error().wrap(fmt::format("read email inbox via {}", selected->id)));
    OJson list = OJson::array();
    for (const auto& m : *messages) {
      list.push_back({{"id", m.uid},
                      {"sequence", m.sequence},
                      {"subject", m.subject},
                      {"from", m.from},
                      {"replyTo", m.replyTo},
                      {"date", m.date},
                      {"receivedAt", m.receivedAt},
                      {"flags", m.flags},
                      {"isUnread", !containsIMAPFlag(m.flags, "\\Seen")},
                      {"bodyPreview", sanitizeEmailBodyPreview(mime::messageText(m.body), includeBody)}});
    }
    // Counted before the list is moved into the result, since the summary text needs the number
    // afterwards.
    size_t count = list.size();
    OJson result = {{"provider", selected->id},     {"configured", selected->plugin.Configured},
                    {"folder", selected->account.folder}, {"query", query},
                    {"unreadOnly", unreadOnly},     {"limit", limit},
                    {"messages", std::move(list)}};
    return ToolResult{std::move(result), fmt::format("Read {} email message(s) from {} {}.", count, selected->id,
                                                     selected->account.folder)};
  }

 private:
  store::VelunorConfig cfg;
  MailTimeouts timeouts_;
};

}  // namespace

// Works in three passes: drop empty lines and MIME leftovers, join the rest while collapsing white
// space, then cut to length. "Hi\r\n\r\n--b1\r\nContent-Type: text/html\r\n there" comes out as
// "Hi there".
std::string sanitizeEmailBodyPreview(std::string_view text, bool longPreview) {
  std::string t = base::replaceAll(base::replaceAll(text, "\r\n", "\n"), "\r", "\n");
  std::vector<std::string> kept;
  for (const auto& raw : base::split(t, "\n")) {
    std::string line = base::trim(raw);
    std::string lower = base::toLowerAscii(line);
    // The tests see the trimmed line, so indented leftovers go too. The "--" prefix catches part
    // boundaries and signature separators, and with them any line of prose that starts with two
    // dashes.
    if (line.empty() || base::startsWith(line, "--") || base::startsWith(lower, "content-type:") ||
        base::startsWith(lower, "mime-version:")) {
      continue;
    }
    kept.push_back(std::move(line));
  }
  std::string joined = base::join(kept, " ");
  std::string out;
  bool space = false;
  // Walks by character so that a multi-byte space is recognised whole. Other characters are copied
  // as their original n bytes, not re-encoded, and a run of spaces leaves a single ' '.
  for (size_t i = 0; i < joined.size();) {
    auto [r, n] = base::decodeRune(joined, i);
    if (base::isUnicodeSpace(r)) {
      if (!space) out.push_back(' ');
      space = true;
    } else {
      out.append(joined, i, n);
      space = false;
    }
    i += n;
  }
  // The limits count bytes, not characters, and are applied after the collapse so that dropped
  // white space uses none of the room. 220 bytes pass unchanged; 221 are cut to at most 220 and
  // gain "...", so a short preview can reach 223 bytes.
  size_t limit = longPreview ? 700 : 220;
  if (out.size() > limit) {
    // Back off to a whole character.
    out = std::string(base::trimSpace(std::string_view(out).substr(0, base::utf8CutPoint(out, limit)))) + "...";
  }
  return out;
}

std::shared_ptr<Tool> NewReadEmailInboxTool(const store::VelunorConfig& cfg, MailTimeouts timeouts) {
  return std::make_shared<readEmailInboxTool>(cfg, timeouts);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"read_email_inbox", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewReadEmailInboxTool(s.Config); }, "", {.Priority = 26}});
}

}  // namespace velunor::tools
