/*
 * Converts the API's requests, responses and their parts between structs and ordered JSON, and
 * prints timing figures. Each toJson assigns keys in output order, writing some fields always and
 * passing others to helpers that drop them when empty; each fromJson chains reads on a Reader that
 * fills a fresh value. ChatResponse spreads its metrics among its own keys, so both directions
 * take a second step for them. Its overload for an rvalue takes the long texts out of the JSON
 * before the usual reading and puts them into the result afterwards.
 */
#include "api/types.hpp"

#include <fmt/format.h>

#include <utility>

#include "api/json_codec.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::api {

using detail::encode;
using detail::putAnyOmitEmpty;
using detail::putMapOmitEmpty;
using detail::putOmitEmpty;
using detail::Reader;

namespace {

// Makes a reading step for Reader::with. The lambda holds out by reference and key as a view, so
// both must live until the chain has run; the callers pass a field of their local value and a
// literal.
auto bytesList(std::vector<std::string>& out, std::string_view key) {
  return [&out, key](const OJson& v) { return detail::decodeBytesList(v, out, key); };
}
// The same kind of step for a field that holds a JSON object with free keys, such as options; the
// same lifetimes apply.
auto object(Json& out, std::string_view key) {
  return [&out, key](const OJson& v) { return detail::decodeObject(v, out, key); };
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which canonicalUuid uses as its
// validity test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A UUID in any of its usual text forms (plain, braced, "urn:uuid:", 32 bare hex digits), as
// canonical lower-case 36-character text.
base::Result<std::string> canonicalUuid(std::string_view s) {
  // The prefix has 9 characters, so 9 + 36 = 45, and it matches in either case. With another
  // prefix the text stays whole and fails below with "invalid UUID length: 45".
  if (s.size() == 45 && base::equalFoldAscii(s.substr(0, 9), "urn:uuid:")) {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    // Drops the two braces, 38 - 2 = 36. Braces around 32 bare digits are not accepted, as that
    // text is 34 long.
    s = s.substr(1, 36);
  }
  std::string hex;
  if (s.size() == 36) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return base::fail("invalid UUID format");
    for (size_t i = 0; i < s.size(); ++i) {
      // Only the four dashes at their fixed places are dropped. One anywhere else stays in hex and
      // is refused by the digit check below.
      if (i != 8 && i != 13 && i != 18 && i != 23) hex.push_back(s[i]);
    }
  } else if (s.size() == 32) {
    // Both accepted lengths leave 32 characters here, since 36 - 4 = 32; whether they are hex
    // digits is still unchecked.
    hex = std::string(s);
  } else {
    return base::fail("invalid UUID length: " + std::to_string(s.size()));
  }
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hexValue(hex[i]) < 0) return base::fail("invalid UUID format");
    // i counts digits, not output characters. The dashes go in before digits 8, 12, 16 and 20 and
    // so land at positions 8, 13, 18 and 23 of the result.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(base::toLowerAscii(std::string_view(&hex[i], 1))[0]);
  }
  return out;
}

// Returns formatted text for a duration of any size, not a number of seconds.
std::string seconds(std::chrono::nanoseconds d) { return base::formatDuration(d); }

}  // namespace

// ---- Message

OJson Message::toJson() const {
  OJson o = OJson::object();
  // Role and content are written even when empty, so a message has both keys; the fields given to
  // putOmitEmpty and the images appear only when they hold something.
  o["role"] = role;
  o["content"] = content;
  putOmitEmpty(o, "thinking", thinking);
  if (!images.empty()) o["images"] = detail::encodeBytesList(images);
  putOmitEmpty(o, "tool_calls", toolCalls);
  putOmitEmpty(o, "tool_name", toolName);
  putOmitEmpty(o, "tool_call_id", toolCallID);
  return o;
}

base::Result<Message> Message::fromJson(const OJson& j) {
  Message m;
  auto r = Reader(j, "Message")
               .read("role", m.role)
               .read("content", m.content)
               .read("thinking", m.thinking)
               .with("images", bytesList(m.images, "images"))
               .read("tool_calls", m.toolCalls)
               .read("tool_name", m.toolName)
               .read("tool_call_id", m.toolCallID)
               .done(std::move(m));
  // Done on the result, because m has been moved from by now. "User" and "user" thus decode to the
  // same role, while toJson writes a role as it stands.
  if (r) r->role = base::toLowerUnicode(r->role);
  return r;
}

// ---- Metrics

void Metrics::Summary(std::FILE* out) const {
  // A figure that is zero or negative prints no line, so a response without metrics prints
  // nothing.
  if (totalDuration.count() > 0) fmt::print(out, "total duration:       {}\n", seconds(totalDuration));
  if (loadDuration.count() > 0) fmt::print(out, "load duration:        {}\n", seconds(loadDuration));
  if (promptEvalCount > 0) fmt::print(out, "prompt eval count:    {} token(s)\n", promptEvalCount);
  if (promptEvalDuration.count() > 0) {
    fmt::print(out, "prompt eval duration: {}\n", seconds(promptEvalDuration));
    // The count is in nanoseconds: 50 tokens in 2000000000 ns are 2 s and print as 25.00 tokens/s.
    // The check around this block also keeps the divisor above zero. A count of 0 with a positive
    // duration still prints a rate of 0.00.
    double secs = static_cast<double>(promptEvalDuration.count()) / 1e9;
    fmt::print(out, "prompt eval rate:     {:.2f} tokens/s\n", promptEvalCount / secs);
  }
  if (evalCount > 0) fmt::print(out, "eval count:           {} token(s)\n", evalCount);
  if (evalDuration.count() > 0) {
    fmt::print(out, "eval duration:        {}\n", seconds(evalDuration));
    double secs = static_cast<double>(evalDuration.count()) / 1e9;
    fmt::print(out, "eval rate:            {:.2f} tokens/s\n", evalCount / secs);
  }
}

// Adds to the caller's object instead of making one, which puts the metrics beside the keys
// already there, in this order after them.
void Metrics::addTo(OJson& o) const {
  putOmitEmpty(o, "total_duration", totalDuration);
  putOmitEmpty(o, "load_duration", loadDuration);
  putOmitEmpty(o, "prompt_eval_count", promptEvalCount);
  putOmitEmpty(o, "prompt_eval_duration", promptEvalDuration);
  putOmitEmpty(o, "eval_count", evalCount);
  putOmitEmpty(o, "eval_duration", evalDuration);
}

// Reads the keys addTo writes, from the same flat object. All fields are replaced together and
// only on success, so a key missing from j resets its field and an error changes nothing.
base::Result<void> Metrics::readFrom(const OJson& j) {
  Metrics m;
  auto r = Reader(j, "Metrics")
               .read("total_duration", m.totalDuration)
               .read("load_duration", m.loadDuration)
               .read("prompt_eval_count", m.promptEvalCount)
               .read("prompt_eval_duration", m.promptEvalDuration)
               .read("eval_count", m.evalCount)
               .read("eval_duration", m.evalDuration)
               .done(std::move(m));
  if (!r) return std::unexpected(r.error());
  *this = *r;
  return {};
}

// ---- ChatRequest

std::string ChatRequest::String() const { return tools.String(); }

OJson ChatRequest::toJson() const {
  OJson o = OJson::object();
  // The keys model, messages and options are written whatever they hold; the others depend on
  // their value.
  o["model"] = model;
  o["messages"] = encode(messages);
  putOmitEmpty(o, "stream", stream);
  if (!format.empty()) {
    // Text that is not JSON cannot be sent as a raw value; it is left out.
    if (auto raw = base::json::parseOrdered(format)) o["format"] = std::move(*raw);
  }
  putOmitEmpty(o, "keep_alive", keepAlive);
  if (!tools.empty()) o["tools"] = tools.toJson();
  // Converts from Json, which sorts its keys, so the options come out sorted and not in the order
  // they were read.
  o["options"] = OJson(options);
  putOmitEmpty(o, "think", think);
  putOmitEmpty(o, "truncate", truncate);
  putOmitEmpty(o, "shift", shift);
  putOmitEmpty(o, "_debug_render_only", debugRenderOnly);
  putOmitEmpty(o, "logprobs", logprobs);
  putOmitEmpty(o, "top_logprobs", topLogprobs);
  return o;
}

base::Result<ChatRequest> ChatRequest::fromJson(const OJson& j) {
  ChatRequest r;
  // The format is kept as raw JSON text and not as a value, which is why toJson has to parse it
  // again. Its lambda writes into r by reference and has run by the time done moves r out.
  return Reader(j, "ChatRequest")
      .read("model", r.model)
      .read("messages", r.messages)
      .read("stream", r.stream)
      .with("format", [&](const OJson& v) { return detail::decodeRaw(v, r.format); })
      .read("keep_alive", r.keepAlive)
      .read("tools", r.tools)
      .with("options", object(r.options, "options"))
      .read("think", r.think)
      .read("truncate", r.truncate)
      .read("shift", r.shift)
      .read("_debug_render_only", r.debugRenderOnly)
      .read("logprobs", r.logprobs)
      .read("top_logprobs", r.topLogprobs)
      .done(std::move(r));
}

// ---- DebugInfo, TokenLogprob, Logprob

OJson DebugInfo::toJson() const {
  OJson o = OJson::object();
  // Written even when empty, while the image count is dropped then.
  o["rendered_template"] = renderedTemplate;
  putOmitEmpty(o, "image_count", imageCount);
  return o;
}

base::Result<DebugInfo> DebugInfo::fromJson(const OJson& j) {
  DebugInfo d;
  return Reader(j, "DebugInfo")
      .read("rendered_template", d.renderedTemplate)
      .read("image_count", d.imageCount)
      .done(std::move(d));
}

OJson TokenLogprob::toJson() const {
  OJson o = OJson::object();
  o["token"] = token;
  o["logprob"] = logprob;
  putOmitEmpty(o, "bytes", bytes);
  return o;
}

base::Result<TokenLogprob> TokenLogprob::fromJson(const OJson& j) {
  TokenLogprob t;
  return Reader(j, "TokenLogprob")
      .read("token", t.token)
      .read("logprob", t.logprob)
      .read("bytes", t.bytes)
      .done(std::move(t));
}

OJson Logprob::toJson() const {
  // Starts from the object of the base type, so token, logprob and bytes come first and
  // top_logprobs is appended.
  OJson o = TokenLogprob::toJson();
  putOmitEmpty(o, "top_logprobs", topLogprobs);
  return o;
}

base::Result<Logprob> Logprob::fromJson(const OJson& j) {
  Logprob l;
  // Reading does not reuse TokenLogprob::fromJson but names its three keys again. A key added
  // there must be added here too, or it is written and not read back.
  return Reader(j, "Logprob")
      .read("token", l.token)
      .read("logprob", l.logprob)
      .read("bytes", l.bytes)
      .read("top_logprobs", l.topLogprobs)
      .done(std::move(l));
}

// ---- ChatResponse

OJson ChatResponse::toJson() const {
  OJson o = OJson::object();
  o["model"] = model;
  putOmitEmpty(o, "remote_model", remoteModel);
  putOmitEmpty(o, "remote_host", remoteHost);
  // The time, the message and the done flag are written in every response, also in a partial one
  // of a stream where done is false.
  o["created_at"] = encode(createdAt);
  o["message"] = message.toJson();
  o["done"] = done;
  putOmitEmpty(o, "done_reason", doneReason);
  putOmitEmpty(o, "_debug_info", debugInfo);
  putOmitEmpty(o, "logprobs", logprobs);
  // The metrics go in last, as keys of the response itself and not as a nested object.
  addTo(o);
  return o;
}

base::Result<ChatResponse> ChatResponse::fromJson(const OJson& j) {
  ChatResponse r;
  // This first pass passes over the metric keys, as a Reader ignores keys it is not asked for. The
  // fields end up in res, and r is moved from after the chain.
  auto res = Reader(j, "ChatResponse")
                 .read("model", r.model)
                 .read("remote_model", r.remoteModel)
                 .read("remote_host", r.remoteHost)
                 .read("created_at", r.createdAt)
                 .read("message", r.message)
                 .read("done", r.done)
                 .read("done_reason", r.doneReason)
                 .read("_debug_info", r.debugInfo)
                 .read("logprobs", r.logprobs)
                 .done(std::move(r));
  if (!res) return res;
  // The second pass reads the metrics from the same object, so a wrong type there fails the whole
  // response.
  if (auto m = res->readFrom(j); !m) return std::unexpected(m.error());
  return res;
}

// Gives what the const overload gives but spares a copy of the two texts. It uses up j: the texts
// are gone from it afterwards, also when decoding fails.
base::Result<ChatResponse> ChatResponse::fromJson(OJson&& j) {
  // A streamed line is mostly its text: it is taken from the very members the reading below finds,
  // which then read as empty strings.
  std::string content, thinking;
  // A message that is missing or no object is left alone, so the usual reading deals with it and
  // reports any error.
  if (OJson* m = base::json::find(j, "message"); m && m->is_object()) {
    // The swap leaves an empty string in the member, which still has the right type for the
    // reading below. A value that is no string is not touched and is judged there.
    if (OJson* v = base::json::find(*m, "content"); v && v->is_string()) content.swap(v->get_ref<std::string&>());
    if (OJson* v = base::json::find(*m, "thinking"); v && v->is_string()) thinking.swap(v->get_ref<std::string&>());
  }
  // The const overload does all the checking; the texts taken out were already known to be
  // strings.
  auto r = fromJson(std::as_const(j));
  if (r) {
    // Put back only on success. Where nothing was taken, the local string is empty, like the field
    // of a fresh message.
    r->message.content = std::move(content);
    r->message.thinking = std::move(thinking);
  }
  return r;
}

// ---- ShowRequest, ModelDetails, Tensor, ShowResponse

OJson ShowRequest::toJson() const {
  OJson o = OJson::object();
  // No key is dropped here: empty strings, a false verbose and the options are all written.
  o["model"] = model;
  o["system"] = system;
  // The member has a trailing underscore because template is a C++ keyword; the JSON key has none.
  o["template"] = template_;
  o["verbose"] = verbose;
  o["options"] = OJson(options);
  o["name"] = name;
  return o;
}

base::Result<ShowRequest> ShowRequest::fromJson(const OJson& j) {
  ShowRequest r;
  return Reader(j, "ShowRequest")
      .read("model", r.model)
      .read("system", r.system)
      .read("template", r.template_)
      .read("verbose", r.verbose)
      .with("options", object(r.options, "options"))
      .read("name", r.name)
      .done(std::move(r));
}

OJson ModelDetails::toJson() const {
  OJson o = OJson::object();
  // All six keys are written, also when their values are empty, so readers find the same shape for
  // each model.
  o["parent_model"] = parentModel;
  o["format"] = format;
  o["family"] = family;
  o["families"] = encode(families);
  o["parameter_size"] = parameterSize;
  o["quantization_level"] = quantizationLevel;
  return o;
}

base::Result<ModelDetails> ModelDetails::fromJson(const OJson& j) {
  ModelDetails d;
  return Reader(j, "ModelDetails")
      .read("parent_model", d.parentModel)
      .read("format", d.format)
      .read("family", d.family)
      .read("families", d.families)
      .read("parameter_size", d.parameterSize)
      .read("quantization_level", d.quantizationLevel)
      .done(std::move(d));
}

OJson Tensor::toJson() const {
  OJson o = OJson::object();
  o["name"] = name;
  o["type"] = type;
  o["shape"] = encode(shape);
  return o;
}

base::Result<Tensor> Tensor::fromJson(const OJson& j) {
  Tensor t;
  return Reader(j, "Tensor").read("name", t.name).read("type", t.type).read("shape", t.shape).done(std::move(t));
}

OJson ShowResponse::toJson() const {
  OJson o = OJson::object();
  putOmitEmpty(o, "license", license);
  putOmitEmpty(o, "modelfile", modelfile);
  putOmitEmpty(o, "parameters", parameters);
  putOmitEmpty(o, "template", template_);
  putOmitEmpty(o, "system", system);
  putOmitEmpty(o, "renderer", renderer);
  putOmitEmpty(o, "parser", parser);
  // The keys details, model_info and modified_at are the fixed part of the answer; the rest drop
  // out when empty.
  o["details"] = details.toJson();
  putOmitEmpty(o, "messages", messages);
  putOmitEmpty(o, "remote_model", remoteModel);
  putOmitEmpty(o, "remote_host", remoteHost);
  // An empty model_info keeps its key, whereas projector_info in the next step is left out when
  // empty.
  o["model_info"] = OJson(modelInfo);
  putMapOmitEmpty(o, "projector_info", projectorInfo);
  putOmitEmpty(o, "tensors", tensors);
  putOmitEmpty(o, "capabilities", capabilities);
  o["modified_at"] = encode(modifiedAt);
  putOmitEmpty(o, "requires", requires_);
  return o;
}

base::Result<ShowResponse> ShowResponse::fromJson(const OJson& j) {
  ShowResponse r;
  // The two info fields go through object() because their keys are free; they are kept as generic
  // JSON and not read into named fields.
  return Reader(j, "ShowResponse")
      .read("license", r.license)
      .read("modelfile", r.modelfile)
      .read("parameters", r.parameters)
      .read("template", r.template_)
      .read("system", r.system)
      .read("renderer", r.renderer)
      .read("parser", r.parser)
      .read("details", r.details)
      .read("messages", r.messages)
      .read("remote_model", r.remoteModel)
      .read("remote_host", r.remoteHost)
      .with("model_info", object(r.modelInfo, "model_info"))
      .with("projector_info", object(r.projectorInfo, "projector_info"))
      .read("tensors", r.tensors)
      .read("capabilities", r.capabilities)
      .read("modified_at", r.modifiedAt)
      .read("requires", r.requires_)
      .done(std::move(r));
}

// ---- ListModelResponse, ListResponse

OJson ListModelResponse::toJson() const {
  OJson o = OJson::object();
  // Both name and model are written, each from its own field; only the two remote keys can be
  // missing.
  o["name"] = name;
  o["model"] = model;
  putOmitEmpty(o, "remote_model", remoteModel);
  putOmitEmpty(o, "remote_host", remoteHost);
  o["modified_at"] = encode(modifiedAt);
  o["size"] = size;
  o["digest"] = digest;
  o["details"] = details.toJson();
  return o;
}

base::Result<ListModelResponse> ListModelResponse::fromJson(const OJson& j) {
  ListModelResponse m;
  return Reader(j, "ListModelResponse")
      .read("name", m.name)
      .read("model", m.model)
      .read("remote_model", m.remoteModel)
      .read("remote_host", m.remoteHost)
      .read("modified_at", m.modifiedAt)
      .read("size", m.size)
      .read("digest", m.digest)
      .read("details", m.details)
      .done(std::move(m));
}

OJson ListResponse::toJson() const {
  OJson o = OJson::object();
  // The key is written for an empty list too.
  o["models"] = encode(models);
  return o;
}

base::Result<ListResponse> ListResponse::fromJson(const OJson& j) {
  ListResponse l;
  return Reader(j, "ListResponse").read("models", l.models).done(std::move(l));
}

// ---- PullRequest, ProgressResponse

OJson PullRequest::toJson() const {
  OJson o = OJson::object();
  // The model and name keys are independent: neither is filled from the other, in writing or in
  // reading.
  o["model"] = model;
  putOmitEmpty(o, "insecure", insecure);
  // Both credentials are written as they stand, and with empty values when unset, so the JSON of
  // this request holds the password in plain text.
  o["username"] = username;
  o["password"] = password;
  putOmitEmpty(o, "stream", stream);
  o["name"] = name;
  return o;
}

base::Result<PullRequest> PullRequest::fromJson(const OJson& j) {
  PullRequest p;
  return Reader(j, "PullRequest")
      .read("model", p.model)
      .read("insecure", p.insecure)
      .read("username", p.username)
      .read("password", p.password)
      .read("stream", p.stream)
      .read("name", p.name)
      .done(std::move(p));
}

OJson ProgressResponse::toJson() const {
  OJson o = OJson::object();
  o["status"] = status;
  putOmitEmpty(o, "digest", digest);
  // Total and completed drop out when empty, so a status line without progress figures carries
  // just its status, and a reader keeps the defaults for them.
  putOmitEmpty(o, "total", total);
  putOmitEmpty(o, "completed", completed);
  return o;
}

base::Result<ProgressResponse> ProgressResponse::fromJson(const OJson& j) {
  ProgressResponse p;
  return Reader(j, "ProgressResponse")
      .read("status", p.status)
      .read("digest", p.digest)
      .read("total", p.total)
      .read("completed", p.completed)
      .done(std::move(p));
}

// ---- CloudStatus, StatusResponse, UserResponse

OJson CloudStatus::toJson() const {
  OJson o = OJson::object();
  // Written when false as well, so the state is explicit and need not be inferred from a missing
  // key.
  o["disabled"] = disabled;
  o["source"] = source;
  return o;
}

base::Result<CloudStatus> CloudStatus::fromJson(const OJson& j) {
  CloudStatus c;
  return Reader(j, "CloudStatus").read("disabled", c.disabled).read("source", c.source).done(std::move(c));
}

OJson StatusResponse::toJson() const {
  // The cloud state sits one level down, under its own key, which leaves room beside it in the
  // object.
  OJson o = OJson::object();
  o["cloud"] = cloud.toJson();
  return o;
}

base::Result<StatusResponse> StatusResponse::fromJson(const OJson& j) {
  StatusResponse s;
  return Reader(j, "StatusResponse").read("cloud", s.cloud).done(std::move(s));
}

OJson UserResponse::toJson() const {
  OJson o = OJson::object();
  // Written as stored, without going through canonicalUuid; the canonical form comes from reading.
  o["id"] = id;
  o["email"] = email;
  o["name"] = name;
  putOmitEmpty(o, "bio", bio);
  putOmitEmpty(o, "avatarurl", avatarURL);
  putOmitEmpty(o, "firstname", firstName);
  putOmitEmpty(o, "lastname", lastName);
  return o;
}

base::Result<UserResponse> UserResponse::fromJson(const OJson& j) {
  UserResponse u;
  auto uuid = [&](const OJson& v) -> base::Result<void> {
    // Null is no error and leaves the id at its default, as a missing key does.
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(detail::mismatch(v, "id", "uuid"));
    auto id = canonicalUuid(v.get_ref<const std::string&>());
    if (!id) return std::unexpected(id.error());
    // Stores the canonical text, so the same id in upper case, in braces or without dashes
    // compares equal after decoding.
    u.id = std::move(*id);
    return {};
  };
  // The uuid step writes into u by reference and runs within the chain, before done moves u out.
  return Reader(j, "UserResponse")
      .with("id", uuid)
      .read("email", u.email)
      .read("name", u.name)
      .read("bio", u.bio)
      .read("avatarurl", u.avatarURL)
      .read("firstname", u.firstName)
      .read("lastname", u.lastName)
      .done(std::move(u));
}

}  // namespace velunor::api
