/*
 * Exercises the IMAP reading code in two layers: the pure text helpers are called directly, then
 * the inbox tool runs against a TLS server started in the test process. In the second layer a test
 * fills the peer's message list, runs the tool through the fixture, and checks both the JSON
 * result and the commands the peer recorded. The peer and the client meet through a CA file path:
 * the fixture points an environment variable at it, and the peer is constructed with the same
 * path. The recorded commands matter as much as the results, because they show quoting, read-only
 * opening and charset fallback that the JSON cannot.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/tools/mail/imap_client.hpp"
#include "app/tools/mail/mail_test_util.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// --- pieces ---

TEST(Imap, ParsingAndTexts) {
  // The literal {5} counts the bytes a, b, CR, LF, c, so the line break inside it is data and
  // parsing resumes at ENVELOPE. Four values come back at the top level: the star, 2, FETCH and
  // the list. The list is flat, names and values alternating, which gives 8 items for 4 pairs.
  auto v = imap::parseResponse("* 2 FETCH (UID 7 FLAGS (\\Seen $X) BODY[]<0> {5}\r\nab\r\nc ENVELOPE (NIL \"a \\\"q\\\"\"))\r\n");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->size(), 4u);
  const auto& items = (*v)[3].items;
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[3].items[0].str(), "\\Seen");
  EXPECT_EQ(items[4].str(), "BODY[]<0>");
  EXPECT_EQ(items[5].str(), "ab\r\nc");
  EXPECT_EQ(items[7].items[0].kind, imap::Value::Kind::Nil);
  EXPECT_EQ(items[7].items[1].str(), "a \"q\"");

  struct Case {
    const char* in;
    const char* want;
  };
  // The letter ü is U+00FC, so its UTF-16 bytes 00 FC become APw between & and -. A plain
  // ampersand has to be written &- because & opens such a run.
  for (const auto& c : std::vector<Case>{{"INBOX", "INBOX"}, {"Entwürfe", "Entw&APw-rfe"}, {"A&B", "A&-B"},
                                         {"日本語", "&ZeVnLIqe-"}}) {
    EXPECT_EQ(imap::encodeMailboxName(c.in), c.want) << c.in;
  }
  // White space between two adjacent encoded words is dropped; the space in the first result comes
  // from inside the base64 word. Before ordinary text, as in the second case, the space stays. An
  // unknown charset leaves the word as it was.
  for (const auto& c : std::vector<Case>{{"=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?UTF-8?B?IGRpY2g=?=", "Grüße dich"},
                                         {"=?iso-8859-1?q?caf=E9?= ok", "café ok"},
                                         {"plain", "plain"},
                                         {"=?nope-charset?q?x?=", "=?nope-charset?q?x?="}}) {
    EXPECT_EQ(imap::decodeHeaderWords(c.in), c.want) << c.in;
  }
  // The weekday and the seconds may be missing, and a trailing comment is ignored. Unreadable text
  // gives the zero time rather than an error.
  for (const auto& c : std::vector<Case>{{"Mon, 2 Jan 2006 15:04:05 -0700", "2006-01-02T15:04:05-07:00"},
                                         {"2 Jan 2006 15:04 GMT (comment)", "2006-01-02T15:04:00Z"},
                                         {"17-Jul-1996 02:44:25 -0700", "1996-07-17T02:44:25-07:00"},
                                         {"not a date", "0001-01-01T00:00:00Z"}}) {
    EXPECT_EQ(imap::mailDateRFC3339(c.in), c.want) << c.in;
  }
  // A space needs quotes but no literal; CR and LF or a byte above 127 do, since a quoted string
  // cannot carry them.
  EXPECT_FALSE(imap::needsLiteral("Sent Items"));
  EXPECT_TRUE(imap::needsLiteral("X\r\nA9 DELETE INBOX"));
  EXPECT_TRUE(imap::needsLiteral("é"));
}

TEST(Imap, Preview) {
  std::string msg = "Content-Type: text/plain\r\nMIME-Version: 1.0\r\nSubject: Hi\r\n\r\n--b1\r\n  Hello\t there \r\n";
  // The MIME headers and the boundary line are dropped while Subject stays, and each run of white
  // space shrinks to one space.
  EXPECT_EQ(sanitizeEmailBodyPreview(msg, false), "Subject: Hi Hello there");
  std::string big(10000, 'x');
  EXPECT_EQ(sanitizeEmailBodyPreview(big, false), std::string(220, 'x') + "...");
  EXPECT_EQ(sanitizeEmailBodyPreview(big, true), std::string(700, 'x') + "...");
  // Exactly 220 bytes is still within the limit, so no dots are added.
  EXPECT_EQ(sanitizeEmailBodyPreview(std::string(220, 'y'), false), std::string(220, 'y'));
  // A cut inside a character backs off to the character before it.
  std::string wide = std::string(219, 'a') + "é" + std::string(10, 'b');
  // The é takes bytes 219 and 220, counted from 0, so a cut at 220 would keep only its first half.
  // The cut moves back to 219.
  EXPECT_EQ(sanitizeEmailBodyPreview(wide, false), std::string(219, 'a') + "...");
}

// --- an IMAPS server of our own ---

using mailtest::ImapPeer;
using mailtest::Stored;

class ReadEmail : public ::testing::Test {
 protected:
  store::VelunorConfig config(int port, std::string password = "imap-s3cret") {
    store::VelunorPluginSettings p;
    p.Configured = true;
    p.Username = "me@x.example";
    p.Password = std::move(password);
    p.Extras = {{"imaphost", "127.0.0.1"}, {"imapport", std::to_string(port)}};
    store::VelunorConfig cfg;
    cfg.PluginSettings["smtp-mail"] = p;
    return cfg;
  }
  // Goes through the tool rather than the client, so configuration lookup, argument handling and
  // the error prefix are covered too.
  base::Result<ToolResult> read(const store::VelunorConfig& cfg, const OJson& args,
                                MailTimeouts t = {std::chrono::seconds(10), std::chrono::seconds(10)}) {
    return NewReadEmailInboxTool(cfg, t)->Execute(base::Context::background(), args);
  }
  // Stores three messages, oldest first, so list position plus one is the sequence number. They
  // differ on purpose: a full envelope without flags, an oversized body with an unreadable date,
  // and one whose sender and date are NIL.
  void fill(ImapPeer& peer) {
    peer.messages = {
        {"", "17-Jul-1996 02:44:25 -0700",
         "(\"Mon, 2 Jan 2006 15:04:05 -0700\" \"=?utf-8?q?Gr=C3=BC=C3=9Fe?=\" ((\"Ann\" NIL \"ann\" \"x.example\")) NIL "
         "((NIL NIL \"reply\" \"x.example\")) NIL NIL NIL NIL \"<1@x>\")",
         "Subject: one\r\nContent-Type: text/plain\r\n\r\nFirst body\r\n"},
        {"\\SEEN", "18-Jul-1996 02:44:25 +0000", "(\"bad date\" \"Two\" NIL NIL NIL NIL NIL NIL NIL NIL)",
         std::string(10000, 'z')},
        {"\\Flagged", "19-Jul-1996 02:44:25 +0000", "(NIL \"Three\" NIL NIL NIL NIL NIL NIL NIL NIL)", "third"},
    };
  }
  // Must stay above ca: members are initialised in declaration order, and ca's initialiser asks
  // dir for a path.
  platform::TempDir dir;
  platform::ScopedEnv ca{kMailCAFileVariable, dir.file("ca.pem")};
};

TEST_F(ReadEmail, NewestFirstWithTheRecordKeys) {
  ImapPeer peer(dir.file("ca.pem"));
  fill(peer);
  auto r = read(config(peer.port()), {{"limit", 2}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->summary, "Read 2 email message(s) from smtp-mail INBOX.");
  const OJson& m = r->result["messages"];
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["sequence"], 3);
  EXPECT_EQ(m[0]["id"], 103);
  EXPECT_EQ(m[0]["from"], "");
  EXPECT_EQ(m[0]["isUnread"], true);
  EXPECT_EQ(m[1]["sequence"], 2);
  // The stored flag is \SEEN in capitals, so this holds only if flags are compared without regard
  // to case.
  EXPECT_EQ(m[1]["isUnread"], false);
  // An unreadable Date header does not fail the read; receivedAt comes from the server's
  // INTERNALDATE and is still usable.
  EXPECT_EQ(m[1]["date"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(m[1]["receivedAt"], "1996-07-18T02:44:25Z");
  EXPECT_EQ(m[1]["bodyPreview"], std::string(220, 'z') + "...");

  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[0], "A1 LOGIN \"me@x.example\" \"imap-s3cret\"");
  // EXAMINE opens the folder read-only. That matters because the FETCH below asks for BODY[]
  // without PEEK, which would set \Seen in a folder opened with SELECT.
  EXPECT_EQ(cmds[1], "A2 EXAMINE \"INBOX\"");
  EXPECT_EQ(cmds[2], "A3 SEARCH CHARSET UTF-8 ALL");
  EXPECT_EQ(cmds[3], "A4 FETCH 3,2 (ENVELOPE FLAGS INTERNALDATE UID BODY[]<0.32768>)");
  EXPECT_EQ(cmds.back(), "A5 LOGOUT");

  auto all = read(config(peer.port()), {{"limit", 100}, {"includeBody", true}, {"markSeen", true}});
  ASSERT_TRUE(all);
  // Results run newest first, so index 2 of three is sequence 1.
  const OJson& first = all->result["messages"][2];
  EXPECT_EQ(first["subject"], "Grüße");
  EXPECT_EQ(first["from"], "Ann <ann@x.example>");
  EXPECT_EQ(first["replyTo"], "reply@x.example");
  EXPECT_EQ(first["date"], "2006-01-02T15:04:05-07:00");
  EXPECT_EQ(first["bodyPreview"], "First body");
  EXPECT_EQ(all->result["messages"][1]["bodyPreview"], std::string(700, 'z') + "...");
  EXPECT_NE(peer.commands().size(), 0u);
  bool selected = false;
  // With markSeen the folder is opened by SELECT. Searching the whole log avoids depending on
  // where the second session's commands sit in it.
  for (const auto& c : peer.commands()) selected = selected || base::contains(c, "SELECT \"INBOX\"");
  EXPECT_TRUE(selected);
}

TEST_F(ReadEmail, PreviewIsTheDecodedText) {
  ImapPeer peer(dir.file("ca.pem"));
  std::string text = "Hallo Zoë,\r\nder Bericht für März liegt bei.\r\n";
  // Nests an alternative part inside a mixed one, so the reader must descend two levels, prefer
  // plain text over HTML and pass over the PDF. The line break inserted after 40 base64 characters
  // has to be skipped when decoding.
  std::string mixed =
      "From: =?utf-8?b?Wm/DqyBNw7xsbGVy?= <zoe@example.test>\r\nSubject: =?utf-8?q?Bericht_f=C3=BCr_M=C3=A4rz?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n\r\n"
      "This is a multi-part message in MIME format.\r\n--outer\r\n"
      "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
      "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base::base64::encode(text).insert(40, "\r\n") +
      "\r\n--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>not this one</p>\r\n--inner--\r\n"
      "--outer\r\nContent-Type: application/pdf; name=\"bericht.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"bericht.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0xLjQKJcfsj6IK\r\n--outer--\r\n";
  // HTML only, in Latin-1 and quoted-printable, with a style sheet that must not show.
  std::string html =
      "Subject: =?iso-8859-1?q?Pr=E9f=E9rence?=\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><head><style>p { color: red }</style></head><body><p>Pr=E9f=E9rence&nbsp;&amp; co</p>=\r\n"
      "<p>Deuxi=E8me ligne</p></body></html>\r\n";
  // An attachment before the text, and a text part cut short by the fetch window.
  std::string cut = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n"
                    "Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n--b\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    base::base64::encode("Grüße und Küsse").substr(0, 17);
  // Japanese mail's 7-bit ISO-2022-JP: "日本語" between its escape sequences.
  std::string jis = "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$BF|K\\8l\x1b(B\r\n";
  // Stored as jis, mixed, html, cut, and therefore returned in reverse: m[3] is jis and m[0] is
  // cut.
  peer.messages = {
      {"", "17-Jul-1996 02:44:25 -0700", "(NIL \"jis\" NIL NIL NIL NIL NIL NIL NIL NIL)", jis},
      {"", "17-Jul-1996 02:44:25 -0700", "(NIL \"=?utf-8?q?Bericht_f=C3=BCr_M=C3=A4rz?=\" NIL NIL NIL NIL NIL NIL NIL NIL)", mixed},
      {"", "17-Jul-1996 02:44:25 -0700", "(NIL \"=?iso-8859-1?q?Pr=E9f=E9rence?=\" NIL NIL NIL NIL NIL NIL NIL NIL)", html},
      {"", "17-Jul-1996 02:44:25 -0700", "(NIL \"cut\" NIL NIL NIL NIL NIL NIL NIL NIL)", cut},
  };
  auto r = read(config(peer.port()), {{"includeBody", true}});
  ASSERT_TRUE(r) << r.error().message();
  const OJson& m = r->result["messages"];
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3]["bodyPreview"], "日本語");
  EXPECT_EQ(m[2]["subject"], "Bericht für März");
  EXPECT_EQ(m[2]["bodyPreview"], "Hallo Zoë, der Bericht für März liegt bei.");
  EXPECT_EQ(m[1]["subject"], "Préférence");
  // The equals sign at a line end is a soft break and vanishes; the entities are decoded and the
  // two paragraphs are parted by one space.
  EXPECT_EQ(m[1]["bodyPreview"], "Préférence & co Deuxième ligne");
  // Of the 17 base64 characters, 16 form four whole groups, or 12 bytes: the two words and a
  // trailing space, which is trimmed. The odd seventeenth character is discarded instead of
  // spoiling the text.
  EXPECT_EQ(m[0]["bodyPreview"], "Grüße und");
}

TEST_F(ReadEmail, ModelTextStaysInsideItsCommand) {
  ImapPeer peer(dir.file("ca.pem"));
  fill(peer);
  // The folder goes out in modified UTF-7, which writes CR and LF as base64; the query as a literal.
  std::string query = "say \"hi\"\r\nA8 DELETE INBOX";
  auto r = read(config(peer.port()), {{"folder", "X\r\nA9 DELETE INBOX"}, {"query", query}, {"unreadOnly", true}});
  ASSERT_TRUE(r) << r.error().message();
  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 3u);
  // CR and LF are the UTF-16 bytes 00 0D 00 0A, which encode to AA0ACg. The name is then plain
  // 7-bit text and fits a quoted string.
  EXPECT_EQ(cmds[1], "A2 EXAMINE \"X&AA0ACg-A9 DELETE INBOX\"");
  // The announced size is 25 bytes, 8 before the line break, 2 for it and 15 after, so the server
  // reads the break as data. UNSEEN, from unreadOnly, follows directly after the literal.
  EXPECT_EQ(cmds[2], "A3 SEARCH CHARSET UTF-8 TEXT {" + std::to_string(query.size()) + "}\r\n" + query + " UNSEEN");
  auto quoted = read(config(peer.port()), {{"query", "say \"hi\" \\ now"}});
  ASSERT_TRUE(quoted);
  // Third from the end because FETCH and LOGOUT follow the search. Tags start again at A1 for each
  // session, hence A3 here as well.
  EXPECT_EQ(peer.commands()[peer.commands().size() - 3], "A3 SEARCH CHARSET UTF-8 TEXT \"say \\\"hi\\\" \\\\ now\"");
  cmds = peer.commands();
  // A normal session here ends at A5, so a command tagged A8 or A9 could only come from the folder
  // or query text breaking out of its argument.
  for (const auto& c : cmds) EXPECT_FALSE(base::startsWith(c, "A9") || base::startsWith(c, "A8")) << c;
}

TEST_F(ReadEmail, BadCharsetAndEmptyAnswers) {
  ImapPeer peer(dir.file("ca.pem"), ImapPeer::Mode::BadCharset);
  fill(peer);
  auto r = read(config(peer.port()), {{"query", "nothing"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["messages"], OJson::array());
  auto cmds = peer.commands();
  // The search is repeated in US-ASCII under a new tag after the UTF-8 one at index 2, and the
  // session carries on.
  EXPECT_EQ(cmds[3], "A4 SEARCH CHARSET US-ASCII TEXT \"nothing\"");

  ImapPeer empty(dir.file("ca2.pem"));
  // The second peer uses its own CA file, so the variable must point there before the next read.
  platform::ScopedEnv other(kMailCAFileVariable, dir.file("ca2.pem"));
  auto none = read(config(empty.port()), {{"folder", " Sent "}});
  ASSERT_TRUE(none) << none.error().message();
  // The folder name is trimmed before use, and an empty folder counts as success with 0 messages.
  EXPECT_EQ(none->summary, "Read 0 email message(s) from smtp-mail Sent.");
}

TEST_F(ReadEmail, Failures) {
  ImapPeer peer(dir.file("ca.pem"));
  auto denied = read(config(peer.port(), "wrong-pw"), OJson::object());
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::startsWith(denied.error().message(), "read email inbox via smtp-mail: login IMAP: "))
      << denied.error().message();
  EXPECT_EQ(denied.error().message().find("wrong-pw"), std::string::npos);
  // A refused login still ends with LOGOUT. Dropping three characters removes the tag and its
  // space, so the tag number does not matter.
  EXPECT_EQ(peer.commands().back().substr(3), "LOGOUT");

  // A certificate we do not trust.
  platform::ScopedEnv untrusted(kMailCAFileVariable, std::nullopt);
  // With the variable unset the peer's certificate fails verification, and the error falls under
  // connect, before any login.
  auto tls = read(config(peer.port()), OJson::object());
  ASSERT_FALSE(tls);
  EXPECT_TRUE(base::startsWith(tls.error().message(), "read email inbox via smtp-mail: connect IMAP: "))
      << tls.error().message();
}

TEST_F(ReadEmail, SilentServerTimesOut) {
  ImapPeer peer(dir.file("ca.pem"), ImapPeer::Mode::Silent);
  // The 300 millisecond limit keeps the test short. The failure is reported as connect since the
  // session never gets as far as login.
  auto r = read(config(peer.port()), OJson::object(), {std::chrono::seconds(5), std::chrono::milliseconds(300)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::startsWith(r.error().message(), "read email inbox via smtp-mail: connect IMAP: "))
      << r.error().message();
  EXPECT_EQ(r.error().message().find("imap-s3cret"), std::string::npos);
}

}  // namespace
}  // namespace velunor::tools
