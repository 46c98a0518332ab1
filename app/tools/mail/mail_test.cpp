/*
 * Exercises the mail tools from stored settings to the bytes a server receives. The first tests
 * derive and select accounts from in-memory settings, and the next build messages and compare them
 * byte for byte. The SendEmail tests run the real tool against a local SMTP peer that records
 * commands and data, with Python's mail parser as a second reader. The last group goes through the
 * plugin catalogue to test the settings fields and the sign-in check. Each network test starts its
 * peer first, since the settings need the port it listens on.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/tools/command.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/mail/mail_test_util.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "app/store/live_config.hpp"
#include "platform/env.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// --- account selection ---

store::VelunorPluginSettings plugin(std::string user, std::string password, bool configured = true) {
  store::VelunorPluginSettings p;
  p.Username = std::move(user);
  p.Password = std::move(password);
  p.Configured = configured;
  return p;
}

// Sets up one plugin per outcome: outlook lacks a password, gmail is complete, and yahoo-mail is
// complete but not marked configured.
TEST(MailAccounts, Selection) {
  store::VelunorConfig cfg;
  cfg.PluginSettings["outlook"] = plugin("me@outlook.example", "");
  cfg.PluginSettings["gmail"] = plugin("me@gmail.example", "pw");
  cfg.PluginSettings["yahoo-mail"] = plugin("me@yahoo.example", "pw", false);

  // Outlook comes first in the preference order but is incomplete, so the search moves on to
  // gmail.
  auto any = resolveMailProvider(cfg, "");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->id, "gmail");
  EXPECT_EQ(any->account.Address(), "smtp.gmail.com:587");
  EXPECT_EQ(any->account.from, "me@gmail.example");

  // The name is trimmed and lowercased before the lookup. Naming outlook must fail even though
  // gmail is ready, because a named provider has no fallback.
  auto named = resolveMailProvider(cfg, " Outlook ");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "outlook is not fully configured for sending email yet");
  auto reading = resolveMailReader(cfg, " Outlook ", "");
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error().message(), "outlook is not fully configured for inbox reading yet");
  EXPECT_EQ(resolveMailProvider(cfg, " GMAIL ")->id, "gmail");
  // Configured false is skipped even when complete.
  auto yahoo = resolveMailProvider(cfg, "yahoo-mail");
  EXPECT_FALSE(yahoo);

  // Covers the folder precedence: the argument " Sent " wins and is trimmed, and a blank argument
  // falls back to the "Archive" of the settings.
  cfg.PluginSettings["gmail"].Extras = {{"folder", "Archive"}};
  auto sent = resolveMailReader(cfg, "", " Sent ");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->account.folder, "Sent");
  EXPECT_EQ(sent->account.Address(), "imap.gmail.com:993");
  EXPECT_EQ(resolveMailReader(cfg, "", "")->account.folder, "Archive");

  // With no plugin at all and no name given, the error lists the choices instead of blaming one
  // provider.
  store::VelunorConfig none;
  EXPECT_EQ(resolveMailProvider(none, "").error().message(),
            "no configured Outlook, Gmail, Yahoo Mail, or SMTP Mail plugin is ready for sending email");
  EXPECT_EQ(resolveMailReader(none, "", "").error().message(),
            "no configured Outlook, Gmail, Yahoo Mail, or SMTP Mail plugin is ready for inbox reading");
}

// Leaves the preferred fields blank or unset so that each value has to come from a later source in
// its precedence list.
TEST(MailAccounts, Derivation) {
  store::VelunorPluginSettings p;
  p.Username = "   ";
  p.Account = "acct@example.net";
  p.APIKey = "from-key";
  p.Endpoint = "mail.example.net";
  auto smtp = smtpConfigForProvider("smtp-mail", p);
  EXPECT_EQ(smtp.username, "acct@example.net");
  EXPECT_EQ(smtp.password, "from-key");
  EXPECT_EQ(smtp.host, "mail.example.net");
  EXPECT_EQ(smtp.port, "587");
  EXPECT_EQ(imapConfigForProvider("smtp-mail", p).host, "mail.example.net");
  // The endpoint is no IMAP host of the public providers.
  EXPECT_EQ(imapConfigForProvider("gmail", p).host, "imap.gmail.com");
  EXPECT_EQ(smtpConfigForProvider("gmail", p).host, "mail.example.net");
  // Explicit extras beat both the default port and the preset host: outlook gets 465 instead of
  // 587, and imap.example.net instead of its own server.
  p.Extras = {{"smtpport", "465"}, {"imaphost", "imap.example.net"}};
  EXPECT_EQ(smtpConfigForProvider("outlook", p).port, "465");
  EXPECT_EQ(imapConfigForProvider("outlook", p).host, "imap.example.net");
  // Another id: no preset, no default port.
  auto other = smtpConfigForProvider("work", p);
  // The port comes from the extras of p; the two lines below pass empty settings to show that
  // nothing fills the gap.
  EXPECT_EQ(other.port, "465");
  EXPECT_EQ(imapConfigForProvider("work", {}).port, "");
  EXPECT_EQ(imapConfigForProvider("work", {}).host, "");
  // Only extras "username": no sender.
  store::VelunorPluginSettings onlyUser;
  // "u" is good enough to sign in with but is not taken for an address to send from.
  onlyUser.Extras = {{"username", "u"}};
  EXPECT_EQ(smtpConfigForProvider("gmail", onlyUser).from, "");
}

// --- the message ---

TEST(MailMessage, Layouts) {
  platform::TempDir dir;
  FileAccessPolicy policy{dir.path(), false};
  // With neither HTML nor attachments the message is a single text part. The empty Cc list yields
  // no header, and the bare line feed in the body becomes CRLF.
  auto plain = buildEmailMessage(policy, {"a@x.example", {"b@x.example", "c@x.example"}, {}, "Hi", "Body\n", "", {}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            "From: a@x.example\r\nTo: b@x.example, c@x.example\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
            "Content-Transfer-Encoding: 7bit\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\nBody\r\n");

  // Opening the stream creates the file and nothing is written, which gives an attachment of zero
  // bytes.
  std::ofstream(dir.file("empty.bin")).flush();
  // 57 bytes fill exactly one encoded line, the case where a stray extra line break would show up.
  std::ofstream(dir.file("exact.txt")) << std::string(57, 'x');  // 76 base64 characters
  // The quote and the non-ASCII letter cannot stand in a plain quoted filename, so this name must
  // come out in the percent-encoded filename* form.
  std::ofstream(dir.file("na\"me é.dat")) << "z";
  // A fixed boundary makes the whole output predictable; the nested text and HTML part derives its
  // own as "alt_BOUNDARY".
  auto multi = buildEmailMessage(
      policy,
      {"a@x.example", {"b@x.example"}, {"c@x.example"}, "Grüße", "plain", "<p>html</p>",
       {dir.file("empty.bin"), dir.file("exact.txt"), dir.file("na\"me é.dat")}},
      "BOUNDARY");
  ASSERT_TRUE(multi) << multi.error().message();
  std::string b64 = base::base64::encode(std::string(57, 'x'));
  // Pins every byte, including blank lines and part order. The subject is encoded from UTF-8, so
  // "ü" becomes =C3=BC, and the one-byte file "z" becomes "eg==".
  EXPECT_EQ(*multi,
            "From: a@x.example\r\nTo: b@x.example\r\nCc: c@x.example\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"BOUNDARY\"\r\n\r\n"
            "--BOUNDARY\r\nContent-Type: multipart/alternative;\r\n boundary=\"alt_BOUNDARY\"\r\n\r\n"
            "--alt_BOUNDARY\r\nContent-Transfer-Encoding: 7bit\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n"
            "plain\r\n--alt_BOUNDARY\r\nContent-Transfer-Encoding: 7bit\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
            "\r\n<p>html</p>\r\n--alt_BOUNDARY--\r\n"
            "\r\n--BOUNDARY\r\nContent-Disposition: attachment; filename=\"empty.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream; name=\"empty.bin\"\r\n\r\n\r\n"
            "\r\n--BOUNDARY\r\nContent-Disposition: attachment; filename=\"exact.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain; charset=utf-8; name=\"exact.txt\"\r\n\r\n" +
                b64 +
                "\r\n\r\n--BOUNDARY\r\nContent-Disposition: attachment; filename*=utf-8''na%22me%20%C3%A9.dat\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream; "
                "name*=utf-8''na%22me%20%C3%A9.dat\r\n\r\neg==\r\n\r\n--BOUNDARY--\r\n");

  // The date and identifier headers come first when given.
  auto dated = buildEmailMessage(policy, {"a@x.example", {"b@x.example"}, {}, "Hi", "Body", "", {},
                                          mailDateHeader(std::chrono::system_clock::from_time_t(1797579062)),
                                          newMessageId("Zoë <zoe@Boulangerie.example>")});
  ASSERT_TRUE(dated);
  // Only the start is compared, because the identifier that follows differs on each call.
  EXPECT_TRUE(dated->starts_with("Date: Fri, 18 Dec 2026 07:31:02 +0000\r\nMessage-ID: <")) << *dated;
  EXPECT_NE(dated->find("@localhost>\r\nFrom: a@x.example\r\n"), std::string::npos) << *dated;  // not a bare address
  // For a bare address the identifier takes the sender's domain in lower case; the display-name
  // form above falls back to "localhost".
  EXPECT_TRUE(newMessageId("zoe@Boulangerie.example").ends_with("@boulangerie.example>"));
  // The same sender must still get a new identifier for each message.
  EXPECT_NE(newMessageId("a@b.example"), newMessageId("a@b.example"));

  // One unreadable attachment fails the whole message instead of being dropped. Only the prefix is
  // compared, since the reason after the path comes from the system.
  auto missing = buildEmailMessage(policy, {"a@x", {"b@x"}, {}, "s", "b", "", {dir.file("gone.txt")}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::startsWith(missing.error().message(), "read attachment " + dir.file("gone.txt") + ": "));
}

// An attachment's folder swapped with a link to the outside while messages are built: an outside
// file is never attached.
TEST(MailMessage, AttachmentsAreNeverReadThroughASwappedFolder) {
  // The policy covers dir alone, so everything under outside is forbidden even when a link inside
  // dir leads there.
  platform::TempDir dir, outside;
  FileAccessPolicy policy{dir.path(), false};
  std::ofstream(outside.file("a.txt")) << "outside secret";
  std::filesystem::create_directories(dir.file("d"));
  std::ofstream(dir.file("d/a.txt")) << "inside";
  std::filesystem::create_directory_symlink(outside.path(), dir.file("l"));
  // Attachments travel as base64, so a leak would appear in this form and not as the plain text.
  const std::string secret = base::base64::encode("outside secret");
  int leaked = 0, built = 0;
  {
    // The folder and the link must both exist before the swapper starts. The inner block ends its
    // life before the counts are checked.
    testing::LinkSwapper swapper(dir.file("d"), dir.file("l"));
    for (int i = 0; i < 2000; ++i) {
      auto m = buildEmailMessage(policy, {"a@x", {"b@x"}, {}, "s", "b", "", {dir.file("d/a.txt")}});
      // A build that hits the folder in mid-swap may fail, and that is acceptable; what counts is
      // that no successful message holds the outside bytes.
      if (!m) continue;
      ++built;
      leaked += m->find(secret) != std::string::npos;
    }
  }
  EXPECT_EQ(leaked, 0);
  // Guards against an empty pass: if every build had failed, zero leaks would prove nothing.
  EXPECT_GT(built, 0);
}

// --- SMTP against a peer of our own ---

using mailtest::SmtpPeer;

// Runs the real send tool against a local peer. The temporary folder is both the root that
// attachments are allowed from and the base for relative names.
class SendEmail : public ::testing::Test {
 protected:
  // Uses "smtp-mail" because it has no preset, so host and port come entirely from the peer that
  // the test started.
  store::VelunorConfig config(const std::string& host, int port) {
    store::VelunorPluginSettings p = plugin("sender@x.example", "s3cret-pw");
    p.Extras = {{"smtphost", host}, {"smtpport", std::to_string(port)}};
    store::VelunorConfig cfg;
    cfg.PluginSettings["smtp-mail"] = p;
    return cfg;
  }
  // The default limits are generous enough for a slow machine; a test about timeouts passes
  // shorter ones.
  base::Result<ToolResult> send(const store::VelunorConfig& cfg, const OJson& args,
                                MailTimeouts t = {std::chrono::seconds(10), std::chrono::seconds(10)}) {
    return NewSendEmailTool({dir.path(), false}, cfg, t)->Execute(base::Context::background(), args);
  }
  platform::TempDir dir;
};

TEST_F(SendEmail, DeliversToAPlainLocalServer) {
  SmtpPeer peer;
  std::ofstream(dir.file("a.txt")) << "first attachment\n";
  // 300 bytes become 400 base64 characters, so this attachment has to wrap over several lines, and
  // its bytes are not valid text.
  std::ofstream(dir.file("b.png")) << std::string(300, '\x89');
  // The input carries several traps: a blank recipient to drop, a subject to trim, relative
  // attachment names, and a body line starting with a dot, which SMTP must escape.
  auto r = send(config("127.0.0.1", peer.port()), {{"to", {"to@x.example", " "}},
                                                   {"cc", {"cc@x.example"}},
                                                   {"bcc", {"bcc@x.example"}},
                                                   {"subject", " Report "},
                                                   {"body", "plain"},
                                                   {"htmlBody", "<p>Hello\n.dot line</p>"},
                                                   {"attachments", {"a.txt", "b.png"}}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["provider"], "smtp-mail");
  EXPECT_EQ(r->summary, "Sent email through smtp-mail to to@x.example.");
  // The result reports the full paths, not the relative names that were passed in.
  EXPECT_EQ(r->result["attachments"], OJson::array({dir.file("a.txt"), dir.file("b.png")}));

  auto cmds = peer.commands();
  // Seven covers EHLO, AUTH, MAIL, three RCPT and DATA, and stops the indexing below from running
  // past the end.
  ASSERT_GE(cmds.size(), 7u);
  EXPECT_EQ(cmds[0], "EHLO localhost");
  // The length is given because the string starts with a NUL, where a plain literal would end: 1 +
  // 16 + 1 + 9 = 27 bytes.
  EXPECT_EQ(cmds[1], "AUTH PLAIN " + base::base64::encode(std::string("\0sender@x.example\0s3cret-pw", 27)));
  EXPECT_EQ(cmds[2], "MAIL FROM:<sender@x.example>");
  // The Bcc recipient gets the mail through the envelope; the check at the end of the comparison
  // makes sure no header reveals the address.
  EXPECT_EQ(std::vector<std::string>(cmds.begin() + 3, cmds.begin() + 6),
            (std::vector<std::string>{"RCPT TO:<to@x.example>", "RCPT TO:<cc@x.example>", "RCPT TO:<bcc@x.example>"}));

  std::string data = peer.data();
  std::string marker = "boundary=\"";
  size_t at = data.find(marker);
  ASSERT_NE(at, std::string::npos) << data;
  // The boundary is random, so it is read back from the message to rebuild the same one below. It
  // is expected to be 60 hex digits.
  std::string boundary = data.substr(at + marker.size(), 60);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  // The date and the identifier of the message open its headers.
  auto header = [&](const std::string& name) {
    size_t from = data.find(name + ": ");
    // The value starts after the name, the colon and the space, and runs to the end of the line.
    // For "Date" that skips 4 + 2 characters, and the same amount comes off the length.
    return from == std::string::npos ? std::string() : data.substr(from + name.size() + 2, data.find("\r\n", from) - from - name.size() - 2);
  };
  std::string date = header("Date"), id = header("Message-ID");
  EXPECT_TRUE(data.starts_with("Date: " + date + "\r\nMessage-ID: " + id + "\r\nFrom: ")) << data.substr(0, 200);
  // One "<", 32 hex digits and the 11 characters of "@x.example>" make 44.
  EXPECT_EQ(id.size(), 1 + 32 + std::string("@x.example>").size()) << id;
  EXPECT_TRUE(id.starts_with("<") && id.ends_with("@x.example>")) << id;
  // Date, identifier and boundary are the parts that vary between runs. With those copied from the
  // received message, the rest must match byte for byte, dot line included.
  auto want = buildEmailMessage({dir.path(), false},
                                {"sender@x.example", {"to@x.example"}, {"cc@x.example"}, "Report", "plain",
                                 "<p>Hello\n.dot line</p>", {dir.file("a.txt"), dir.file("b.png")}, date, id},
                                boundary);
  ASSERT_TRUE(want);
  EXPECT_EQ(data, *want);
  EXPECT_EQ(data.find("bcc@"), std::string::npos);

  // Python's own parser reads it back: the parts, their names and the attachment's bytes.
  { std::ofstream(dir.file("msg.eml"), std::ios::binary) << data; }
  // The stream above was closed by its own block, so the file is complete when Python opens it.
  // Payload 0 holds the text and HTML, which makes payload 1 the first attachment.
  auto py = runHiddenCommand(base::Context::background(),
                             {"/usr/bin/python3", "-c",
                              "import sys,email\n"
                              "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                              "import email.utils, datetime, re\n"
                              "age = datetime.datetime.now(datetime.timezone.utc) - email.utils.parsedate_to_datetime(m['Date'])\n"
                              "print(abs(age.total_seconds()) < 3600, bool(re.fullmatch(r'<[0-9a-f]{32}@x[.]example>', m['Message-ID'])))\n"
                              "print(m['Cc'], [p.get_content_type() for p in m.walk()], "
                              "[p.get_filename() for p in m.walk() if p.get_filename()], "
                              "m.get_payload()[1].get_payload(decode=True).decode())",
                              dir.file("msg.eml")},
                             "", std::chrono::seconds(30));
  ASSERT_FALSE(py.failed) << py.output;
  // The first line confirms that the date is within an hour of now and that the identifier has its
  // expected shape. The types follow the order of walk(), which visits a container before its
  // parts.
  EXPECT_EQ(base::trim(py.output),
            "True True\ncc@x.example ['multipart/mixed', 'multipart/alternative', 'text/plain', 'text/html', 'text/plain', "
            "'image/png'] ['a.txt', 'b.png'] first attachment");
}

TEST_F(SendEmail, NamedRecipientsAndUtf8Text) {
  SmtpPeer peer;
  std::string longLine;
  // Each round adds 15 characters in 18 bytes, so the line reaches 600 characters and has to be
  // both encoded and wrapped.
  for (int i = 0; i < 40; ++i) longLine += "Grüße aus Köln ";
  // The second "to" entry holds two recipients, and the comma inside "Doe, Jane" must not split
  // it. With the Cc, three strings make four envelope recipients.
  auto r = send(config("127.0.0.1", peer.port()),
                {{"to", {"Zoë Müller <zoe@example.test>", "\"Doe, Jane\" <jane@example.test>, bob@example.test"}},
                 {"cc", {"Ann (Sales) <ann@example.test>"}},
                 {"fromAddress", "Velunor Bot <sender@x.example>"},
                 {"subject", "Bericht für Zoë — Übersicht"},
                 {"body", longLine + "\nzweite Zeile = gleich"},
                 {"htmlBody", "<p>Hallo <b>Zoë</b></p>"}});
  ASSERT_TRUE(r) << r.error().message();
  auto cmds = peer.commands();
  std::vector<std::string> envelope;
  for (const auto& c : cmds) {
    // Keeps just the envelope commands, which must carry bare addresses without the display names.
    if (base::startsWith(c, "MAIL") || base::startsWith(c, "RCPT")) envelope.push_back(c);
  }
  EXPECT_EQ(envelope, (std::vector<std::string>{"MAIL FROM:<sender@x.example>", "RCPT TO:<zoe@example.test>",
                                                "RCPT TO:<jane@example.test>", "RCPT TO:<bob@example.test>",
                                                "RCPT TO:<ann@example.test>"}));
  std::string data = peer.data();
  // Applies to headers and bodies alike: encoded text must stay pure ASCII and fold within 78
  // characters.
  for (const auto& line : base::split(data, "\r\n")) {
    EXPECT_LE(line.size(), 78u) << line;
    // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
    // and pass the comparison.
    for (unsigned char ch : line) ASSERT_LT(ch, 0x80) << line;
  }
  { std::ofstream(dir.file("named.eml"), std::ios::binary) << data; }
  auto py = runHiddenCommand(base::Context::background(),
                             {"/usr/bin/python3", "-c",
                              "import sys,email,email.policy,email.utils\n"
                              "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                              "print(email.utils.getaddresses([str(m['To'])]))\n"
                              "print(str(m['From']), '|', str(m['Cc']), '|', str(m['Subject']))\n"
                              "print(m.get_content_type(), [p.get_content_type() for p in m.iter_parts()])\n"
                              "print(repr(m.get_body(('plain',)).get_content()))\n"
                              "print(repr(m.get_body(('html',)).get_content()))",
                              dir.file("named.eml")},
                             "", std::chrono::seconds(30));
  ASSERT_FALSE(py.failed) << py.output;
  auto lines = base::split(base::trim(py.output), "\n");
  // The script prints exactly five lines, because repr writes the newline in the body as a
  // backslash and an n. The count is asserted before the lines are indexed.
  ASSERT_EQ(lines.size(), 5u) << py.output;
  EXPECT_EQ(lines[0],
            "[('Zoë Müller', 'zoe@example.test'), ('Doe, Jane', 'jane@example.test'), ('', 'bob@example.test')]");
  // Parentheses mark a comment in an address header, so "Ann (Sales)" has to be quoted to survive
  // as a name.
  EXPECT_EQ(lines[1], "Velunor Bot <sender@x.example> | \"Ann (Sales)\" <ann@example.test> | Bericht für Zoë — Übersicht");
  EXPECT_EQ(lines[2], "multipart/alternative ['text/plain', 'text/html']");
  // The text has a space right before the line break and a literal equals sign, two spots that an
  // encoding can easily damage.
  EXPECT_EQ(lines[3], "'" + longLine + "\\nzweite Zeile = gleich'");
  EXPECT_EQ(lines[4], "'<p>Hallo <b>Zoë</b></p>'");

  // An HTML body alone still gets a plain-text rendering beside it.
  auto htmlOnly = buildEmailMessage({dir.path(), false},
                                    {"a@x.example", {"b@x.example"}, {}, "s", "", "<p>One &amp; two</p><br>three", {}});
  // The entity is decoded, and the paragraph end followed by the break leaves one empty line
  // between the two texts.
  ASSERT_TRUE(htmlOnly);
  EXPECT_NE(htmlOnly->find("text/plain; charset=\"utf-8\"\r\n\r\nOne & two\r\n\r\nthree\r\n"), std::string::npos)
      << *htmlOnly;

  // Each entry breaks a different rule: no "@", no domain, an unclosed bracket, and a list whose
  // second address has no local part. The last shows that one bad address refuses the whole entry.
  for (const char* bad : {"not an address", "a@", "Zoë <zoe@example.test", "x@y, @z"}) {
    auto refused = send(config("127.0.0.1", peer.port()), {{"to", {bad}}, {"subject", "s"}, {"body", "b"}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(base::startsWith(refused.error().message(), "invalid email address \"")) << refused.error().message();
  }
}

TEST_F(SendEmail, RefusesCleartextLoginElsewhere) {
  SmtpPeer peer("127.0.0.2");
  auto r = send(config("127.0.0.2", peer.port()), {{"to", {"to@x.example"}}, {"subject", "s"}, {"body", "b"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::startsWith(r.error().message(), "send email via smtp-mail: ")) << r.error().message();
  // SMTP verbs ignore case, so the commands are uppercased before the search for AUTH.
  for (const auto& c : peer.commands()) EXPECT_FALSE(base::startsWith(base::toUpperAscii(c), "AUTH")) << c;
}

TEST_F(SendEmail, StartTlsBeforeTheLogin) {
  // 127.0.0.2 is not this machine's loopback name: TLS is required, and our CA is trusted.
  SmtpPeer peer("127.0.0.2", SmtpPeer::Mode::StartTls, dir.file("smtp-ca.pem"));
  // Points the client at the same CA file the peer was given, so that its certificate can be
  // verified.
  platform::ScopedEnv ca(kMailCAFileVariable, dir.file("smtp-ca.pem"));
  auto r = send(config("127.0.0.2", peer.port()), {{"to", {"to@x.example"}}, {"subject", "s"}, {"body", "over tls"}});
  ASSERT_TRUE(r) << r.error().message();
  auto cmds = peer.commands();
  // Without this check the loop below would prove nothing, since every index is at or above a
  // negative one.
  ASSERT_GE(peer.tlsFrom(), 0);
  for (int i = 0; i < static_cast<int>(cmds.size()); ++i) {
    if (base::startsWith(cmds[static_cast<size_t>(i)], "AUTH")) {
      EXPECT_GE(i, peer.tlsFrom()) << "AUTH before TLS";
    }
  }
  EXPECT_NE(peer.data().find("over tls"), std::string::npos);

  // Without our CA the certificate is refused and nothing is sent.
  SmtpPeer other("127.0.0.2", SmtpPeer::Mode::StartTls, dir.file("other-ca.pem"));
  // Unsets the variable while ca is still alive; objects are destroyed in reverse order, so this
  // override ends before the first one.
  platform::ScopedEnv none(kMailCAFileVariable, std::nullopt);
  auto refused = send(config("127.0.0.2", other.port()), {{"to", {"to@x.example"}}, {"subject", "s"}, {"body", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::startsWith(refused.error().message(), "send email via smtp-mail: ")) << refused.error().message();
  // The refusal must come before any message content is handed over.
  EXPECT_EQ(other.data(), "");
}

// The peer never replies, so only the client's own limits can end the call; they are cut to
// seconds to keep the test short.
TEST_F(SendEmail, SilentServerTimesOut) {
  SmtpPeer peer("127.0.0.1", SmtpPeer::Mode::Silent);
  auto r = send(config("127.0.0.1", peer.port()), {{"to", {"to@x.example"}}, {"subject", "s"}, {"body", "b"}},
                {std::chrono::seconds(5), std::chrono::seconds(1)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::startsWith(r.error().message(), "send email via smtp-mail: ")) << r.error().message();
  // The text may reach the user or a log, so the password must not appear in it.
  EXPECT_EQ(r.error().message().find("s3cret-pw"), std::string::npos);
}

TEST_F(SendEmail, ArgumentFaults) {
  // No peer is started for this port: every case has to be refused for its argument, and a
  // connection error would not contain the expected text.
  auto cfg = config("127.0.0.1", 9);
  struct Case {
    OJson args;
    std::string want;
  };
  // The first case passes "to" as a string instead of a list, which counts as having no recipient.
  // The CR and LF cases try to slip in an extra SMTP command or header.
  const std::vector<Case> cases = {
      {{{"to", "one@x.example"}, {"subject", "s"}, {"body", "b"}}, "at least one recipient is required in to"},
      {{{"to", {" "}}, {"subject", "s"}, {"body", "b"}}, "at least one recipient is required in to"},
      {{{"to", {"a@x"}}, {"subject", "  "}, {"body", "b"}}, "subject is required"},
      {{{"to", {"a@x"}}, {"subject", "s"}, {"body", " "}, {"htmlBody", ""}}, "body or htmlBody is required"},
      {{{"to", {"a@x\r\nRCPT TO:<evil@x>"}}, {"subject", "s"}, {"body", "b"}},
       "send email via smtp-mail: address must not contain CR or LF"},
      {{{"to", {"a@x"}}, {"subject", "s"}, {"body", "b"}, {"fromAddress", "me@x\nBcc: y"}},
       "send email via smtp-mail: address must not contain CR or LF"},
      {{{"to", {"a@x"}}, {"subject", "s"}, {"body", "b"}, {"attachments", {"/etc/hostname"}}}, "outside the allowed"},
  };
  for (const auto& c : cases) {
    auto r = send(cfg, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    // Compared as a substring, since the attachment error is given here only in part.
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
  }
  // The username "u", the password and gmail's preset host and port make the account ready, yet no
  // sender can be derived. The missing attachment shows that the sender is checked before files
  // are read.
  store::VelunorConfig noSender;
  noSender.PluginSettings["gmail"].Configured = true;
  noSender.PluginSettings["gmail"].Password = "pw";
  noSender.PluginSettings["gmail"].Extras = {{"username", "u"}};
  auto r = send(noSender, {{"to", {"a@x"}}, {"subject", "s"}, {"body", "b"}, {"attachments", {"missing.txt"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no sender address is configured for gmail");
}

// --- the mail plugins as the Plugins screen shows them ---

// Settings with one field of the screen set, read as the store reads the file.
store::VelunorPluginSettings oneField(const std::string& key, const std::string& value) {
  // Starts from a complete default config, so the one field set below is the only difference that
  // the reader sees.
  auto j = store::toJson(store::VelunorConfig{});
  if (base::startsWith(key, "extras/")) {
    // Drops the 7 characters of "extras/", so "extras/smtphost" is stored as "smtphost" inside the
    // extras object.
    j["pluginSettings"] = {{"p", {{"extras", {{key.substr(7), value}}}}}};
  } else {
    j["pluginSettings"] = {{"p", {{key, value}}}};
  }
  auto cfg = store::fromJson(j);
  // EXPECT is used because ASSERT needs a function returning void; on failure the default settings
  // are returned instead.
  EXPECT_TRUE(cfg) << key;
  return cfg ? cfg->PluginSettings["p"] : store::VelunorPluginSettings{};
}

// Ties the screen to the account derivation: a field that no account reads, or a placeholder that
// differs from the real default, fails here.
TEST(MailPlugins, FieldsAreWhatTheAccountsReadWithTheirDefaults) {
  for (auto id : mailPluginIDs()) {
    const auto* entry = pluginCatalogue().find(id);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->Group, "mail");
    EXPECT_TRUE(entry->Check);
    // Empty settings bring out the pure defaults, which the placeholders are then held against.
    auto smtpDefault = smtpConfigForProvider(id, {});
    auto imapDefault = imapConfigForProvider(id, {});
    for (const auto& f : entry->Fields) {
      auto p = oneField(f.Key, "marker@x.example");
      auto smtp = smtpConfigForProvider(id, p);
      auto imap = imapConfigForProvider(id, p);
      std::vector<std::string> seen = {smtp.host, smtp.port,     smtp.username, smtp.password, smtp.from,
                                       imap.host, imap.port,     imap.username, imap.password, imap.folder};
      // The marker may surface in any derived value of either account; a misspelled key would
      // leave it in none of them.
      EXPECT_NE(std::find(seen.begin(), seen.end(), "marker@x.example"), seen.end()) << id << " " << f.Key;
      // A placeholder that stands for a default is the default the derivation uses.
      for (auto [key, value] : {std::pair{"extras/smtphost", smtpDefault.host}, {"extras/smtpport", smtpDefault.port},
                                {"extras/imaphost", imapDefault.host}, {"extras/imapport", imapDefault.port},
                                {"extras/folder", imapDefault.folder}}) {
        // "smtp-mail" has no default hosts, so its example server names are not compared.
        if (f.Key == key && !value.empty()) {
          EXPECT_EQ(f.Placeholder, value) << id << " " << key;
        }
      }
    }
  }
  // Index 3 is the SMTP server field, after address, password and sender, so this also pins the
  // order of the fields.
  EXPECT_EQ(pluginCatalogue().find("gmail")->Fields[3].Placeholder, "smtp.gmail.com");
}

// Runs the check through the catalogue entry, the way the screen does, so the registration is
// tested along with it.
class MailCheck : public ::testing::Test {
 protected:
  store::VelunorConfig config(int smtpPort, int imapPort, std::string password = "s3cret-pw") {
    store::VelunorPluginSettings p = plugin("me@x.example", std::move(password));
    p.Extras = {{"smtphost", "127.0.0.1"}, {"smtpport", std::to_string(smtpPort)},
                {"imaphost", "127.0.0.1"}, {"imapport", std::to_string(imapPort)}};
    store::VelunorConfig cfg;
    cfg.PluginSettings["smtp-mail"] = p;
    return cfg;
  }
  PluginCheckResult check(const store::VelunorConfig& cfg) {
    return pluginCatalogue().find("smtp-mail")->Check(base::Context::background(), cfg);
  }
  platform::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one needs the
  // folder's path.
  platform::ScopedEnv ca{kMailCAFileVariable, dir.file("ca.pem")};
};

TEST_F(MailCheck, SignsInToBothAndSendsNothing) {
  SmtpPeer smtp;
  mailtest::ImapPeer imap(dir.file("ca.pem"));
  auto r = check(config(smtp.port(), imap.port()));
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, fmt::format("SMTP 127.0.0.1:{}: signed in; IMAP 127.0.0.1:{}: signed in", smtp.port(), imap.port()));
  std::vector<std::string> verbs;
  // A command without arguments has no space; find then returns npos and substr keeps the whole
  // word, as with QUIT.
  for (const auto& c : smtp.commands()) verbs.push_back(base::toUpperAscii(c.substr(0, c.find(' '))));
  // The session ends without MAIL or DATA, which is what makes it a check and not a send.
  EXPECT_EQ(verbs, (std::vector<std::string>{"EHLO", "AUTH", "NOOP", "QUIT"}));
  EXPECT_EQ(smtp.data(), "");
  auto cmds = imap.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "A1 LOGIN \"me@x.example\" \"s3cret-pw\"");
  // LOGOUT follows LOGIN directly, so no folder is opened during the check.
  EXPECT_EQ(cmds[1], "A2 LOGOUT");
}

// Both servers turn the login down, and the message must quote each reply so the user can tell
// what went wrong at which side.
TEST_F(MailCheck, RefusalsInTheServersWords) {
  SmtpPeer smtp("127.0.0.1", SmtpPeer::Mode::RefuseAuth);
  mailtest::ImapPeer imap(dir.file("ca.pem"));
  auto r = check(config(smtp.port(), imap.port(), "wrong-pw"));
  EXPECT_FALSE(r.OK);
  EXPECT_NE(r.Message.find(fmt::format("SMTP 127.0.0.1:{}: ", smtp.port())), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find("535 5.7.8 Username and Password not accepted"), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find(fmt::format("IMAP 127.0.0.1:{}: login IMAP: NO [AUTHENTICATIONFAILED] Invalid credentials",
                                       imap.port())),
            std::string::npos)
      << r.Message;
  // The quoted replies must not bring the rejected password with them.
  EXPECT_EQ(r.Message.find("wrong-pw"), std::string::npos);

  // Nothing to sign in with: no connection, and what is missing.
  store::VelunorConfig empty;
  // "smtp-mail" has no preset host, but its default ports apply, so the message names the server
  // and password and not the port.
  empty.PluginSettings["smtp-mail"] = plugin("me@x.example", "");
  auto missing = check(empty);
  EXPECT_FALSE(missing.OK);
  EXPECT_EQ(missing.Message, "SMTP: needs server, password; IMAP: needs server, password");
  // An empty config has no gmail entry at all; host and port still come from the preset, which
  // leaves the address and password.
  EXPECT_EQ(pluginCatalogue().find("gmail")->Check(base::Context::background(), {}).Message,
            "SMTP: needs email address, password; IMAP: needs email address, password");
}

// Neither peer ever answers and the context is cancelled beforehand, so both halves have to stop
// because of the cancellation.
TEST_F(MailCheck, EndsWithTheRequest) {
  SmtpPeer smtp("127.0.0.1", SmtpPeer::Mode::Silent);
  mailtest::ImapPeer imap(dir.file("ca.pem"), mailtest::ImapPeer::Mode::Silent);
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  auto r = pluginCatalogue().find("smtp-mail")->Check(ctx, config(smtp.port(), imap.port()));
  EXPECT_FALSE(r.OK);
  std::string gone = ctx.err()->message();
  EXPECT_NE(r.Message.find(fmt::format("SMTP 127.0.0.1:{}: {}", smtp.port(), gone)), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find(fmt::format("IMAP 127.0.0.1:{}: connect IMAP: ", imap.port())), std::string::npos) << r.Message;
  // The first and last positions differ only when the text occurs at least twice, once for each
  // half. If it were absent, both would be npos and the check would fail.
  EXPECT_NE(r.Message.rfind(gone), r.Message.find(gone)) << r.Message;
}

}  // namespace
}  // namespace velunor::tools
