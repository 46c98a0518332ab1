/*
 * Turns a stored chat, the settings and the enabled tools into the request sent to the model.
 * Stored messages become API messages, with attachments saved to disk and inlined or mentioned;
 * then tools are chosen in rank order under a token cap, the system texts are made for the chosen
 * tools and shortened, and older history is trimmed to what remains. When only the newest part of
 * a chat is loaded, the build reports whether it needs more, and a loop loads and rebuilds until
 * it does not. Converted shared schemas are cached for the process, attachments and tool texts in
 * objects that callers can reuse.
 */
#include "app/ui/chat/request_assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/chat/attachment_text.hpp"
#include "app/ui/chat/automation_messages.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/chat/goal_mode.hpp"
#include "app/ui/chat/helper_messages.hpp"
#include "app/ui/chat/learning_messages.hpp"
#include "app/ui/chat/mempalace.hpp"
#include "app/ui/chat/plugin_messages.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/logger.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

namespace {

using OJson = nlohmann::ordered_json;

// The limit is inclusive: a text file estimated at exactly 1800 tokens is still put into the
// message, and a larger one is only mentioned with its name and, if saved, its path.
constexpr int64_t kInlineAttachmentTokens = 1800;

const std::string kSpecialistDomainsMessage =
    "Always-on Velunor built-in specialist tool domains available without plugin toggles: Playwright Browser "
    "Automation, Playwright Interactive, Screenshot Capture, Frontend Skill, Jupyter Notebook, DOCX Workflows, Security "
    "Threat Model, Security Ownership Map, Security Best Practices, GitHub Fix CI, PDF Workflows, Speech Studio, CLI "
    "Creator, Transcribe Audio, WinUI App, and Game Engine Builder.\n"
    "Use those domains proactively when the task matches them, even though they are not shown on the Plugins page.\n"
    "Treat them as built-in workflows and guidance layers for browser automation and UI QA, notebook creation and "
    "analysis, DOCX editing and generation, frontend polish, security review and threat models, CI triage, PDF-heavy "
    "work, speech and transcription, CLI scaffolding and Windows app development.";

const std::string kMCPOffMessage =
    "Velunor MCP integrations are disabled for this user.\n"
    "Do not claim access to connector-style external integrations or MCP servers in this chat.\n"
    "Use only the built-in local, web, OCR, preview, and automation tools that are explicitly available.";

// The last element of the name (either separator), trimmed, without control characters or ":";
// "" when nothing usable is left ("." and ".." included).
std::string safeBaseName(std::string_view filename) {
  // Both separators count on every platform, so "a\b/c:d.txt" gives "c:d.txt" here and "cd.txt"
  // once the colon is removed.
  size_t slash = filename.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  std::string out;
  for (size_t i = 0; i < last.size();) {
    auto [r, n] = base::decodeRune(last, i);
    // Covers the control characters below space, DEL, and the second control block from U+0080 to
    // U+009F.
    const bool control = r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0);
    if (!control && r != ':') out.append(last.substr(i, n));
    i += n;
  }
  out = base::trim(out);
  // Tested after the removal and the trim, because those can produce the name: ".:." becomes ".."
  // only once its colon is gone.
  if (out == "." || out == "..") return {};
  return out;
}

// Opens (making it when missing) each element below `dir` as a real folder: a link, a file or
// anything else in the way is refused, so nothing planted in a workspace can redirect the write.
base::Result<platform::Fd> openRealFolders(int dir, const std::vector<std::string>& elements, const std::string& shownBase) {
  // Owns the folder reached so far, while `at` is just its number for the next step. The caller's
  // `dir` is borrowed and stays open.
  platform::Fd cur;
  int at = dir;
  std::string shown = shownBase;
  for (const auto& e : elements) {
    shown = base::path::join(shown, e);
    auto fd = platform::openFolderAt(at, e);
    if (!fd && fd.error() == ENOENT) {
      // EEXIST is accepted because something else may have made the folder since the failed open.
      // The second open then decides whether what is there is a real folder.
      if (auto made = platform::makeDirAt(at, e, 0755); !made && made.error() != EEXIST)
        return base::fail(base::errnoError("mkdir", shown, made.error()));
      fd = platform::openFolderAt(at, e);
    }
    if (!fd) {
      int err = fd.error();
      if (err == ELOOP || err == ENOTDIR)
        return base::fail("attachment folder " + base::quote(shown) + " is not a real folder", base::ErrorKind::PermissionDenied);
      return base::fail(base::errnoError("open", shown, err));
    }
    // The parent is replaced only after the child has been opened through it; `at` has to be
    // refreshed right after, as the old number no longer belongs to an open folder.
    cur = std::move(*fd);
    at = cur.get();
  }
  return cur;
}

// A stored tool call as the runner record, or nullopt when its arguments are no JSON object.
std::optional<api::ToolCall> apiToolCall(const StructuredLogger& log, const store::ToolCall& tc) {
  api::ToolCall call;
  call.id = tc.ID;
  call.function.index = 0;
  call.function.name = tc.Function.Name;
  // The caller leaves out a call that fails here, so one bad record does not stop the whole
  // request from being built.
  if (auto parsed = call.function.arguments.UnmarshalJSON(tc.Function.Arguments); !parsed) {
    log.error("failed to parse tool call arguments",
                  {{"error", parsed.error()}, {"function_name", tc.Function.Name}, {"arguments", tc.Function.Arguments}});
    return std::nullopt;
  }
  return call;
}

// A tool's catalogue group as the order of offers; a name the catalogue does not know goes last.
int groupOrder(std::string_view name) {
  const auto* entry = tools::toolCatalogue().resolve(name);
  return entry ? static_cast<int>(entry->Group) : 1000;
}

// The model's form of a schema (type, each property's type and description, required), with the
// number of characters of its JSON text.
struct convertedSchema {
  api::ToolFunctionParameters params;
  size_t runes = 0;
};

api::ToolFunctionParameters convertParameters(const OJson* schema) {
  auto str = [](const OJson& obj, const char* key) -> std::string {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  api::ToolFunctionParameters params;
  params.type = "object";
  params.properties = api::ToolPropertiesMap::New();
  // A tool without a usable schema still gets a valid one: type "object" with no properties.
  if (!schema || !schema->is_object()) return params;
  if (auto t = schema->find("type"); t != schema->end() && t->is_string()) params.type = t->get<std::string>();
  if (auto props = schema->find("properties"); props != schema->end() && props->is_object()) {
    for (const auto& [key, value] : props->items()) {
      if (!value.is_object()) continue;
      api::ToolProperty p;
      auto t = value.find("type");
      // Only a plain string type is carried over. A missing type, or a list such as
      // ["string","null"], becomes "string".
      p.type = api::PropertyType{t != value.end() && t->is_string() ? t->get<std::string>() : std::string("string")};
      p.description = str(value, "description");
      params.properties->Set(key, std::move(p));
    }
  }
  if (auto req = schema->find("required"); req != schema->end() && req->is_array()) {
    for (const auto& v : *req) params.required.push_back(v.is_string() ? v.get<std::string>() : std::string());
  }
  return params;
}

std::shared_ptr<const convertedSchema> convert(const OJson* schema) {
  auto out = std::make_shared<convertedSchema>();
  out->params = convertParameters(schema);
  out->runes = base::runeCount(out->params.String());
  return out;
}

// A shared schema's conversion, made once for the process. Shared schemas live as long as the
// process, so the cache holds at most one entry per catalogue tool.
std::shared_ptr<const convertedSchema> convertShared(const std::shared_ptr<const OJson>& schema) {
  static std::shared_mutex mu;
  // The key is the schema's address. The entry also holds the schema's shared pointer, so that
  // address cannot be freed and reused by another schema while the entry exists.
  static std::unordered_map<const OJson*, std::pair<std::shared_ptr<const OJson>, std::shared_ptr<const convertedSchema>>> cache;
  {
    std::shared_lock lock(mu);
    if (auto it = cache.find(schema.get()); it != cache.end()) return it->second.second;
  }
  // Converted outside the lock, so two threads may both do it for the same schema. try_emplace
  // then keeps the first result and both callers get that one.
  auto made = convert(schema.get());
  std::unique_lock lock(mu);
  return cache.try_emplace(schema.get(), schema, std::move(made)).first->second.second;
}

// The characters of a text as base::json writes it as a string, quotes included, counted
// without writing it: an escape of two characters for the short forms, six for \uXXXX.
size_t jsonStringRunes(std::string_view text) {
  // Starts at 2 for the quotes. The text a"< counts 2 + 1 + 2 + 6 = 11.
  size_t n = 2;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
        n += 2;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        n += 6;
      } else {
        n += 1;
      }
      ++i;
      continue;
    }
    auto [r, len] = base::decodeRune(text, i);
    // An invalid byte decodes to U+FFFD with length 1 and is counted as an escape. A real U+FFFD
    // in the text is three bytes long and counts as one character, so the length has to be checked
    // too.
    n += (r == 0xFFFD && len == 1) || r == 0x2028 || r == 0x2029 ? 6 : 1;
    i += len;
  }
  return n;
}

// The definition's JSON text is a fixed frame around its name, its description (left out when
// empty) and its parameters, so its size is the sum of theirs: nothing is written out whole.
int64_t definitionTokens(std::string_view name, std::string_view description, size_t paramRunes) {
  struct frame {
    size_t withDescription = 0, withoutDescription = 0;
  };
  // Measured once per process by writing a nearly empty tool and subtracting its parameters and
  // strings. What is left is the fixed text around them, with and without the description field.
  static const frame f = [] {
    api::Tool t;
    t.type = "function";
    const size_t params = base::runeCount(t.function.parameters.String());
    frame out;
    out.withoutDescription = base::runeCount(t.String()) - params - jsonStringRunes("");
    t.function.description = "d";
    out.withDescription = base::runeCount(t.String()) - params - jsonStringRunes("") - jsonStringRunes("d");
    return out;
  }();
  size_t runes = jsonStringRunes(name) + paramRunes;
  runes += description.empty() ? f.withoutDescription : f.withDescription + jsonStringRunes(description);
  // Four characters count as one token, rounded up: 401 characters give 404 / 4 = 101.
  return std::max<int64_t>(1, (static_cast<int64_t>(runes) + 3) / 4);
}

OfferedTools::Offer offerOf(std::string name, std::string description, std::shared_ptr<const convertedSchema> schema,
                            int group) {
  OfferedTools::Offer o;
  // Must come before the moves below, which empty the name and the description.
  o.Tokens = definitionTokens(name, description, schema->runes);
  o.Name = std::move(name);
  o.Description = std::move(description);
  o.Group = group;
  // Points at the parameters inside the converted schema but shares ownership of the whole object,
  // so offers made from a cached schema share one copy.
  o.Parameters = std::shared_ptr<const api::ToolFunctionParameters>(schema, &schema->params);
  return o;
}

}  // namespace

// Runs `make` only for a file not seen before by this cache. Name, size and content hash form the
// key, so the same name with new content is a new entry. The result is kept even when saving
// failed, in which case its path stays empty.
const AttachmentCache::Entry& AttachmentCache::get(const std::string& filename, const std::string& data,
                                                   const std::function<Entry()>& make) {
  std::string key = filename + '\0' + std::to_string(data.size()) + '\0' + base::crypto::sha256Hex(data);
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(std::move(key), make()).first;
  return it->second;
}

// Goes by the extension alone; the file's bytes are not looked at.
bool isImageAttachment(std::string_view filename) {
  const std::string lower = base::toLowerUnicode(filename);
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".webp"})
    if (base::endsWith(lower, ext)) return true;
  return false;
}

// Saves an attachment where the file tools can read it and returns its path. An unusable name or
// empty data gives an empty path, not an error, and the caller then adds no note about a local
// file.
base::Result<std::string> materializeAttachmentForTools(std::string_view workingDir, std::string_view filename,
                                                        std::string_view data) {
  const std::string name = safeBaseName(filename);
  if (name.empty() || data.empty()) return std::string();
  std::string root(workingDir);
  std::vector<std::string> elements = {".velunor", "uploads"};
  // Without a working directory the file goes to a visible folder in the user's home, not to
  // .velunor/uploads.
  if (root.empty()) {
    auto home = platform::homeDir();
    if (!home || base::isBlank(*home)) return base::fail("find the home folder for attachments", base::ErrorKind::NotFound);
    root = *home;
    elements = {"Velunor Attachments"};
  }
  if (auto made = platform::makeDirs(root, 0755); !made) return std::unexpected(made.error());
  // The working directory's own links are the user's choice; below it every element must be real.
  auto top = platform::openFolder(root);
  if (!top) return base::fail(base::errnoError("open", root, top.error()));
  auto folder = openRealFolders(top->get(), elements, root);
  if (!folder) return std::unexpected(folder.error());
  std::string path = root;
  for (const auto& e : elements) path = base::path::join(path, e);
  path = base::path::join(path, name);
  // The write goes through the opened folder, not through the path text. Writing by path would
  // look the folders up again and undo the check that they are real.
  if (auto written = platform::writeFileAt(folder->get(), name, data, 0644, path); !written)
    return std::unexpected(written.error());
  if (auto absolute = base::path::abs(path)) return *absolute;
  return path;
}

// Joins a tool's summary with its stored JSON result, leaving the result out when it is blank,
// null or already in the summary, and cutting it at kToolResultForModelBytes.
std::string toolMessageForModel(const std::string& summary, const std::string& resultJSON) {
  if (base::isBlank(resultJSON) || resultJSON == "null" || summary.find(resultJSON) != std::string::npos) return summary;
  // A summary that is one of the result's texts (a file's content) already carries it. Looked for
  // in the stored text, written as the store wrote it, so a large result is not parsed every pass.
  if (!summary.empty()) {
    const std::string quoted = base::json::writeString(summary);
    // With summary hi, the result {"content":"hi"} contains :"hi", so the summary is returned
    // alone. The search relies on the stored form having no space after the colon.
    if (resultJSON == quoted || resultJSON.find(":" + quoted) != std::string::npos) return summary;
  }
  // Only what the model reads is re-written, without the stored form's escapes of <, > and &,
  // which only cost it tokens.
  std::string_view kept = resultJSON.size() > kToolResultForModelBytes
                              ? base::utf8Prefix(resultJSON, kToolResultForModelBytes)
                              : std::string_view(resultJSON);
  std::string result(kept);
  // A complete result is parsed and written again; if it does not parse, the stored text is used.
  // Cut JSON cannot be parsed, so in that case the three escapes are replaced as plain text.
  if (kept.size() == resultJSON.size()) {
    if (auto parsed = base::json::parseOrdered(resultJSON))
      result = parsed->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    for (auto [escape, plain] : {std::pair{"\\u003c", "<"}, std::pair{"\\u003e", ">"}, std::pair{"\\u0026", "&"}})
      result = base::replaceAll(result, escape, plain);
  }
  std::string out = summary;
  if (!out.empty()) out += "\n\nResult:\n";
  // Both sizes are checked: rewriting can also lengthen a text, as the replace handler writes
  // U+FFFD for invalid bytes. The cut below then applies, and its note gives the stored size.
  if (kept.size() == resultJSON.size() && result.size() <= kToolResultForModelBytes) return out + result;
  out += base::utf8Prefix(result, kToolResultForModelBytes);
  out += fmt::format("\n[result cut at {} of {} bytes]", kToolResultForModelBytes, resultJSON.size());
  return out;
}

// The bool tells whether the stored message holds anything worth sending. buildChatRequest may
// still keep an empty tool message that answers a call.
std::pair<api::Message, bool> chatMessageToAPIMessage(std::string_view workingDir, const StructuredLogger& log,
                                                      const store::Message& msg, AttachmentCache* attachments) {
  api::Message out;
  out.role = msg.Role;
  out.content = msg.Content;
  out.thinking = msg.Thinking;
  if (msg.Role == kNoticeRole) return {std::move(out), false};
  const bool included = !msg.Content.empty() || !msg.Thinking.empty() || !msg.ToolCalls.empty() || !msg.Attachments.empty();
  if (msg.Role == "user") {
    // Without a cache from the caller, this one lasts for a single message, so each later build
    // saves and converts the same files again.
    AttachmentCache local;
    AttachmentCache& cache = attachments ? *attachments : local;
    std::vector<std::string> notes;
    for (const auto& file : msg.Attachments) {
      const bool image = isImageAttachment(file.Filename);
      const auto& entry = cache.get(file.Filename, file.Data, [&] {
        AttachmentCache::Entry e;
        if (auto saved = materializeAttachmentForTools(workingDir, file.Filename, file.Data)) {
          e.path = *saved;
        } else {
          log.warn("failed to save attachment for tools", {{"error", saved.error()}, {"filename", file.Filename}});
        }
        // An image goes to the model as raw data in `images`, so no text is extracted and the
        // entry's text stays empty.
        if (!image) e.text = convertBytesToText(file.Data, file.Filename);
        return e;
      });
      if (!entry.path.empty()) notes.push_back(file.Filename + " is also available as a local file at " + entry.path + ".");
      if (image) {
        out.images.push_back(file.Data);
        notes.push_back("Image attachment available: " + file.Filename +
                        ". Use it as a visual reference or as a source asset in generated work.");
      } else if (estimateVelunorTokens({entry.text}) <= kInlineAttachmentTokens) {
        out.content += "\n--- File: " + file.Filename + " ---\n" + entry.text + "\n--- End of " + file.Filename + " ---";
      } else {
        notes.push_back("Large text attachment available locally: " + file.Filename +
                        ". Use the file tools to read only the relevant sections instead of loading the full document "
                        "into chat context.");
      }
    }
    if (!notes.empty()) out.content += "\n\nAttached files available for this request:\n- " + base::join(notes, "\n- ");
  } else if (msg.Role == "assistant") {
    // Calls whose arguments do not parse are left out, so the message can end up with fewer calls
    // than were stored.
    for (const auto& tc : msg.ToolCalls)
      if (auto call = apiToolCall(log, tc)) out.toolCalls.push_back(std::move(*call));
  } else if (msg.Role == "tool") {
    out.toolName = msg.ToolName;
    out.toolCallID = msg.ToolCallID;
    out.content = toolMessageForModel(msg.Content, msg.ToolResult.value_or(""));
  } else if (msg.Role != "system") {
    // An unknown role is only logged; the message is still returned under that role.
    log.debug("unknown message role", {{"role", msg.Role}});
  }
  return {std::move(out), included};
}

// A value that is no object, or lacks a field, gives empty strings and an empty object schema
// instead of an error.
api::Tool convertToTarnikTool(const OJson& available) {
  api::Tool tool;
  tool.type = "function";
  auto str = [&](const char* key) -> std::string {
    if (!available.is_object()) return {};
    auto it = available.find(key);
    return it != available.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  tool.function.name = str("name");
  tool.function.description = str("description");
  const OJson* schema = nullptr;
  if (available.is_object())
    if (auto it = available.find("schema"); it != available.end() && it->is_object()) schema = &*it;
  tool.function.parameters = convertParameters(schema);
  return tool;
}

api::Tool OfferedTools::Offer::definition() const {
  api::Tool t;
  t.type = "function";
  t.function.name = Name;
  t.function.description = Description;
  if (Parameters) t.function.parameters = *Parameters;
  return t;
}

OfferedTools OfferedTools::fromRegistry(const tools::Registry& registry) {
  auto listings = registry.Listings();
  // In group order, each group in the registry's order.
  std::vector<std::pair<int, size_t>> order;
  order.reserve(listings.size());
  for (size_t i = 0; i < listings.size(); ++i) order.emplace_back(groupOrder(listings[i].Name), i);
  // The sort is stable, so tools of one group keep the registry's order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OfferedTools out;
  out.offers_.reserve(listings.size());
  for (auto [group, i] : order) {
    auto& l = listings[i];
    // Only shared schemas go through the process-wide cache. Others are converted for this list
    // alone, since the cache would keep them alive for good.
    auto schema = l.SharedSchema ? convertShared(l.Schema) : convert(l.Schema.get());
    // Moves the strings out of the listing, which works because each index occurs once in `order`.
    out.offers_.push_back(offerOf(std::move(l.Name), std::move(l.Description), std::move(schema), group));
  }
  return out;
}

OfferedTools OfferedTools::fromAvailable(const OJson& available) {
  OfferedTools out;
  if (!available.is_array()) return out;
  for (const auto& t : available) {
    auto tool = convertToTarnikTool(t);
    Offer o;
    // Estimated while the tool is still whole; the lines below move its parts into the offer.
    o.Tokens = estimatedToolTokens(tool);
    o.Group = groupOrder(tool.function.name);
    o.Name = std::move(tool.function.name);
    o.Description = std::move(tool.function.description);
    o.Parameters = std::make_shared<const api::ToolFunctionParameters>(std::move(tool.function.parameters));
    out.offers_.push_back(std::move(o));
  }
  std::stable_sort(out.offers_.begin(), out.offers_.end(), [](const Offer& a, const Offer& b) { return a.Group < b.Group; });
  return out;
}

// Returns the automation text and the local access text for a set of tools, remembering each pair
// made. A build asks for them once with all tools and once with the chosen ones, and later builds
// on the same list can reuse them.
std::pair<std::string, std::string> OfferedTools::toolTexts(const std::vector<size_t>& chosen,
                                                            std::string_view automationMode, const AutomationContext* c,
                                                            const LocalAccessConfig& access) const {
  // Together with the chosen indices this is the key for a remembered pair. A new value that
  // either text depends on has to be added here, or an old text would be returned for it.
  std::string inputs = fmt::format("{}\n{}\n{}\n{}\n", automationMode, access.WorkMode, access.AccessMode, access.WorkingDir);
  if (c)
    inputs += fmt::format("{} {} {} {} {} {} {} {} {} {}", c->ScreenWidth, c->ScreenHeight, c->VirtualLeft, c->VirtualTop,
                          c->VirtualWidth, c->VirtualHeight, c->CursorX, c->CursorY, c->ScreenshotWidth, c->ScreenshotHeight);
  // Held while the texts are made as well, so two threads do not make the same pair twice.
  std::lock_guard lock(texts_->mu);
  for (const auto& t : texts_->made)
    if (t.chosen == chosen && t.inputs == inputs) return t.texts;
  const OJson list = names(chosen);
  madeTexts made{chosen, std::move(inputs),
                 {automationSystemMessage(automationMode, c, list), localAccessSystemMessage(access, list)}};
  texts_->made.push_back(std::move(made));
  return texts_->made.back().texts;
}

OJson OfferedTools::names(const std::vector<size_t>& chosen) const {
  OJson out = OJson::array();
  for (size_t i : chosen)
    if (i < offers_.size()) out.push_back({{"name", offers_[i].Name}});
  return out;
}

std::vector<size_t> OfferedTools::all() const {
  std::vector<size_t> out(offers_.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

// Indices into this list do not apply to the ranked one. The result therefore starts with no
// remembered texts of its own, as those are keyed by index.
OfferedTools OfferedTools::ranked(const ToolRankInput& in) const {
  std::vector<RankedTool> list;
  list.reserve(offers_.size());
  for (const auto& o : offers_) list.push_back({o.Name, o.Description});
  OfferedTools out;
  out.offers_.reserve(offers_.size());
  for (size_t i : rankTools(list, in)) out.offers_.push_back(offers_[i]);
  return out;
}

// Gives the tools what the system texts and a quarter of the room for history leave, but at least
// half and at most three quarters of the room. With room 8000 and system texts of 1000, 8000 -
// 1000 - 2000 = 5000 lies within 4000 to 6000 and stands; system texts of 3000 would leave 3000,
// which is raised to 4000.
int64_t toolTokenCap(int64_t room, int64_t systemTokens, bool remote) {
  // Needed for the clamp as well: with a negative room the lower bound would exceed the upper one,
  // which std::clamp does not allow.
  if (room <= 0) return 0;
  int64_t cap = std::clamp(room - systemTokens - room / 4, room / 2, room * 3 / 4);
  return remote ? std::min(cap, kRemoteToolTokens) : cap;
}

namespace {

// 32768 as "32,768".
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: in "32768" that is at i = 2.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Tells the user why some tools were left out. The text is empty when no choice has been made or
// all the tools were offered.
std::string toolOfferNotice(const ToolOffer& offer, std::string_view modelID) {
  if (!offer.Chosen || offer.Offers.size() >= offer.Enabled) return {};
  std::string text = fmt::format("{} was offered {} of the {} tools this chat may use", modelID, offer.Offers.size(),
                                 offer.Enabled);
  if (offer.CappedForRemote) {
    text += fmt::format(": a remote model is sent at most about {} tokens of tool definitions, those this chat "
                        "points at first.",
                        grouped(kRemoteToolTokens));
  } else if (offer.Remote) {
    text += offer.ContextAssumed
                ? fmt::format(": its provider states no context length, and the {} tokens assumed have no room for "
                              "the others.",
                              grouped(offer.ContextLength))
                : fmt::format(": its context length of {} tokens has no room for the others.", grouped(offer.ContextLength));
  } else {
    text += fmt::format(": the context length of {} tokens has no room for the others.", grouped(offer.ContextLength));
    // ContextForAll is above zero only when one of the lengths tried in buildChatRequest has room
    // for all the tools; otherwise no number is promised.
    text += offer.ContextForAll > 0
                ? fmt::format(" To offer all of them, set Context length in Settings to {}.", grouped(offer.ContextForAll))
                : std::string(" To offer more, raise Context length in Settings.");
  }
  return text + " A tool named in your message is offered first.";
}

// Uses the same parser as apiToolCall, so arguments accepted here are not the reason for a call
// being dropped from a later request.
bool toolCallArgumentsParse(const std::string& arguments) {
  api::ToolCallFunctionArguments parsed;
  return parsed.UnmarshalJSON(arguments).has_value();
}

// Leaves the field unset for false, an empty string, "none" and any other JSON type. Other strings
// are passed on without being checked.
std::optional<api::ThinkValue> thinkValueForRequest(const OJson& think) {
  if (think.is_boolean()) return think.get<bool>() ? std::optional<api::ThinkValue>(api::ThinkValue(true)) : std::nullopt;
  if (think.is_string()) {
    auto v = think.get<std::string>();
    if (v.empty() || v == "none") return std::nullopt;
    return api::ThinkValue(std::move(v));
  }
  return std::nullopt;
}

base::Result<api::ChatRequest> buildChatRequest(const ChatRequestSettings& settings, const StructuredLogger& log,
                                                const store::Chat& chat, std::string_view modelID,
                                                const OJson& think, std::string_view automationMode,
                                                const AutomationContext* automationContext, const OJson& availableTools,
                                                AttachmentCache* attachments) {
  return buildChatRequest(settings, log, chat, modelID, think, automationMode, automationContext,
                          OfferedTools::fromAvailable(availableTools), attachments);
}

// Makes one request in a fixed order: convert the history, measure the latest user message, choose
// the tools, fit the system texts, trim the history. Each step spends from what the earlier ones
// leave. With `partial` set it also reports whether the loaded part of the chat was enough.
base::Result<api::ChatRequest> buildChatRequest(const ChatRequestSettings& settings, const StructuredLogger& log,
                                                const store::Chat& chat, std::string_view modelID,
                                                const OJson& think, std::string_view automationMode,
                                                const AutomationContext* automationContext, const OfferedTools& tools,
                                                AttachmentCache* attachments, PartialHistory* partial, ToolOffer* offer) {
  const bool olderUnread = partial && partial->OlderUnread;
  // Of a chat held in part: history positions up to which a message read would make the request
  // depend on what is not read (the start, and where an unread call may be answered).
  size_t unsure = 0;
  bool needsOlder = false;
  // The history, with the tool messages that answer a call of the request even when they are empty.
  std::vector<api::Message> history;
  std::set<std::string> callIDs;
  bool afterCalls = false;  // inside the run of tool messages behind an assistant message with calls
  bool sawNonTool = false;
  if (chat.Messages) {
    for (const auto& m : *chat.Messages) {
      if (m.Role == kNoticeRole) continue;
      auto [msg, included] = chatMessageToAPIMessage(settings.WorkingDir, log, m, attachments);
      if (msg.role == "tool") {
        // A result with a call id is matched by that id; one without counts as an answer if it
        // stands directly behind an assistant message with calls. Its empty content is then still
        // sent, so the call does not stay unanswered.
        const bool answers = msg.toolCallID.empty() ? afterCalls : callIDs.count(msg.toolCallID) > 0;
        // An unread older message may be the one with the calls it answers (by position: the store
        // keeps no call ids, so no unread message has the call of an id).
        if (olderUnread && !included && !answers && msg.toolCallID.empty() && !sawNonTool) unsure = history.size();
        included = included || answers;
      } else {
        // Looks at the converted calls: if all of them were dropped for bad arguments, the results
        // behind them do not count as answers by position.
        afterCalls = msg.role == "assistant" && !msg.toolCalls.empty();
        sawNonTool = true;
      }
      for (const auto& c : msg.toolCalls)
        if (!c.id.empty()) callIDs.insert(c.id);
      if (included) history.push_back(std::move(msg));
    }
  }

  // The system texts name the offered tools, so they are made for each candidate tool list.
  const store::Chat* chatPtr = &chat;
  const auto& cfg = settings.Config;
  // Run once with every tool to see how much the texts may ask for, and once with the chosen tools
  // for the texts really sent. Empty texts are skipped, and the order of the calls is the order in
  // the request.
  auto systemTexts = [&](const std::vector<size_t>& offered) {
    std::vector<std::string> system;
    auto add = [&](std::string text) {
      if (!text.empty()) system.push_back(std::move(text));
    };
    auto [automation, local] = tools.toolTexts(offered, automationMode, automationContext, settings.Access);
    add(std::move(automation));
    add(std::move(local));
    add(velunorLearningSystemMessage(cfg));
    add(velunorTeacherModeSystemMessage(cfg));
    add(velunorConversationMemoryMessage(chatPtr, cfg));
    add(kSpecialistDomainsMessage);
    add(velunorGoalModeMessage(cfg));
    add(velunorHelperAgentsMessage(cfg));
    add(velunorBusinessProfileMessage(cfg));
    if (settings.Settings) {
      add(velunorDevHostingSystemMessage(cfg, *settings.Settings));
      add(velunorPluginSystemMessage(cfg, *settings.Settings));
    }
    add(velunorSelectedPluginsSystemMessage(
        velunorSelectedPluginIDsFromChat(chatPtr, cfg, olderUnread && partial->OlderUseLines ? &*partial->OlderUseLines : nullptr),
        cfg));
    if (settings.Settings) {
      add(memPalaceSystemMessage(*settings.Settings));
      if (!settings.Settings->MCPEnabled) add(kMCPOffMessage);
    }
    return system;
  };

  // The whole request must fit the context it is sent with: the tool schemas, the system texts and
  // the latest user message come first; older history is what the trimming drops.
  const int64_t contextLength = settings.requestContextLength();
  // The second argument tells the budget whether the model is local, so the same context length
  // may give a remote model a different budget.
  const int64_t budget = tokenBudgetForContextLength(contextLength, !settings.remoteModel());
  int64_t latestUser = 0;
  bool foundUser = false;
  for (size_t i = history.size(); i-- > 0;)
    if (history[i].role == "user") {
      latestUser = estimatedMessageTokens(history[i]);
      foundUser = true;
      break;
    }
  if (olderUnread) {
    // If fewer stored messages than this are loaded, older ones are asked for, even when the
    // request would otherwise be complete.
    const size_t memoryWindow = cfg.VardoModeEnabled ? 12 : 8;
    // Each condition is a case the loaded part cannot settle alone, such as no user message found,
    // a history that is empty or starts with a system message, or enabled plugins while the older
    // /use lines were not supplied.
    needsOlder = !partial->OldestPlain || !foundUser ||
                 (history.empty() || history.front().role == "system") || !chat.Messages ||
                 chat.Messages->size() < memoryWindow || (!cfg.EnabledPlugins.empty() && !partial->OlderUseLines);
  }
  auto systemTokens = [](const std::vector<std::string>& texts) {
    int64_t n = 0;
    for (const auto& text : texts) n += estimateVelunorTokens({text, "system"});
    return n;
  };
  // What is left after the latest user message: the tools take their share of it in rank order,
  // each that still fits; the system texts are then shortened to what the tools leave.
  const int64_t room = budget - latestUser - kTrimNoteTokens;
  const auto& offers = tools.offers();
  ToolOffer made;
  ToolOffer& chosen = offer ? *offer : made;
  // A choice handed in by the caller is kept as it is, so later requests can offer the same tools.
  // Its indices refer to `tools`, so it must be reused only with the same ranked list.
  if (!chosen.Chosen) {
    chosen = ToolOffer{};
    chosen.Chosen = true;
    chosen.Enabled = offers.size();
    chosen.ContextLength = contextLength;
    chosen.Remote = settings.remoteModel();
    chosen.ContextAssumed = chosen.Remote && settings.ModelContextLength <= 0;
    if (!offers.empty()) {
      // The system texts naming every tool: the most they can ask for.
      const int64_t asked = systemTokens(systemTexts(tools.all()));
      const int64_t cap = toolTokenCap(room, asked, chosen.Remote);
      for (size_t i = 0; i < offers.size(); ++i) {
        // A tool that does not fit is skipped, but the search goes on. With a cap of 1000 and
        // tools of 600, 500 and 300 tokens, the first and the third are taken, for 900.
        if (chosen.Tokens + offers[i].Tokens > cap) continue;
        chosen.Offers.push_back(i);
        chosen.Tokens += offers[i].Tokens;
      }
      // True only when the context would have allowed more than the remote limit, so that the
      // notice blames the limit and not the context length.
      chosen.CappedForRemote = chosen.Remote && chosen.Offers.size() < offers.size() &&
                               toolTokenCap(room, asked, false) > kRemoteToolTokens;
      if (!chosen.Remote && chosen.Offers.size() < offers.size()) {
        int64_t all = 0;
        for (const auto& o : offers) all += o.Tokens;
        // Finds the smallest of these lengths, above the current one, whose cap holds all the
        // tools together. If none does, ContextForAll is left unset.
        for (int64_t length : {8192, 16384, 32768, 65536, 131072, 262144}) {
          const int64_t larger = tokenBudgetForContextLength(length, true) - latestUser - kTrimNoteTokens;
          if (length > contextLength && toolTokenCap(larger, asked, false) >= all) {
            chosen.ContextForAll = length;
            break;
          }
        }
      }
    }
  }
  const int64_t toolTokens = chosen.Tokens;
  std::vector<std::string> system = systemTexts(chosen.Offers);
  api::Tools offered;
  offered.reserve(chosen.Offers.size());
  for (size_t i : chosen.Offers) offered.push_back(offers[i].definition());
  // Each system message's role counts too.
  const auto roles = static_cast<int64_t>(system.size()) * estimateVelunorTokens({"system"});
  // The role tokens are taken off first because the fitting gets only the texts, while each
  // becomes a message with a role.
  system = fitSystemTexts(std::move(system), room - toolTokens - roles);

  std::vector<api::Message> messages;
  messages.reserve(system.size() + history.size());
  for (auto& text : system) {
    api::Message m;
    m.role = "system";
    m.content = std::move(text);
    messages.push_back(std::move(m));
  }
  for (auto& m : history) messages.push_back(std::move(m));

  api::ChatRequest req;
  req.model = std::string(modelID);
  OlderHistory older;
  if (olderUnread) {
    // Of unread messages the summary takes only call names: the store keeps no tool name on a
    // result, so a stored tool message adds none.
    if (!needsOlder) older.toolNames = partial->OlderToolNames;
    // Turns a position in the history into one in `messages`, where the system messages come
    // first. Moving the strings out above did not change the size of `system`.
    older.boundary = system.size() + unsure;
  }
  // The definitions travel outside the messages but fill the same context, so their tokens are
  // taken off the budget here.
  req.messages = trimMessagesToBudget(messages, budget - toolTokens, olderUnread ? &older : nullptr);
  if (olderUnread) {
    // The first message held, and an unsure one, are where the whole chat may go on differently.
    needsOlder = needsOlder || older.olderNeeded || older.lowestRead <= system.size() + unsure;
    partial->NeedsOlder = needsOlder;
  } else if (partial) {
    // With the whole chat loaded there is nothing older to ask for, and a value left from an
    // earlier pass has to be cleared.
    partial->NeedsOlder = false;
  }
  req.stream = true;
  req.think = thinkValueForRequest(think);
  req.tools = std::move(offered);
  // The runner sizes its context from the request; without this it keeps its own default.
  if (!settings.remoteModel() && settings.contextLength() > 0) req.options = api::Json{{"num_ctx", settings.contextLength()}};
  return req;
}

// Builds from the loaded part of the chat and, as long as the build says it depended on unread
// messages, loads more and builds again. `loadOlder` has to extend the very `chat` and `history`
// passed in, since the loop reads both again. It must also make progress or clear OlderUnread, or
// the loop would not end.
base::Result<api::ChatRequest> buildChatRequestFromNewest(
    const ChatRequestSettings& settings, const StructuredLogger& log, const store::Chat& chat,
    PartialHistory& history, const std::function<base::Result<>(size_t count)>& loadOlder, std::string_view modelID,
    const OJson& think, std::string_view automationMode, const AutomationContext* automationContext,
    const OfferedTools& offered, AttachmentCache* attachments, ToolOffer* offer) {
  for (;;) {
    // A choice of tools is kept only from the build that stands, which read all it needed.
    ToolOffer attempt = offer ? *offer : ToolOffer{};
    auto req = buildChatRequest(settings, log, chat, modelID, think, automationMode, automationContext, offered,
                                attachments, &history, &attempt);
    // Ends on a failed build, on a fully loaded chat, or when the build did not depend on older
    // messages. On failure the caller's `offer` is left untouched.
    if (!req || !history.OlderUnread || !history.NeedsOlder) {
      if (req && offer) *offer = std::move(attempt);
      return req;
    }
    // Twice what is held: the pages read grow with what the request needs.
    const size_t held = chat.Messages ? chat.Messages->size() : 0;
    // Asks for at least one page: an empty chat gives kHistoryPage, and 200 loaded messages, if
    // that is more than a page, ask for 200 more.
    if (auto more = loadOlder(std::max(held, kHistoryPage)); !more) return base::fail(more.error());
  }
}

}  // namespace velunor::ui
