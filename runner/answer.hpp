#pragma once
// The deterministic answers of the built-in models. An answer is a list of pieces, each streamed
// as one chat line.
#include <string>
#include <string_view>
#include <vector>

#include "api/types.hpp"
#include "runner/catalog.hpp"

namespace velunor::runner {

struct Piece {
  std::string thinking;
  std::string content;
  std::vector<api::ToolCall> toolCalls;
};

// At most this many pieces per text, so a long message still streams in a bounded time.
inline constexpr size_t kMaxPieces = 32;

// Echo: the last user message. Think: a few words of thinking (unless think is false), then the
// echo. Tools: with tools offered, one tool call per line "call <name> <json arguments>" of the
// last user message, and after tool messages a text quoting their results; otherwise the echo.
// Vision: what the last user message's images are, then the echo. With `answerBytes` above zero
// the echo of echo, think and tools is the last user message repeated, blank-separated, and cut to that many bytes (fewer
// only where a character would be split), so that a bench can ask for an answer of any length.
std::vector<Piece> Answer(Behaviour behaviour, const api::ChatRequest& req, size_t answerBytes = 0);

// The text cut into several pieces at word boundaries (at least three when it has three
// characters), at most kMaxPieces. Concatenated they give the text back.
std::vector<std::string> Chunks(std::string_view text);

}  // namespace velunor::runner
