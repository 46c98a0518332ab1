/*
 * Composes a built-in model's reply from the request alone and cuts it into pieces for streaming.
 * Answer picks a builder by behaviour; each text is finished before Chunks splits it, so the
 * joined pieces give back the composed text. No state survives a call: the round of tool calls
 * that is due is worked out anew by counting the assistant messages with calls that follow the
 * latest user message. A tool that is not offered or has bad arguments is reported as ordinary
 * reply text, not as an error.
 */
#include "runner/answer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace velunor::runner {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The pointer leads into req.messages and is null when no user message exists. tools compares it
// with element addresses, so it must not point to a copy.
const api::Message* lastUser(const api::ChatRequest& req) {
  for (auto it = req.messages.rbegin(); it != req.messages.rend(); ++it)
    if (it->role == "user") return &*it;
  return nullptr;
}

std::string echoText(const api::ChatRequest& req, size_t answerBytes) {
  const api::Message* m = lastUser(req);
  if (!m) return "Nothing to echo: there is no user message.";
  // An empty message has to leave here: the loop below would append nothing and run forever.
  if (m->content.empty()) return "Nothing to echo: the last user message is empty.";
  if (answerBytes == 0) return m->content;
  std::string text;
  // The last repeat may overshoot by one blank and one message, hence the extra room.
  text.reserve(answerBytes + m->content.size() + 1);
  while (text.size() < answerBytes) {
    if (!text.empty()) text += ' ';
    text += m->content;
  }
  // Steps back while the first byte cut off is a UTF-8 continuation byte. "héllo" at 2 bytes would
  // split the é, so end moves to 1 and "h" remains. When end equals the size, text[end] is the
  // terminating zero and nothing moves.
  size_t end = answerBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::vector<Piece> contentPieces(std::string_view text) {
  std::vector<Piece> out;
  for (auto& c : Chunks(text)) out.push_back({"", std::move(c), {}});
  return out;
}

std::vector<Piece> think(const api::ChatRequest& req, size_t answerBytes) {
  std::vector<Piece> out;
  std::string text = echoText(req, answerBytes);
  // An unset think counts as on.
  if (!req.think || req.think->Bool()) {
    std::string thought = fmt::format("The user wrote {} characters. I will answer with their message, word for word.",
                                      base::runeCount(text));
    for (auto& c : Chunks(thought)) out.push_back({std::move(c), "", {}});
  }
  for (auto& p : contentPieces(text)) out.push_back(std::move(p));
  return out;
}

std::string_view imageKind(std::string_view data) {
  if (base::startsWith(data, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (base::startsWith(data, "\xff\xd8\xff")) return "JPEG";
  if (base::startsWith(data, "GIF8")) return "GIF";
  // Other formats share the RIFF header, so bytes 8 to 11 decide. The size check comes first
  // because substr throws when its start is past the end.
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "WebP";
  return "";
}

std::vector<Piece> vision(const api::ChatRequest& req) {
  const api::Message* m = lastUser(req);
  std::string text;
  if (!m || m->images.empty()) {
    text = "I see no image in your message.";
  } else {
    std::vector<std::string> parts;
    for (const auto& img : m->images) {
      std::string_view kind = imageKind(img);
      parts.push_back(kind.empty() ? fmt::format("a {}-byte image of unknown type", img.size())
                                   : fmt::format("a {}-byte {} image", img.size(), kind));
    }
    text = fmt::format("I see {} image{}: {}.", parts.size(), parts.size() == 1 ? "" : "s", base::join(parts, ", "));
  }
  if (m && !m->content.empty()) text += " You wrote: " + m->content;
  return contentPieces(text);
}

// The name of the tool a tool message answers: its own tool_name, else the name of the call it
// carries the id of.
std::string toolNameOf(const api::ChatRequest& req, const api::Message& msg) {
  if (!msg.toolName.empty()) return msg.toolName;
  // The search runs from the oldest message and the first match wins. Without the check for an
  // empty id, a result with no id would match a call that has none either.
  for (const auto& m : req.messages)
    for (const auto& tc : m.toolCalls)
      if (!msg.toolCallID.empty() && tc.id == msg.toolCallID) return tc.function.name;
  return "tool";
}

// The "call" lines of a message in rounds (none without a call line): a line "then" starts the
// next round.
std::vector<std::vector<std::string>> callRounds(std::string_view content) {
  // Starts with one empty round so that back() is valid. A "then" after an empty round is ignored,
  // and an empty last round is dropped: "call a", "then", "then", "call b" gives two rounds of one
  // call each.
  std::vector<std::vector<std::string>> rounds(1);
  for (const auto& rawLine : base::split(content, "\n")) {
    std::string_view line = base::trimSpace(rawLine);
    if (base::equalFold(line, "then")) {
      if (!rounds.back().empty()) rounds.emplace_back();
    } else if (base::startsWith(line, "call ")) {
      rounds.back().emplace_back(line);
    }
  }
  if (rounds.back().empty()) rounds.pop_back();
  return rounds;
}

std::vector<Piece> tools(const api::ChatRequest& req, size_t answerBytes) {
  if (req.tools.empty()) return contentPieces(echoText(req, answerBytes));

  const api::Message* user = lastUser(req);
  // Rounds of calls already made for the latest user message.
  size_t made = 0;
  // Walks back from the end and stops at the latest user message, or covers the whole list if
  // there is none. For "call a {}", "then", "call b {}", made is 0 at first, 1 after the first
  // assistant call message, which selects the second round, and 2 once both are done.
  for (size_t i = req.messages.size(); i-- > 0 && &req.messages[i] != user;)
    if (req.messages[i].role == "assistant" && !req.messages[i].toolCalls.empty()) ++made;
  const auto rounds = user ? callRounds(user->content) : std::vector<std::vector<std::string>>{};

  // After tool results with no round left: quote them.
  size_t firstTool = req.messages.size();
  while (firstTool > 0 && req.messages[firstTool - 1].role == "tool") --firstTool;
  // Results that arrive while a round is still due are not quoted; the next calls go out instead.
  // Only the unbroken run of tool messages at the end is quoted.
  if (firstTool < req.messages.size() && made >= rounds.size()) {
    std::vector<std::string> lines;
    for (size_t i = firstTool; i < req.messages.size(); ++i) {
      const auto& m = req.messages[i];
      lines.push_back(fmt::format("The tool {} returned: \"{}\"", toolNameOf(req, m), m.content));
    }
    return contentPieces(base::join(lines, "\n"));
  }

  if (!user || made >= rounds.size()) return contentPieces(echoText(req, answerBytes));
  std::vector<std::string> offered;
  for (const auto& t : req.tools) offered.push_back(t.function.name);

  Piece calls;
  for (std::string_view line : rounds[made]) {
    // callRounds keeps just lines that begin with "call ", so skipping five characters stays in
    // range.
    std::string_view rest = base::trimSpace(line.substr(5));
    size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    std::string name(rest.substr(0, end));
    std::string_view argsText = base::trimSpace(rest.substr(end));
    // One bad line gives up the whole round: calls gathered so far are dropped and the explanation
    // is the full answer.
    if (std::find(offered.begin(), offered.end(), name) == offered.end())
      return contentPieces(
          fmt::format("I cannot call {}: it is not among the offered tools ({}).", name, base::join(offered, ", ")));
    api::ToolCallFunctionArguments args = api::ToolCallFunctionArguments::New();
    if (!argsText.empty()) {
      if (auto r = args.UnmarshalJSON(argsText); !r)
        return contentPieces(
            fmt::format("I cannot call {}: its arguments are not a JSON object ({}).", name, r.error().message()));
    }
    int index = static_cast<int>(calls.toolCalls.size());
    api::ToolCall tc;
    // The message count sets rounds apart as the conversation grows, the index sets calls within a
    // round apart: a lone user message with two calls yields call_1_0 and call_1_1.
    tc.id = fmt::format("call_{}_{}", req.messages.size(), index);
    tc.function.index = index;
    tc.function.name = std::move(name);
    tc.function.arguments = std::move(args);
    calls.toolCalls.push_back(std::move(tc));
  }
  if (calls.toolCalls.empty()) return contentPieces(echoText(req, answerBytes));
  return {std::move(calls)};
}

}  // namespace

std::vector<std::string> Chunks(std::string_view text) {
  // Words with the blanks that follow them; leading blanks stay with the first word.
  std::vector<std::string_view> words;
  // start stays at 0 while i passes the leading blanks, which puts them into the first word.
  size_t start = 0, i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  while (i < text.size()) {
    while (i < text.size() && !isSpace(text[i])) ++i;
    while (i < text.size() && isSpace(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
    start = i;
  }
  if (words.empty() && !text.empty()) words.push_back(text);  // blanks only

  std::vector<std::string> out;
  if (words.size() >= 3) {
    // Rounds up so that the limit holds: 33 words give 2 per piece and 17 pieces, while 32 words
    // still get one piece each.
    size_t per = (words.size() + kMaxPieces - 1) / kMaxPieces;
    for (size_t w = 0; w < words.size(); w += per) {
      std::string piece;
      for (size_t k = w; k < std::min(words.size(), w + per); ++k) piece.append(words[k]);
      out.push_back(std::move(piece));
    }
    return out;
  }
  // Few words: cut by characters so that even a short reply arrives in several pieces.
  size_t runes = base::runeCount(text);
  // Empty text has no characters and so no parts, which also keeps the division below from seeing
  // a zero.
  size_t parts = std::min<size_t>(3, runes);
  size_t pos = 0;
  for (size_t p = 0; p < parts; ++p) {
    // Differences of rounded-down shares add up to exactly runes: 5 characters in 3 parts are
    // taken as 1, 2 and 2, so "hello" becomes "h", "el", "lo".
    size_t take = runes * (p + 1) / parts - runes * p / parts;
    size_t end = pos;
    for (size_t k = 0; k < take; ++k) end += base::decodeRune(text, end).second;
    out.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::vector<Piece> Answer(Behaviour behaviour, const api::ChatRequest& req, size_t answerBytes) {
  switch (behaviour) {
    case Behaviour::Echo:
      return contentPieces(echoText(req, answerBytes));
    case Behaviour::Think:
      return think(req, answerBytes);
    case Behaviour::Tools:
      return tools(req, answerBytes);
    // Vision ignores answerBytes; its text has the length the images and message give it.
    case Behaviour::Vision:
      return vision(req);
  }
  return contentPieces(echoText(req, answerBytes));
}

}  // namespace velunor::runner
