// The stream callback: one line per reply chunk, the assistant message kept in memory and in the
// store, and the chunk's tool calls recorded on it before they run.
#include "app/ui/chat/chat_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/store/store.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/simd.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"

namespace velunor::ui {

namespace {

void appendText(store::Message& m, bool thinking, std::string_view text) {
  (thinking ? m.Thinking : m.Content).append(text);
}

// The buffers of the pieces this thread's last answers held, for its next one: a long answer's
// text then goes into memory the process has, not into pages the system must clear and map anew
// for every answer. At most this much a thread; the thread's end frees them.
constexpr size_t kSparePieceBytes = 4 << 20;
constexpr size_t kSmallestSparePiece = 4096;
thread_local std::vector<std::string> sparePieces;
thread_local size_t sparePieceBytes = 0;

std::string newPiece(std::string_view text) {
  if (sparePieces.empty()) return std::string(text);
  std::string piece = std::move(sparePieces.back());
  sparePieces.pop_back();
  sparePieceBytes -= piece.capacity();
  piece.assign(text);
  return piece;
}

void keepPiece(std::string&& piece) {
  if (piece.capacity() < kSmallestSparePiece || sparePieceBytes + piece.capacity() > kSparePieceBytes) return;
  sparePieceBytes += piece.capacity();
  piece.clear();
  sparePieces.push_back(std::move(piece));
}

}  // namespace

base::Result<> chatRequestState::storePending() {
  if (!server) return base::fail("chat store is not available");
  auto written = flushText();
  for (auto& [pos, row] : appended) {
    if (row.id != 0) continue;
    const auto& m = chat->Messages->at(pos);
    auto stored = server->Store.AppendMessage(chat->ID, m);
    if (!stored) return base::fail(stored.error());
    row = {*stored, m.Attachments.size()};
  }
  return written;
}

base::Result<> chatRequestState::append(store::Message m) {
  chat->Messages.value().push_back(std::move(m));
  appended[chat->Messages->size() - 1] = {};
  lastTextWrite = std::chrono::steady_clock::now();
  // The answer before it is complete in the store first, and earlier messages whose append failed
  // go in before it, so the stored order stays the chat's.
  return storePending();
}

base::Result<> chatRequestState::update(size_t pos) {
  settleText();
  auto it = appended.find(pos);
  if (it == appended.end() || it->second.id == 0 || !server) return {};
  const auto& m = chat->Messages->at(pos);
  auto r = server->Store.UpdateMessage(chat->ID, it->second.id, m);
  if (r) {
    it->second.files = m.Attachments.size();
    if (unwrittenText == pos) unwrittenText.reset();
  }
  return r;
}

base::Result<> chatRequestState::writeText(size_t pos, bool withToolCalls) {
  settleText();
  auto it = appended.find(pos);
  if (it == appended.end() || it->second.id == 0 || !server) return {};
  const auto& m = chat->Messages->at(pos);
  const auto began = std::chrono::steady_clock::now();
  auto r = server->Store.UpdateMessageText(chat->ID, it->second.id, m, it->second.files, withToolCalls);
  lastTextWrite = std::chrono::steady_clock::now();
  lastTextWriteCost = lastTextWrite - began;
  if (r) {
    it->second.files = m.Attachments.size();
    if (unwrittenText == pos) unwrittenText.reset();
  }
  return r;
}

base::Result<> chatRequestState::addText(size_t pos, bool thinking, std::string_view text) {
  if (unwrittenText && *unwrittenText != pos) {
    if (auto r = flushText(); !r) {
      appendText(chat->Messages->at(pos), thinking, text);
      return r;
    }
  }
  unwrittenText = pos;
  // Short chunks share a piece, so that an answer of many small tokens holds few of them.
  constexpr size_t kSharedPiece = 16 * 1024;
  if (!pendingText.empty() && pendingText.back().thinking == thinking &&
      pendingText.back().text.size() + text.size() <= kSharedPiece)
    pendingText.back().text.append(text);
  else if (!text.empty())
    pendingText.push_back({thinking, newPiece(text)});
  if (textWriteInterval.count() > 0) {
    // The store takes at most a twentieth of the time, however large the text has grown.
    const auto due = std::max<std::chrono::steady_clock::duration>(textWriteInterval, lastTextWriteCost * 20);
    if (std::chrono::steady_clock::now() - lastTextWrite < due) return {};
  }
  return writeText(pos);
}

void chatRequestState::settleText() {
  if (pendingText.empty() || !unwrittenText) return;
  auto& m = chat->Messages->at(*unwrittenText);
  size_t content = 0, thinking = 0;
  for (const auto& p : pendingText) (p.thinking ? thinking : content) += p.text.size();
  m.Content.reserve(m.Content.size() + content);
  m.Thinking.reserve(m.Thinking.size() + thinking);
  for (auto& p : pendingText) {
    appendText(m, p.thinking, p.text);
    keepPiece(std::move(p.text));
  }
  pendingText.clear();
}

base::Result<> chatRequestState::flushText() {
  if (!unwrittenText) return {};
  return writeText(*unwrittenText);
}

base::Result<> chatRequestState::finish() {
  if (!chat->Messages || chat->Messages->empty()) return {};
  auto& last = chat->Messages->back();
  const bool clearStream = last.Stream;
  last.Stream = false;
  const bool pending = std::any_of(appended.begin(), appended.end(), [](const auto& p) { return p.second.id == 0; });
  if (!pending && !clearStream && !unwrittenText) return {};
  if (!server) return base::fail("chat store is not available");
  auto deleted = [&] {
    server->log().info("chat deleted during the request; its answer is not stored", {{"chat_id", chat->ID}});
    return base::Result<>{};
  };
  // A chat deleted meanwhile stays deleted.
  if (pending) {
    if (auto exists = server->Store.ChatWithOptions(chat->ID, false); !exists) {
      if (!exists.error().is(store::ErrNotFound())) return base::fail(exists.error());
      return deleted();
    }
  }
  auto r = storePending();
  // Only a row of this request is rewritten.
  if (r && clearStream && appended.contains(chat->Messages->size() - 1)) r = writeText(chat->Messages->size() - 1);
  // The row of a text write is gone only with its chat.
  if (!r && r.error().is(base::ErrorKind::NotFound)) return deleted();
  return r;
}

std::optional<size_t> chatRequestState::ownLastAssistant() const {
  if (!chat->Messages || chat->Messages->empty()) return std::nullopt;
  size_t pos = chat->Messages->size() - 1;
  if (chat->Messages->back().Role != "assistant" || !appended.contains(pos)) return std::nullopt;
  return pos;
}

void chatRequestState::shiftPositions(size_t count) {
  std::map<size_t, appendedRow> moved;
  for (const auto& [pos, row] : appended) moved.emplace(pos + count, row);
  appended = std::move(moved);
  if (unwrittenText) *unwrittenText += count;
}

std::string openRouterImageFilename(size_t index, std::string_view bytes) {
  std::string type = base::toLowerAscii(http::detectContentType(bytes));
  std::string ext = ".png";
  if (type.find("jpeg") != std::string::npos) ext = ".jpg";
  else if (type.find("gif") != std::string::npos) ext = ".gif";
  else if (type.find("webp") != std::string::npos) ext = ".webp";
  return fmt::format("generated-image-{}{}", index + 1, ext);
}

std::vector<responses::Attachment> responseAttachmentsFromAPIImages(const std::vector<api::ImageData>& images) {
  std::vector<responses::Attachment> out;
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].empty()) continue;
    out.push_back({openRouterImageFilename(i, images[i]), images[i]});  // written as Base64
  }
  return out;
}

std::vector<store::File> storeAttachmentsFromAPIImages(const std::vector<api::ImageData>& images) {
  std::vector<store::File> out;
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].empty()) continue;
    out.push_back({openRouterImageFilename(i, images[i]), images[i]});
  }
  return out;
}

std::string newToolCallID() {
  auto bytes = base::crypto::randomBytes(8);
  if (!bytes) {
    // The id only has to be unique within the chat; the clock is enough when randomness fails.
    return fmt::format("call_velunor_{:016x}", static_cast<uint64_t>(base::Time::now().unixNano()));
  }
  return "call_velunor_" + base::crypto::hex(*bytes);
}

std::vector<store::ToolCall> storeToolCallsFromAPI(const std::vector<api::ToolCall>& calls) {
  std::vector<store::ToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    store::ToolCall tc{.Type = "function",
                       .Function = {.Name = c.function.name, .Arguments = c.function.arguments.MarshalJSON()}};
    tc.ID = base::isBlank(c.id) ? newToolCallID() : c.id;
    out.push_back(std::move(tc));
  }
  return out;
}

responses::ChatEvent chatEventFromApiChatResponse(const std::optional<base::Time>& start,
                                                  const std::optional<base::Time>& end, const api::ChatResponse& chunk,
                                                  const std::vector<store::ToolCall>& calls) {
  const auto& m = chunk.message;
  responses::ChatEvent ev;
  ev.EventName = m.toolCalls.empty() ? "chat" : "assistant_with_tools";
  if (!m.content.empty()) ev.Content = m.content;
  if (!m.thinking.empty()) ev.Thinking = m.thinking;
  ev.Attachments = responseAttachmentsFromAPIImages(m.images);
  if (!m.toolCalls.empty()) ev.ToolCalls = calls;
  ev.ThinkingTimeStart = start;
  ev.ThinkingTimeEnd = end;
  return ev;
}

namespace {

void writeLine(chatRequestState& st, const std::string& line) { (void)writeStreamLine(*st.w, line); }

void setThinkingTimes(const chatRequestState& st, store::Message& m) {
  if (st.thinkingStart) m.ThinkingTimeStart = st.thinkingStart;
  if (st.thinkingEnd) m.ThinkingTimeEnd = st.thinkingEnd;
}

// Whether a tool message after the last non-tool message answers the call.
bool answered(const store::Chat& chat, const std::string& id) {
  const auto& msgs = *chat.Messages;
  for (size_t i = msgs.size(); i-- > 0 && msgs[i].Role == "tool";)
    if (msgs[i].ToolCallID == id) return true;
  return false;
}

// Every recorded call gets its answer: those that did not run say why.
void answerCallsNotRun(chatRequestState& st, const std::vector<store::ToolCall>& calls, const base::Error& why) {
  for (const auto& c : calls) {
    if (answered(*st.chat, c.ID)) continue;
    auto m = store::NewMessage("tool", "Error: not run: " + why.message());
    m.ToolName = c.Function.Name;
    m.ToolCallID = c.ID;
    (void)st.append(std::move(m));
  }
}

base::Result<> toolCallChunk(chatRequestState& st, const api::ChatResponse& chunk, std::vector<store::ToolCall> calls) {
  const auto& msg = chunk.message;
  auto own = st.ownLastAssistant();
  if (st.thinkingEnd) {
    if (own) {
      auto& last = st.chat->Messages->at(*own);
      last.ThinkingTimeEnd = st.thinkingEnd;
      last.UpdatedAt = base::Time::now();
    }
    st.thinkingStart.reset();
    st.thinkingEnd.reset();
  }
  base::Result<> recorded;
  if (own) {
    st.settleText();
    auto& last = st.chat->Messages->at(*own);
    last.ToolCalls = calls;
    last.Content += msg.content;
    last.Thinking += msg.thinking;
    last.UpdatedAt = base::Time::now();
    // The thinking end, the text so far and the calls in one write, before any call runs.
    recorded = st.writeText(*own, true);
  } else {
    recorded = st.append(store::NewMessage(
        "assistant", msg.content, store::MessageOptions{.Model = st.model, .Thinking = msg.thinking, .ToolCalls = calls}));
  }
  if (!recorded) {
    answerCallsNotRun(st, calls, recorded.error());
    return recorded;
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    if (auto r = executeChatToolCall(st, calls[i], msg.toolCalls[i]); !r) {
      answerCallsNotRun(st, calls, r.error());
      return r;
    }
  }
  return {};
}

// The chunk's text (and images) added to the request's own last message.
base::Result<> grow(chatRequestState& st, size_t pos, const api::Message& msg, bool thinking) {
  auto& last = st.chat->Messages->at(pos);
  last.UpdatedAt = base::Time::now();
  setThinkingTimes(st, last);
  const std::string& text = thinking ? msg.thinking : msg.content;
  // A chunk may carry the last of the thinking beside the first of the text: both are kept.
  const bool alsoThinking = !thinking && !msg.thinking.empty();
  if (msg.images.empty()) {
    if (alsoThinking)
      if (auto r = st.addText(pos, true, msg.thinking); !r) return r;
    return st.addText(pos, thinking, text);
  }
  st.settleText();
  if (alsoThinking) appendText(last, true, msg.thinking);
  appendText(last, thinking, text);
  auto images = storeAttachmentsFromAPIImages(msg.images);
  last.Attachments.insert(last.Attachments.end(), std::make_move_iterator(images.begin()),
                          std::make_move_iterator(images.end()));
  return st.writeText(pos);
}

#if defined(VELUNOR_AVX2_SCAN)
// The bytes that end a run of plain ones, as below, thirty-two at a time on processors with AVX2.
__attribute__((target("avx2"))) inline __m256i escapeStops(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x04)), _mm256_set1_epi8(0x26)),
                      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x02)), _mm256_set1_epi8(0x3E))));
}

#endif

// Where the run of bytes from `i` that need no escaping ends.
size_t plainRunEnd(std::string_view s, size_t i) {
  static constexpr auto plain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
  }();
#if defined(__SSE2__)
  // A byte below 0x20 or from 0x80 up (both below 0x20 as signed bytes), a backslash, '"' or '&'
  // (0x22 and 0x26, alike but for bit 2) or '<' or '>' (0x3C and 0x3E, alike but for bit 1) ends
  // the run. Sixty-four bytes a step while none does, then sixteen to find where.
  const __m128i space = _mm_set1_epi8(0x20), backslash = _mm_set1_epi8('\\'), bit2 = _mm_set1_epi8(0x04),
                quoteAmp = _mm_set1_epi8(0x26), bit1 = _mm_set1_epi8(0x02), angle = _mm_set1_epi8(0x3E);
  auto stops = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, backslash)),
                        _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit2), quoteAmp),
                                     _mm_cmpeq_epi8(_mm_or_si128(v, bit1), angle)));
  };
#if defined(VELUNOR_AVX2_SCAN)
  if (s.size() - i >= 256 && base::hasAvx2()) i = base::avx2RunEnd<escapeStops>(s, i);
#endif
  for (; i + 64 <= s.size(); i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stops(i), stops(i + 16)), _mm_or_si128(stops(i + 32), stops(i + 48)));
    if (_mm_movemask_epi8(any)) break;
  }
  for (; i + 16 <= s.size(); i += 16)
    if (const int mask = _mm_movemask_epi8(stops(i))) return i + static_cast<size_t>(__builtin_ctz(mask));
#else
  // Whether none of eight bytes needs escaping: all below 0x80, none below 0x20, none of "\<>&.
  auto plainWord = [](uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    auto hasZero = [&](uint64_t v) { return ((v - ones) & ~v & high) != 0; };
    if (w & high) return false;
    if (((w - ones * 0x20) & ~w & high) != 0) return false;
    for (uint64_t c : {uint64_t('"'), uint64_t('\\'), uint64_t('<'), uint64_t('>'), uint64_t('&')})
      if (hasZero(w ^ (ones * c))) return false;
    return true;
  };
  for (uint64_t w; i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), plainWord(w));) i += 8;
#endif
  while (i < s.size() && plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// A JSON string as the encoder writes it (HTML characters, U+2028 and U+2029 escaped, invalid
// bytes as U+FFFD), with the runs that need nothing copied whole: a long answer's chunks are
// mostly such runs.
void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const size_t j = plainRunEnd(s, i);
    out.append(s, i, j - i);
    if (j == s.size()) break;
    const auto c = static_cast<unsigned char>(s[j]);
    i = j + 1;
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
      }
      continue;
    }
    auto [r, n] = base::decodeRune(s, j);
    if (r == 0xFFFD && n == 1) out.append("\\ufffd");
    else if (r == 0x2028 || r == 0x2029) out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
    else out.append(s, j, n);
    i = j + n;
  }
  out.push_back('"');
}

}  // namespace

void writeChatLine(std::string& out, const std::optional<base::Time>& start, const std::optional<base::Time>& end,
                   const api::ChatResponse& chunk, const std::vector<store::ToolCall>& calls) {
  const auto& m = chunk.message;
  if (!m.images.empty() || !m.toolCalls.empty()) {
    out = chatEventFromApiChatResponse(start, end, chunk, calls).line();
    return;
  }
  // The common line, in the encoder's own form and key order.
  out.clear();
  out.reserve(m.content.size() + m.thinking.size() + 112);
  out += R"({"eventName":"chat")";
  if (!m.content.empty()) {
    out += R"(,"content":)";
    appendJsonString(out, m.content);
  }
  if (!m.thinking.empty()) {
    out += R"(,"thinking":)";
    appendJsonString(out, m.thinking);
  }
  if (start) {
    out += R"(,"thinkingTimeStart":)";
    base::json::appendString(out, base::formatRFC3339Nano(*start));
  }
  if (end) {
    out += R"(,"thinkingTimeEnd":)";
    base::json::appendString(out, base::formatRFC3339Nano(*end));
  }
  out += "}\n";
}

std::string chatLineFromApiChatResponse(const std::optional<base::Time>& start, const std::optional<base::Time>& end,
                                        const api::ChatResponse& chunk, const std::vector<store::ToolCall>& calls) {
  std::string out;
  writeChatLine(out, start, end, chunk, calls);
  return out;
}

base::Result<> chatStreamCallback(chatRequestState& st, const api::ChatResponse& chunk) {
  const auto& msg = chunk.message;
  if (!msg.thinking.empty() && (!st.thinkingStart || st.thinkingEnd)) {
    st.thinkingStart = base::Time::now();
    st.thinkingEnd.reset();
  }
  if (msg.content.empty() && msg.thinking.empty() && msg.images.empty() && msg.toolCalls.empty()) return {};

  const bool toolCalls = !msg.toolCalls.empty();
  const bool thinking = !toolCalls && st.thinkingStart && msg.content.empty();
  if (st.thinkingStart && !st.thinkingEnd && (toolCalls || (!thinking && !msg.content.empty())))
    st.thinkingEnd = base::Time::now();

  std::vector<store::ToolCall> calls;
  if (toolCalls) calls = storeToolCallsFromAPI(msg.toolCalls);
  writeChatLine(st.line, st.thinkingStart, st.thinkingEnd, chunk, calls);
  writeLine(st, st.line);
  if (toolCalls) return toolCallChunk(st, chunk, std::move(calls));

  if (auto pos = st.ownLastAssistant()) return grow(st, *pos, msg, thinking);
  auto images = storeAttachmentsFromAPIImages(msg.images);
  if (thinking) {
    return st.append(store::NewMessage(
        "assistant", "", store::MessageOptions{.Model = st.model, .Attachments = images, .Thinking = msg.thinking}));
  }
  // A new message takes the chunk at once: one write instead of an append and an update.
  auto m = store::NewMessage("assistant", msg.content,
                             store::MessageOptions{.Model = st.model, .Attachments = images, .Thinking = msg.thinking});
  setThinkingTimes(st, m);
  return st.append(std::move(m));
}

}  // namespace velunor::ui
