#pragma once
// The records of the runner HTTP API. Each is written with its fields in the order below
// (`toJson`), leaving out the fields marked "omitted when empty" when they are empty, and read
// back with `fromJson` (unknown keys skipped, keys matched without regard to case).
// Maps of string to any JSON value ("options", "model_info", "projector_info") are nlohmann::json
// objects (written with sorted keys); null means no map. Lists that are always written are written
// as [] when empty.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/duration.hpp"
#include "api/think.hpp"
#include "api/tools.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "types/model/capability.hpp"

namespace velunor::api {

// Raw bytes of an image; standard padded base64 in JSON.
using ImageData = std::string;

// A chat message. Decoding lowers the case of the role; encoding writes it unchanged.
struct Message {
  std::string role;
  std::string content;
  std::string thinking;             // omitted when empty
  std::vector<ImageData> images;    // omitted when empty
  std::vector<ToolCall> toolCalls;  // "tool_calls", omitted when empty
  std::string toolName;             // omitted when empty
  std::string toolCallID;           // omitted when empty

  OJson toJson() const;
  static base::Result<Message> fromJson(const OJson& j);
};

// Timings and token counts of a finished answer; all omitted when zero.
struct Metrics {
  std::chrono::nanoseconds totalDuration{};
  std::chrono::nanoseconds loadDuration{};
  int promptEvalCount = 0;
  std::chrono::nanoseconds promptEvalDuration{};
  int evalCount = 0;
  std::chrono::nanoseconds evalDuration{};

  // One line per positive counter, with the token rates.
  void Summary(std::FILE* out = stderr) const;

  // Adds the keys to an object (they sit at the level of the record that holds them).
  void addTo(OJson& o) const;
  base::Result<void> readFrom(const OJson& j);
};

struct ChatRequest {
  std::string model;
  std::vector<Message> messages;
  std::optional<bool> stream;           // omitted when unset
  std::string format;                   // raw JSON text, compact; omitted when empty
  std::optional<Duration> keepAlive;    // "keep_alive", omitted when unset
  Tools tools;                          // omitted when empty
  Json options;                         // map; null when unset
  std::optional<ThinkValue> think;      // omitted when unset
  std::optional<bool> truncate;         // omitted when unset
  std::optional<bool> shift;            // omitted when unset
  bool debugRenderOnly = false;         // "_debug_render_only", omitted when false
  bool logprobs = false;                // omitted when false
  int topLogprobs = 0;                  // "top_logprobs", omitted when zero

  // The JSON text of the tool list alone.
  std::string String() const;
  OJson toJson() const;
  static base::Result<ChatRequest> fromJson(const OJson& j);
};

struct DebugInfo {
  std::string renderedTemplate;
  int imageCount = 0;  // omitted when zero

  OJson toJson() const;
  static base::Result<DebugInfo> fromJson(const OJson& j);
};

struct TokenLogprob {
  std::string token;
  double logprob = 0;
  std::vector<int> bytes;  // omitted when empty

  OJson toJson() const;
  static base::Result<TokenLogprob> fromJson(const OJson& j);
};

struct Logprob : TokenLogprob {
  std::vector<TokenLogprob> topLogprobs;  // "top_logprobs", omitted when empty

  OJson toJson() const;
  static base::Result<Logprob> fromJson(const OJson& j);
};

// One line of the chat stream; the metrics' keys follow its own.
struct ChatResponse : Metrics {
  std::string model;
  std::string remoteModel;  // omitted when empty
  std::string remoteHost;   // omitted when empty
  base::Time createdAt;
  Message message;
  bool done = false;
  std::string doneReason;                // omitted when empty
  std::optional<DebugInfo> debugInfo;    // "_debug_info", omitted when unset
  std::vector<Logprob> logprobs;         // omitted when empty

  OJson toJson() const;
  static base::Result<ChatResponse> fromJson(const OJson& j);
  // The same record from a value the caller is done with: the message's text is moved out of it.
  static base::Result<ChatResponse> fromJson(OJson&& j);
};

struct ShowRequest {
  std::string model;
  std::string system;
  std::string template_;  // "template"
  bool verbose = false;
  Json options;  // map; null when unset
  std::string name;

  OJson toJson() const;
  static base::Result<ShowRequest> fromJson(const OJson& j);
};

struct ModelDetails {
  std::string parentModel;
  std::string format;
  std::string family;
  std::vector<std::string> families;
  std::string parameterSize;
  std::string quantizationLevel;

  OJson toJson() const;
  static base::Result<ModelDetails> fromJson(const OJson& j);
};

struct Tensor {
  std::string name;
  std::string type;
  std::vector<uint64_t> shape;

  OJson toJson() const;
  static base::Result<Tensor> fromJson(const OJson& j);
};

struct ShowResponse {
  std::string license;     // all strings here omitted when empty
  std::string modelfile;
  std::string parameters;
  std::string template_;   // "template"
  std::string system;
  std::string renderer;
  std::string parser;
  ModelDetails details;
  std::vector<Message> messages;  // omitted when empty
  std::string remoteModel;
  std::string remoteHost;
  Json modelInfo;      // "model_info", map; null when unset
  Json projectorInfo;  // "projector_info", map; omitted when empty
  std::vector<Tensor> tensors;                    // omitted when empty
  std::vector<model::Capability> capabilities;    // omitted when empty
  base::Time modifiedAt;
  std::string requires_;  // "requires", omitted when empty

  OJson toJson() const;
  static base::Result<ShowResponse> fromJson(const OJson& j);
};

struct ListModelResponse {
  std::string name;
  std::string model;
  std::string remoteModel;  // omitted when empty
  std::string remoteHost;   // omitted when empty
  base::Time modifiedAt;
  int64_t size = 0;  // bytes
  std::string digest;
  ModelDetails details;

  OJson toJson() const;
  static base::Result<ListModelResponse> fromJson(const OJson& j);
};

struct ListResponse {
  std::vector<ListModelResponse> models;

  OJson toJson() const;
  static base::Result<ListResponse> fromJson(const OJson& j);
};

struct PullRequest {
  std::string model;
  bool insecure = false;  // omitted when false
  std::string username;
  std::string password;
  std::optional<bool> stream;  // omitted when unset
  std::string name;

  OJson toJson() const;
  static base::Result<PullRequest> fromJson(const OJson& j);
};

// One line of the pull stream.
struct ProgressResponse {
  std::string status;
  std::string digest;   // omitted when empty
  int64_t total = 0;    // bytes, omitted when zero
  int64_t completed = 0;  // bytes, omitted when zero

  OJson toJson() const;
  static base::Result<ProgressResponse> fromJson(const OJson& j);
};

struct CloudStatus {
  bool disabled = false;
  std::string source;

  OJson toJson() const;
  static base::Result<CloudStatus> fromJson(const OJson& j);
};

struct StatusResponse {
  CloudStatus cloud;

  OJson toJson() const;
  static base::Result<StatusResponse> fromJson(const OJson& j);
};

// The signed-in user.
struct UserResponse {
  std::string id = "00000000-0000-0000-0000-000000000000";  // canonical UUID text
  std::string email;
  std::string name;
  std::string bio;        // omitted when empty
  std::string avatarURL;  // "avatarurl", omitted when empty
  std::string firstName;  // "firstname", omitted when empty
  std::string lastName;   // "lastname", omitted when empty

  OJson toJson() const;
  static base::Result<UserResponse> fromJson(const OJson& j);
};

}  // namespace velunor::api
