#pragma once
// A small IMAP client over a verified TLS stream: enough to open a folder read-only (or
// read-write), search it and fetch envelopes, flags, dates and the start of each message.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/mail/mail_tools.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools::imap {

// One value of a response: an atom, a string (quoted or literal), NIL, or a parenthesised list.
struct Value {
  enum class Kind { Atom, String, Nil, List } kind = Kind::Nil;
  std::string text;
  std::vector<Value> items;
  bool isList() const { return kind == Kind::List; }
  // The text of an atom or string, "" for NIL and lists.
  const std::string& str() const;
};
// The values of one response after its tag (or "*"), literals read in place.
base::Result<std::vector<Value>> parseResponse(std::string_view response);

// A mailbox name in modified UTF-7 (RFC 3501 5.1.3).
std::string encodeMailboxName(std::string_view utf8);
// RFC 2047 encoded-words decoded to UTF-8 (through iconv); the text as it is when it cannot be.
std::string decodeHeaderWords(std::string_view s);
// "Mon, 2 Jan 2006 15:04:05 -0700" (RFC 5322) or "02-Jan-2006 15:04:05 -0700" (INTERNALDATE) as
// RFC 3339; the zero time when it cannot be read.
std::string mailDateRFC3339(std::string_view s);
// An argument as IMAP carries it: a quoted string when it is 7-bit without CR, LF or NUL, else a
// literal ({n} and the bytes), so no text can end a command line.
bool needsLiteral(std::string_view s);

struct Message {
  uint32_t uid = 0;
  uint32_t sequence = 0;
  std::string subject, from, replyTo, date, receivedAt;
  std::vector<std::string> flags;
  std::string body;  // the start of the message source
  bool hasEnvelope = false;
};

struct ReadRequest {
  std::string folder, query;
  bool unreadOnly = false, markSeen = false;
  int limit = 10;
};

// Connects and signs in as reading would, then LOGOUT; fails with "connect IMAP: …" or "login IMAP:
// <the server's reply>".
base::Result<> checkLogin(const base::Context& ctx, const imapProviderConfig& account, const MailTimeouts& timeouts);

base::Result<std::vector<Message>> readMailboxMessages(const base::Context& ctx, const imapProviderConfig& account,
                                                        const ReadRequest& req, const MailTimeouts& timeouts);

}  // namespace velunor::tools::imap
