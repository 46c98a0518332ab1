#pragma once
// The stored chat records. The web application receives them in this same JSON shape: fields in
// the order declared, optional ones left out when absent, times as RFC 3339 text, raw JSON fields
// (held as JSON text) written as the value itself. appendJson writes the same bytes as writing
// toJson's value, in one pass and without building it.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::store {

struct ToolFunction {
  std::string Name;
  std::string Arguments;              // the arguments as JSON text, carried as a string
  std::optional<std::string> Result;  // any JSON value, as JSON text

  nlohmann::ordered_json toJson() const;
  void appendJson(std::string& out) const;
  static base::Result<ToolFunction> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const ToolFunction&, const ToolFunction&) = default;
};

struct ToolCall {
  std::string Type;
  ToolFunction Function;
  // The call's id, which pairs it with the tool message that answers it. Kept in memory only:
  // neither the database nor the JSON form carries it.
  std::string ID;

  nlohmann::ordered_json toJson() const;
  void appendJson(std::string& out) const;
  static base::Result<ToolCall> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// An attachment.
struct File {
  std::string Filename;
  std::string Data;  // bytes; standard Base64 in JSON

  nlohmann::ordered_json toJson() const;
  void appendJson(std::string& out) const;
  static base::Result<File> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const File&, const File&) = default;
};

struct Message {
  std::string Role;
  std::string Content;
  std::string Thinking;
  bool Stream = false;
  std::string Model;
  std::vector<File> Attachments;
  std::vector<store::ToolCall> ToolCalls;
  std::optional<store::ToolCall> ToolCall;  // not stored
  std::string ToolName;              // not stored
  std::string ToolCallID;            // of the call a tool message answers; not stored, not in JSON
  std::optional<std::string> ToolResult;  // JSON text
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> ThinkingTimeStart;
  std::optional<base::Time> ThinkingTimeEnd;

  nlohmann::ordered_json toJson() const;
  void appendJson(std::string& out) const;
  static base::Result<Message> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const Message&, const Message&) = default;
};

// Where a tool call is stored: its function name, its message's row and its own.
struct ToolCallAt {
  std::string Name;
  int64_t MessageRowID = 0;
  int64_t CallRowID = 0;
};

struct Chat {
  std::string ID;
  // Absent (JSON null) for a stored chat without messages; present and empty ([]) for a new one.
  std::optional<std::vector<Message>> Messages;
  std::string Title;
  base::Time CreatedAt;
  std::optional<std::string> BrowserState;  // JSON text of the text browser's state

  nlohmann::ordered_json toJson() const;
  void appendJson(std::string& out) const;
  static base::Result<Chat> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const Chat&, const Chat&) = default;
};

}  // namespace velunor::store
