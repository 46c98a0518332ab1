#pragma once
// MIME pieces of the mail tools: the readable text of a message source, addresses as people write
// them, and the encodings a message needs on the wire.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::tools::mime {

// Bytes in `charset` as UTF-8 (iconv); bytes it cannot read become U+FFFD, an unknown charset keeps
// valid UTF-8 and reads the rest as Latin-1. A character cut at the end is dropped.
std::string toUtf8(std::string_view charset, std::string_view bytes);

// Quoted-printable and base64 transfer decoding, lenient about stray characters and a cut end.
std::string decodeQuotedPrintable(std::string_view s);
std::string decodeBase64Lenient(std::string_view s);

// HTML as plain text: scripts, styles and comments dropped, block ends as line breaks, references decoded.
std::string htmlToText(std::string_view html);

// The readable text of a message source (headers and body, possibly cut short): the first text/plain
// part that is not an attachment, else the first text/html one as text, transfer-decoded and in
// UTF-8. A source without headers is its own text; a message with no text part gives "".
std::string messageText(std::string_view source);

struct Mailbox {
  std::string name;     // display name, unquoted; may be empty
  std::string address;  // local@domain
};
// "Zoë Müller <zoe@example.test>", "\"Müller, Zoë\" <zoe@x>, bob@x" and the like. Fails with
// "invalid email address %q" for an item that holds no usable address.
base::Result<std::vector<Mailbox>> parseAddressList(std::string_view text);
// The header form: the name as encoded-words or a quoted string when it needs them, then <address>.
std::string formatMailbox(const Mailbox& m);

// Whether a header value must be written as encoded-words (anything outside printable ASCII but tab).
bool needsEncoding(std::string_view s);
// RFC 2047 encoded-words in Q encoding, each at most 75 characters, split between characters.
std::string qEncode(std::string_view s);
// A body as quoted-printable: CR LF line ends, soft breaks keep every line within 76 characters.
std::string encodeQuotedPrintable(std::string_view text);

}  // namespace velunor::tools::mime
