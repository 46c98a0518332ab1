#pragma once
// The lines of the chat stream. The web application reads exactly these keys: each record writes
// them in field order, and leaves out the optional ones that are absent (lists also when empty).
// `line()` is the record's one JSON line, ready to send.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/store/records.hpp"
#include "base/time.hpp"

namespace velunor::responses {

struct Attachment {
  std::string Filename;
  std::string Data;  // bytes; standard Base64, left out when empty

  nlohmann::ordered_json toJson() const;
};

struct ChatEvent {
  std::string EventName;
  std::optional<std::string> Content;  // a set empty text is written
  std::optional<std::string> Thinking;
  std::optional<base::Time> ThinkingTimeStart;
  std::optional<base::Time> ThinkingTimeEnd;
  std::vector<Attachment> Attachments;
  std::vector<store::ToolCall> ToolCalls;
  std::optional<store::ToolCall> ToolCall;
  std::optional<std::string> ToolName;
  std::optional<bool> ToolResult;
  std::optional<std::string> ToolResultData;  // any JSON value, as JSON text
  std::optional<std::string> ChatID;          // "chatId"
  std::optional<std::string> ToolState;       // any JSON value, as JSON text

  nlohmann::ordered_json toJson() const;
  std::string line() const;
};

struct DownloadEvent {
  std::string EventName = "download";
  int64_t Total = 0;
  int64_t Completed = 0;
  bool Done = false;

  nlohmann::ordered_json toJson() const;
  std::string line() const;
};

struct ErrorEvent {
  std::string EventName = "error";
  std::string Error;
  std::string Code;     // left out when empty
  std::string Details;  // left out when empty

  nlohmann::ordered_json toJson() const;
  std::string line() const;
};

}  // namespace velunor::responses
