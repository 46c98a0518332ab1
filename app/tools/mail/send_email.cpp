// "send_email": one message over SMTP (libcurl) through the first ready mail plugin, with CC, BCC,
// an HTML body and attachments.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/mail/mime.hpp"
#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "platform/beneath.hpp"
#include "platform/env.hpp"

namespace velunor::tools {

namespace {

// A base name that may stand in a quoted header parameter as it is.
bool plainParameter(std::string_view name) {
  for (unsigned char c : name) {
    // The bytes are read as unsigned char so that those of a UTF-8 character compare above '~' and
    // are refused. A quote or backslash would need escaping inside the quoted parameter, so it is
    // refused as well.
    if (c < ' ' || c > '~' || c == '"' || c == '\\') return false;
  }
  // An empty name does not count as plain, so the caller writes it in the extended form.
  return !name.empty();
}

// RFC 2231: utf-8'' and the bytes outside attr-char as %XX.
std::string extendedValue(std::string_view name) {
  // Between the two apostrophes stands the language tag, left empty. The name's bytes are labelled
  // UTF-8 without conversion: "é 1.pdf" becomes utf-8''%C3%A9%201.pdf.
  std::string out = "utf-8''";
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Lines hold 76 characters, which is 57 input bytes, and each ends in CR LF, the last one too. 100
// bytes encode to 136 characters and give lines of 76 and 60; empty data gives one bare CR LF.
std::string wrapBase64(std::string_view data) {
  std::string b = base::base64::encode(data);
  std::string out;
  for (size_t i = 0; i < b.size(); i += 76) {
    out.append(b, i, 76);
    out += "\r\n";
  }
  if (b.empty()) out += "\r\n";
  return out;
}

// 30 bytes become 60 hex digits. That leaves room for the "alt_" prefix of buildEmailMessage
// within the 70 characters MIME allows a boundary, and newMessageId needs at least 32 of them.
std::string randomBoundary() {
  auto bytes = base::crypto::randomBytes(30);
  std::string out;
  for (unsigned char c : bytes.value_or(std::string(30, '\0'))) out += fmt::format("{:02x}", c);
  return out;
}

// The file is opened through the policy again here, although Execute has already resolved the
// path. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The whole content is
// held in memory, and a failure at any step names the path.
base::Result<std::string> readAttachment(const FileAccessPolicy& policy, const std::string& path) {
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap(fmt::format("read attachment {}", path)));
  auto fd = files->openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return base::fail(fd.error().wrap(fmt::format("read attachment {}", path)));
  auto data = platform::readAll(fd->get(), path);
  if (!data) return base::fail(data.error().wrap(fmt::format("read attachment {}", path)));
  return data;
}

// Blank items vanish, so a list of blanks counts as empty in Execute's recipient check. An item
// may still hold several addresses, which mailboxes() separates later.
std::vector<std::string> cleanEmailList(const OJson& value) {
  std::vector<std::string> out;
  for (const auto& v : stringSliceValue(value)) {
    std::string t = base::trim(v);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// "Name: a, b" folded after a comma once a line would pass 76 characters.
std::string addressHeader(std::string_view name, const std::vector<mime::Mailbox>& list) {
  std::string out = std::string(name) + ": ";
  size_t lineStart = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    std::string item = mime::formatMailbox(list[k]);
    if (k > 0) {
      out += ",";
      // An item can itself contain folds, and only its part before the first one has to fit on the
      // current line.
      size_t lastLine = item.find("\r\n") == std::string::npos ? item.size() : item.find("\r\n");
      // The current line already includes the comma, and the 1 stands for the space added below.
      // With 60 characters on the line, an item of 15 makes 76 and stays, while one of 16 makes 77
      // and moves to a new line.
      if (out.size() - lineStart + 1 + lastLine > 76) {
        out += "\r\n";
        lineStart = out.size();
      }
      // After a fold this space is what marks the new line as a continuation of the header;
      // without it the next address would be read as a header of its own.
      out += " ";
    }
    out += item;
    // If the item brought its own folds, the measuring point moves to the start of its last line,
    // so that the next width test does not count the earlier ones.
    if (size_t nl = out.rfind("\r\n"); nl != std::string::npos && nl >= lineStart) lineStart = nl + 2;
  }
  return out + "\r\n";
}

// Flattens the items in order, as one item can yield several mailboxes. The first item that cannot
// be parsed fails the whole list, so no recipient is silently left out.
base::Result<std::vector<mime::Mailbox>> mailboxes(const std::vector<std::string>& items) {
  std::vector<mime::Mailbox> out;
  for (const auto& item : items) {
    auto list = mime::parseAddressList(item);
    if (!list) return base::fail(list.error());
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

// One text part: 7bit when it is short-lined ASCII, else quoted-printable; CR LF line ends.
std::string textPart(std::string_view type, std::string_view text) {
  // Everything is brought to bare LF first, so that both branches below can write CR LF without
  // doubling a CR already present.
  std::string t = base::replaceAll(base::replaceAll(text, "\r\n", "\n"), "\r", "\n");
  // The line breaks are taken out for this test because needsEncoding counts them as characters
  // that need encoding; otherwise text of more than one line could never go as 7bit.
  bool plain7 = !mime::needsEncoding(base::replaceAll(t, "\n", ""));
  // One line of 77 characters is enough to switch the whole part to quoted-printable, whose soft
  // breaks keep lines short.
  for (const auto& line : base::split(t, "\n")) plain7 = plain7 && line.size() <= 76;
  std::string headers = plain7 ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: quoted-printable\r\n";
  headers += "Content-Type: " + std::string(type) + "; charset=\"utf-8\"\r\n";
  return headers + "\r\n" + (plain7 ? base::replaceAll(t, "\n", "\r\n") : mime::encodeQuotedPrintable(t));
}

// --- SMTP over libcurl ---

struct upload {
  // A view, not a copy: the message must stay alive and unchanged until curl_easy_perform returns.
  std::string_view data;
  size_t at = 0;
};

// Hands libcurl the next piece, at most the size * n bytes its buffer holds. Since at never passes
// the end of data, the length falls to 0 once everything is sent, and that 0 tells libcurl the
// message is complete.
size_t readMessage(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<upload*>(user);
  size_t len = std::min(size * n, u->data.size() - u->at);
  std::memcpy(buf, u->data.data() + u->at, len);
  u->at += len;
  return len;
}

// A non-zero result makes libcurl abort the transfer, which is how a cancelled or expired context
// ends a session that is under way.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(user)->err() ? 1 : 0;
}

// Compares exact spellings, with the IPv6 form unbracketed as it stands in the account. Any other
// name, even one that resolves to this machine, counts as remote and so requires TLS.
bool localHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

struct SmtpSend {
  // account is a reference and message a view, so both must outlive the send. Execute passes the
  // struct as a temporary whose sources are its own locals.
  const smtpProviderConfig& account;
  std::string from;
  std::vector<std::string> recipients;
  std::string_view message;
  MailTimeouts timeouts;
};

// The server's reply lines as libcurl reads them; the last one is what a refusal said.
int recordReply(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Only lines received from the server are kept. What is sent, the login included, also passes
  // through this callback and is ignored.
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* last = static_cast<std::string*>(user);
  // The data libcurl passes is not null-terminated, so its size has to be used.
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) *last = std::move(line);
  return 0;
}

// Claims all bytes as written, because a smaller count would make libcurl fail the transfer.
// Without such a callback the reply would go to standard output.
size_t discardReply(char*, size_t size, size_t n, void*) { return size * n; }

// One SMTP session as the tool holds it: EHLO, STARTTLS where offered (required off this
// machine), AUTH PLAIN, within the time limits and the context; QUIT when the handle goes.
struct SmtpSession {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), curl_easy_cleanup};
  std::string url, caFile;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string lastReply;

  // Sets what sending and a login check have in common; the caller adds its own command and runs
  // the handle. The handle is given the addresses of errbuf, lastReply and ctx, so the session
  // must not be moved and the context must last through the transfer.
  SmtpSession(const base::Context& ctx, const smtpProviderConfig& account, const MailTimeouts& timeouts) {
    CURL* e = curl.get();
    // With no handle nothing is set up, so callers must test curl before using the session.
    if (!e) return;
    std::string host = account.host.find(':') != std::string::npos ? "[" + account.host + "]" : account.host;
    // The path names the EHLO greeting ("EHLO localhost").
    url = "smtp://" + host + ":" + account.port + "/localhost";
    caFile = base::trim(platform::getEnv(kMailCAFileVariable));
    // The options below take whole seconds, so milliseconds are rounded up: 1500 gives 2. The
    // floor of 1 matters because 0 would switch the low-speed check off.
    long idle = std::max<long>(1, static_cast<long>((timeouts.idle.count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // PLAIN never travels in the clear to another machine.
    curl_easy_setopt(e, CURLOPT_USE_SSL, localHost(account.host) ? CURLUSESSL_TRY : CURLUSESSL_ALL);
    // The certificate chain and the host name are both checked whenever TLS is used, including the
    // optional TLS of a local server. The version set next is a minimum, not a fixed choice.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    // Sends the credentials along with the AUTH command instead of waiting for the server's
    // prompt, which saves a round trip.
    curl_easy_setopt(e, CURLOPT_SASL_IR, 1L);
    curl_easy_setopt(e, CURLOPT_USERNAME, account.username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    // The idle time guards two kinds of silence: a reply that does not come, and, through the
    // low-speed pair, a transfer below 1 byte per second for that long. No limit is set on the
    // total time, so a large message may take as long as it keeps moving.
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, idle);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idle);
    // libcurl calls the progress function only when this is 0; without it a cancelled context
    // would go unnoticed during the transfer.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, recordReply);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &lastReply);
    // Needed for recordReply to be called at all; with a debug function set, the trace goes there
    // and not to standard error.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  }

  // libcurl's words for a failure, with the server's own reply when it refused something.
  std::string failure(CURLcode rc, const smtpProviderConfig& account) const {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    // These are the codes where the server's words can explain the failure. For others, such as a
    // connect timeout, the last reply could be unrelated to the cause.
    bool refused = rc == CURLE_LOGIN_DENIED || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                   rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_QUOTE_ERROR || rc == CURLE_UPLOAD_FAILED ||
                   rc == CURLE_USE_SSL_FAILED;
    // SMTP replies that start with 4 or 5 are temporary or permanent refusals. "535 Authentication
    // failed" is appended to libcurl's text, while a leftover "250 OK" is not.
    if (refused && !lastReply.empty() && lastReply[0] >= '4' && lastReply[0] <= '5') detail += ": " + lastReply;
    // Never a password in an error: libcurl's texts hold none, but a server may echo anything.
    if (!account.password.empty()) detail = base::replaceAll(detail, account.password, "********");
    return detail;
  }
};

base::Result<> smtpSend(const base::Context& ctx, const SmtpSend& s) {
  SmtpSession session(ctx, s.account, s.timeouts);
  CURL* e = session.curl.get();
  if (!e) return base::fail("cannot start the SMTP client");
  std::string from = "<" + s.from + ">";
  curl_slist* rcpt = nullptr;
  // curl_slist_append copies the string, so the temporary may go, but the list itself must last
  // until the transfer ends; rcptList sees to that and frees it on every return.
  for (const auto& r : s.recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptList(rcpt, curl_slist_free_all);
  upload body{s.message};
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcptList.get());
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readMessage);
  curl_easy_setopt(e, CURLOPT_READDATA, &body);
  // Knowing the size up front lets libcurl announce it to servers that support SIZE, which can
  // then refuse a message that is too large before it is transferred.
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.message.size()));

  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK) return {};
  // The context is asked first, because a cancelled one surfaces in rc merely as an aborted
  // transfer. The caller then gets the context's own error.
  if (auto err = ctx.err()) return base::fail(*err);
  return base::fail(session.failure(rc, s.account));
}

class sendEmailTool : public Tool {
 public:
  sendEmailTool(FileAccessPolicy policy, store::VelunorConfig cfg, MailTimeouts timeouts)
      : policy(std::move(policy)), cfg(std::move(cfg)), timeouts_(timeouts) {}
  std::string Name() const override { return "send_email"; }
  std::string Description() const override {
    return "Send an email with subject, body, and optional attachments using saved Outlook, Gmail, Yahoo Mail, or "
           "SMTP Mail plugin settings.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"provider", "string",
          "Optional mail provider: outlook, gmail, yahoo-mail, or smtp-mail. If omitted, Velunor will pick the first "
          "configured mail plugin."},
         {"to", "array", "Primary recipient email addresses.", "string"},
         {"cc", "array", "Optional CC recipient addresses.", "string"},
         {"bcc", "array", "Optional BCC recipient addresses.", "string"},
         {"subject", "string", "Email subject line."},
         {"body", "string", "Plain text email body."},
         {"htmlBody", "string", "Optional HTML email body. When provided, this will be used instead of plain text."},
         {"fromAddress", "string", "Optional sender email override. Defaults to the configured mailbox."},
         {"attachments", "array", "Optional local file attachments to include.", "string"}},
        {"to", "subject", "body"});
  }

  // Checks the arguments, resolves the account and the paths, parses the addresses and builds the
  // entire message before it connects. A bad address or an unreadable attachment therefore fails
  // with nothing sent.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto to = cleanEmailList(argValue(args, "to"));
    auto cc = cleanEmailList(argValue(args, "cc"));
    auto bcc = cleanEmailList(argValue(args, "bcc"));
    if (to.empty()) return base::fail("at least one recipient is required in to", base::ErrorKind::InvalidArgument);
    std::string subject = base::trim(textArg(args, "subject"));
    if (subject.empty()) return base::fail("subject is required", base::ErrorKind::InvalidArgument);
    std::string body = textArg(args, "body");
    std::string html = textArg(args, "htmlBody");
    if (base::isBlank(body) && base::isBlank(html)) {
      return base::fail("body or htmlBody is required", base::ErrorKind::InvalidArgument);
    }
    auto selected = resolveMailProvider(cfg, textArg(args, "provider"));
    if (!selected) return base::fail(selected.error());
    std::string from = base::trim(textArg(args, "fromAddress"));
    if (from.empty()) from = selected->account.from;
    if (from.empty()) return base::fail(fmt::format("no sender address is configured for {}", selected->id));
    std::vector<std::string> attachments;
    for (const auto& a : stringSliceValue(argValue(args, "attachments"))) {
      auto p = resolvePath(policy, a);
      if (!p) return base::fail(p.error());
      attachments.push_back(*p);
    }
    // To, Cc and Bcc all join the envelope. Bcc is not handed to buildEmailMessage, so the other
    // recipients do not see those addresses in the headers.
    std::vector<std::string> recipients = to;
    recipients.insert(recipients.end(), cc.begin(), cc.end());
    recipients.insert(recipients.end(), bcc.begin(), bcc.end());
    // A line break inside an address could end a header or an SMTP command early, so it is refused
    // here, before any parsing.
    bool badAddress = from.find_first_of("\r\n") != std::string::npos;
    for (const auto& r : recipients) badAddress = badAddress || r.find_first_of("\r\n") != std::string::npos;
    if (badAddress) {
      return base::fail(fmt::format("send email via {}: address must not contain CR or LF", selected->id),
                        base::ErrorKind::InvalidArgument);
    }
    // The envelope carries the bare addresses; the headers keep the names.
    auto envelope = mailboxes(recipients);
    // Rebuilt from its message so that the error counts as an invalid argument and not as a failed
    // delivery.
    if (!envelope) return base::fail(envelope.error().message(), base::ErrorKind::InvalidArgument);
    // Exactly one sender is accepted, as the envelope and the Message-ID both use its bare
    // address; a list of two is refused.
    auto sender = mime::parseAddressList(from);
    if (!sender || sender->size() != 1) {
      return base::fail(fmt::format("invalid email address {}", base::quote(from)), base::ErrorKind::InvalidArgument);
    }
    // The vector is reused: up to here it held the items as typed, from here on one bare address
    // per mailbox. An item with two addresses becomes two recipients.
    recipients.clear();
    for (const auto& r : *envelope) recipients.push_back(r.address);
    auto message = buildEmailMessage(policy, {from, to, cc, subject, body, html, attachments,
                                              mailDateHeader(std::chrono::system_clock::now()),
                                              newMessageId(sender->front().address)});
    if (!message) return base::fail(message.error());

    if (auto sent = smtpSend(ctx, {selected->account, sender->front().address, recipients, *message, timeouts_}); !sent) {
      return base::fail(sent.error().wrap(fmt::format("send email via {}", selected->id)));
    }
    OJson result = {{"provider", selected->id}, {"to", to},           {"cc", cc},
                    {"bcc", bcc},               {"fromAddress", from}, {"subject", subject},
                    {"attachments", attachments}, {"configured", selected->plugin.Configured}};
    return ToolResult{std::move(result),
                      fmt::format("Sent email through {} to {}.", selected->id, base::join(to, ", "))};
  }

 private:
  FileAccessPolicy policy;
  store::VelunorConfig cfg;
  MailTimeouts timeouts_;
};

}  // namespace

// Day and month names come from fixed tables, so the process locale cannot change them. The time
// is UTC, hence the constant +0000; the epoch gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string mailDateHeader(std::chrono::system_clock::time_point when) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string newMessageId(std::string_view fromAddress) {
  // The last '@' is the one that counts, since a quoted local part may contain another.
  size_t at = fromAddress.rfind('@');
  std::string domain = at == std::string_view::npos ? "" : std::string(fromAddress.substr(at + 1));
  // Only a name's own characters: an address literal or odd text gives "localhost".
  bool plain = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
  // 32 hex digits stand before the '@'. A domain "Example.test" is written as "example.test"; one
  // in brackets fails the character test and becomes "localhost".
  return "<" + randomBoundary().substr(0, 32) + "@" + (plain ? base::toLowerAscii(domain) : "localhost") + ">";
}

base::Result<std::string> buildEmailMessage(const FileAccessPolicy& policy, const EmailMessage& m,
                                            std::string_view boundaryGiven) {
  auto from = mime::parseAddressList(m.from);
  if (!from) return base::fail(from.error());
  if (from->size() != 1) return base::fail(fmt::format("invalid email address {}", base::quote(m.from)));
  auto to = mailboxes(m.to);
  if (!to) return base::fail(to.error());
  auto cc = mailboxes(m.cc);
  if (!cc) return base::fail(cc.error());

  std::string boundary = boundaryGiven.empty() ? randomBoundary() : std::string(boundaryGiven);
  // The text: the plain body, or the HTML body with a plain rendering beside it.
  std::string textEntity;
  if (!base::isBlank(m.htmlBody)) {
    // A body the caller supplied is kept as the plain alternative; the HTML is rendered to text
    // only when that body is blank.
    std::string plain = base::isBlank(m.body) ? base::trim(mime::htmlToText(m.htmlBody)) : m.body;
    // With attachments this part sits inside multipart/mixed, and its boundary must differ from
    // the outer one or its end would be taken for the end of the message. Without them there is
    // one level, which uses the boundary as it is.
    std::string alt = m.attachments.empty() ? boundary : "alt_" + boundary;
    // The plain part comes first because readers show the last alternative they understand, here
    // the HTML. The CR LF before each later "--" belongs to the delimiter, so it adds no line
    // break to the text.
    textEntity = "Content-Type: multipart/alternative;\r\n boundary=\"" + alt + "\"\r\n\r\n--" + alt + "\r\n" +
                 textPart("text/plain", plain) + "\r\n--" + alt + "\r\n" + textPart("text/html", m.htmlBody) +
                 "\r\n--" + alt + "--\r\n";
  } else {
    textEntity = textPart("text/plain", m.body);
  }

  std::string out;
  // Receivers' filters mark a message without these two.
  if (!m.date.empty()) out += "Date: " + m.date + "\r\n";
  if (!m.messageId.empty()) out += "Message-ID: " + m.messageId + "\r\n";
  out += addressHeader("From", *from);
  out += addressHeader("To", *to);
  if (!cc->empty()) out += addressHeader("Cc", *cc);
  // A line break also counts as needing encoding, so a subject that contains one goes through
  // qEncode and is not written raw into the header block.
  out += "Subject: " + (mime::needsEncoding(m.subject) ? mime::qEncode(m.subject) : m.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  // textEntity begins with its own Content headers, so it can follow directly here and complete
  // the message's header block. With attachments the same string becomes the first part of the
  // multipart/mixed below.
  if (m.attachments.empty()) return out + textEntity;

  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + textEntity;
  for (const auto& path : m.attachments) {
    auto data = readAttachment(policy, path);
    if (!data) return base::fail(data.error());
    std::string name = base::path::base(path);
    size_t dot = name.rfind('.');
    // The extension is looked up in lower case with its dot, so "Report.PDF" asks for ".pdf". A
    // name without a dot, or with an unknown extension, falls back to application/octet-stream.
    std::string type = dot == std::string::npos ? "" : http::typeByExtension(base::toLowerAscii(name.substr(dot)));
    if (type.empty()) type = "application/octet-stream";
    std::string disposition, typeLine;
    // The name appears in both headers, and both must use the same form: name= with quotes for
    // plain names, name*= without quotes for the encoded ones.
    if (plainParameter(name)) {
      disposition = "attachment; filename=\"" + name + "\"";
      typeLine = type + "; name=\"" + name + "\"";
    } else {
      disposition = "attachment; filename*=" + extendedValue(name);
      typeLine = type + "; name*=" + extendedValue(name);
    }
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Disposition: " + disposition + "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: " +
           typeLine + "\r\n\r\n" + wrapBase64(*data);
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

// Tests the account with the same session settings as smtpSend, so a login that works here has met
// the same TLS and AUTH PLAIN rules as a real send.
base::Result<> smtpLogin(const base::Context& ctx, const smtpProviderConfig& account, MailTimeouts timeouts) {
  SmtpSession session(ctx, account, timeouts);
  CURL* e = session.curl.get();
  if (!e) return base::fail("cannot start the SMTP client");
  // No envelope: after the login libcurl sends this one command instead of a message.
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discardReply);
  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK) return {};
  // As in smtpSend, a cancelled context takes precedence over libcurl's code.
  if (auto err = ctx.err()) return base::fail(*err);
  return base::fail(session.failure(rc, account));
}

std::shared_ptr<Tool> NewSendEmailTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                       MailTimeouts timeouts) {
  return std::make_shared<sendEmailTool>(policy, cfg, timeouts);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"send_email", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewSendEmailTool(s.Policy, s.Config); }, "", {.Priority = 25}});
}

}  // namespace velunor::tools
