// "openrouter_generate_media": an image as a chat completion with the image modality, or a video
// job that is either left running with a receipt or polled until its MP4 arrives.
#include <fmt/format.h>

#include <algorithm>

#include "app/store/live_config.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediagen/media_gen.hpp"
#include "app/tools/service_address.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

namespace json = base::json;

// Limits in bytes on what is read from one reply: 64 MiB (67,108,864) for completions, which may
// carry whole images as base64 text, and for media, but 4 MiB for the small job records.
constexpr size_t kCompletionCap = size_t{64} << 20;
constexpr size_t kJobCap = size_t{4} << 20;
constexpr size_t kMediaCap = size_t{64} << 20;
// Applies to one `sendKeyed` call, so a video job gets it anew for the submission and for each
// poll. Media downloads pass zero instead and are bounded by their context.
constexpr auto kClientLimit = std::chrono::seconds(720);

// What is known of a video job so far. The submission's reply fills it, and each poll is decoded
// over the same object, so the id survives a poll reply that holds only a status.
struct openRouterVideoJob {
  std::string id, generationID, pollingURL, status;
  OJson unsignedURLs;  // null until a reply carries the list
  OJson error;
  OJson usage;

  // Writes all seven keys even when the service sent few of them, so a saved receipt has the same
  // shape for every job: missing texts are "" and missing values null.
  OJson receipt() const {
    OJson o = OJson::object();
    o["id"] = id;
    o["generation_id"] = generationID;
    o["polling_url"] = pollingURL;
    o["status"] = status;
    o["unsigned_urls"] = unsignedURLs;
    o["error"] = error;
    o["usage"] = usage;
    return o;
  }
};

// Decodes over `job`: what the reply leaves out keeps its value.
base::Result<> decodeJob(std::string_view body, openRouterVideoJob& job) {
  auto v = json::parseOrdered(body);
  if (!v) return base::fail(v.error());
  if (auto r = json::checkRecord(*v, "video job"); !r) return r;
  // Fields are stored as they are read, so a reply that fails on a later field may leave `job`
  // partly updated. Callers give up on an error and do not use the job after it.
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"id", &job.id},
                          {"generation_id", &job.generationID},
                          {"polling_url", &job.pollingURL},
                          {"status", &job.status}}) {
    if (auto r = json::readString(*v, "video job", key, *out); !r) return r;
  }
  if (const OJson* urls = json::member(*v, "unsigned_urls")) {
    if (!urls->is_array()) return base::fail(json::memberTypeError("video job", "unsigned_urls", "array", *urls));
    // Each entry is checked before the list is stored, because the poll loop later takes the first
    // one as a string without testing its type.
    for (const auto& u : *urls) {
      if (!u.is_string()) return base::fail(json::memberTypeError("video job", "unsigned_urls", "array of strings", u));
    }
    job.unsignedURLs = *urls;
  }
  // Kept in whatever form the service sends, text or object, since it is only written to the
  // receipt or printed in the failure message.
  if (const OJson* e = json::member(*v, "error")) job.error = *e;
  if (const OJson* u = json::member(*v, "usage")) {
    if (!u->is_object()) return base::fail(json::memberTypeError("video job", "usage", "object", *u));
    job.usage = *u;
  }
  return {};
}


// The completion's image sources, choice by choice; an entry whose address is not a text fails
// the whole reply.
base::Result<std::pair<std::string, std::vector<std::string>>> decodeCompletion(std::string_view body) {
  auto v = json::parseOrdered(body);
  if (!v) return base::fail(v.error());
  if (auto r = json::checkRecord(*v, "completion"); !r) return base::fail(r.error());
  std::string id;
  if (auto r = json::readString(*v, "completion", "id", id); !r) return base::fail(r.error());
  std::vector<std::string> sources;
  const OJson* choices = json::member(*v, "choices");
  if (choices && !choices->is_array()) return base::fail(json::memberTypeError("completion", "choices", "array", *choices));
  // The conditional yields a temporary, a copy of the list or an empty array, which the range-for
  // keeps alive for the whole loop. A missing "choices" therefore gives no sources and no error.
  for (const auto& choice : choices ? *choices : OJson::array()) {
    if (auto r = json::checkRecord(choice, "choice"); !r) return base::fail(r.error());
    const OJson* message = json::member(choice, "message");
    if (!message) continue;
    if (auto r = json::checkRecord(*message, "message"); !r) return base::fail(r.error());
    const OJson* images = json::member(*message, "images");
    if (!images) continue;
    if (!images->is_array()) return base::fail(json::memberTypeError("message", "images", "array", *images));
    for (const auto& image : *images) {
      if (auto r = json::checkRecord(image, "image"); !r) return base::fail(r.error());
      std::string imageURL, url;
      if (auto r = json::readString(image, "image", "image_url", imageURL); !r) return base::fail(r.error());
      if (auto r = json::readString(image, "image", "url", url); !r) return base::fail(r.error());
      // "image_url" wins, and "url" is used only when the first is blank after trimming. An entry
      // with neither is skipped, so a source in the list is never empty.
      std::string src = base::trim(imageURL);
      if (src.empty()) src = base::trim(url);
      if (!src.empty()) sources.push_back(src);
    }
  }
  return std::make_pair(id, sources);
}

std::string lastExtension(std::string_view path) {
  // A dot counts only after the last separator of either kind: "clip.MP4" gives ".MP4", while
  // "v1.2/out" gives "" because its dot belongs to the directory. The letter case is kept, so
  // callers lower it before comparing.
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return std::string(path.substr(dot));
}

struct mediaBytes {
  std::string bytes, mimeType;
};

// A data URL, or a download without any of our headers.
base::Result<mediaBytes> readOpenRouterMediaSource(const base::Context& ctx, const std::string& source) {
  if (base::startsWith(source, "data:")) {
    size_t comma = source.find(',');
    if (comma == std::string::npos) return base::fail("invalid data URL returned by OpenRouter");
    // "data:" is 5 characters long, so for "data:image/webp;base64,AAAA" this takes
    // "image/webp;base64". Cutting the 7 characters of ";base64" leaves "image/webp", which later
    // picks the file extension.
    std::string mime = source.substr(5, comma - 5);
    if (base::endsWith(mime, ";base64")) mime.resize(mime.size() - 7);
    if (base::startsWith(mime, ";")) mime.erase(0, 1);
    auto bytes = base::base64::decode(std::string_view(source).substr(comma + 1));
    if (!bytes) return base::fail(bytes.error().wrap("decode OpenRouter image data URL"));
    return mediaBytes{std::move(*bytes), mime};
  }
  // A plain GET with no headers and an empty `keyOrigin`: the address comes from the service's
  // reply and may lead to any host, so the key is not put in at all.
  KeyedRequest r;
  r.url = source;
  auto reply = sendKeyed(ctx, r, std::chrono::seconds(0), kMediaCap);
  if (!reply) return base::fail(reply.error().wrap("download generated media"));
  if (reply->statusCode < 200 || reply->statusCode > 299) {
    return base::fail(fmt::format("download generated media failed with status {}", reply->statusCode));
  }
  // A body that passed the cap is refused, because the part that was read would be saved as a
  // broken image or video.
  if (reply->truncated) {
    return base::fail(base::Error(fmt::format("the media is larger than {} bytes", kMediaCap)).wrap("download generated media"));
  }
  return mediaBytes{std::move(reply->body), reply->contentType};
}

base::Result<> writeFile(const FileAccessPolicy& policy, const std::string& path, std::string_view data,
                         std::string_view dirError, std::string_view writeError) {
  auto files = ScopedFiles::open(policy);
  // Failing to open the policy's scope is reported under the directory message, as is failing to
  // make the parent directories. Only the write itself uses `writeError`.
  if (!files) return base::fail(files.error().wrap(dirError));
  if (auto made = files->makeDirs(base::path::dir(path)); !made) return base::fail(made.error().wrap(dirError));
  if (auto w = files->replaceFile(path, data, 0644); !w) return base::fail(w.error().wrap(writeError));
  return {};
}

// Execute checks the settings, arguments, path and service address, then hands over to the image
// or video path. The configuration is a copy, so a settings change reaches only tools built after
// it.
class openRouterMediaGenerationTool : public Tool {
 public:
  openRouterMediaGenerationTool(FileAccessPolicy policy, store::VelunorConfig cfg, MediaPacing pacing)
      : policy(std::move(policy)), cfg(std::move(cfg)), pacing(std::move(pacing)) {}
  std::string Name() const override { return "openrouter_generate_media"; }
  std::string Description() const override {
    return "Generate an image or submit a video generation request using the user's dedicated OpenRouter image/video "
           "model settings. Only works when OpenRouter is enabled and the matching media model is selected in "
           "Settings; it does not change the active chat model.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"kind", "string", "Media type to generate: image or video."},
         {"prompt", "string", "Detailed generation prompt."},
         {"outputPath", "string",
          "Optional output file path. Images are saved when the provider returns a data URL or downloadable URL. Video "
          "requests save a JSON receipt if no direct video file is returned."},
         {"aspectRatio", "string", "Optional aspect ratio such as 1:1, 16:9, or 9:16."},
         {"size", "string", "Optional image size hint such as 1024x1024, 1536x1024, or auto."},
         {"durationSeconds", "integer", "Optional video duration hint."},
         {"waitForCompletion", "boolean",
          "For video only: poll until completed and save the MP4. If false, saves a JSON job receipt so the user can "
          "check later."},
         {"timeoutSeconds", "integer", "For video wait mode: maximum time to poll, up to 900 seconds."}},
        {"kind", "prompt"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // The checks up to the service address run before any request, so a call refused by them costs
    // nothing at the provider. Their order decides which message is shown when several things are
    // wrong.
    if (!cfg.OpenRouterEnabled) return base::fail("OpenRouter is not enabled in Settings");
    std::string key = base::trim(cfg.OpenRouterAPIKey);
    if (key.empty()) return base::fail("OpenRouter API key is missing in Settings");
    std::string word = base::toLowerUnicode(base::trim(textArg(args, "kind")));
    std::string prompt = base::trim(textArg(args, "prompt"));
    if (prompt.empty()) return base::fail("prompt is required", base::ErrorKind::InvalidArgument);
    bool video = false;
    std::string setting, ext;
    if (word == "image" || word == "images") {
      setting = cfg.OpenRouterImageModel;
      // Used only when no output path is given. A default image is thus named ".png" whatever
      // media type arrives, and a default video path starts as ".json", which suits a receipt and
      // is exchanged for ".mp4" once a video is saved.
      ext = ".png";
    } else if (word == "video" || word == "videos") {
      setting = cfg.OpenRouterVideoModel;
      ext = ".json";
      video = true;
    } else {
      return base::fail("kind must be image or video", base::ErrorKind::InvalidArgument);
    }
    std::string model = base::trim(setting);
    if (model.empty()) {
      return base::fail(fmt::format("no OpenRouter {} generator model is selected in Settings", video ? "video" : "image"));
    }
    // The generation outlives the chat: its own limit, from the background.
    auto [own, cancel] = base::Context::background().withTimeout(std::chrono::seconds(1200));
    // Calls the context's cancel on each way out of Execute, early error returns included, so the
    // 1200-second limit does not linger after the call.
    struct Cancel {
      std::function<void()> f;
      ~Cancel() { f(); }
    } cancelOnExit{cancel};

    std::string rawPath = base::trim(textArg(args, "outputPath"));
    // The prompt "Red fox" gives "red-fox.png" for an image and "red-fox.json" for a video. A
    // later run with the same prompt resolves to the same path.
    if (rawPath.empty()) rawPath = sanitizeOpenRouterMediaFilename(prompt) + ext;
    auto outputPath = resolvePath(policy, rawPath);
    if (!outputPath) return base::fail(outputPath.error());

    std::string origin = serviceOrigin(kOpenRouterBaseVariable, kOpenRouterBaseDefault);
    // The address can come from an environment variable, so it is checked before a request with
    // the key is built. `keyOrigin` is taken from the checked URL, and all later decisions about
    // sending the key compare against it.
    auto checked = serviceEndpoint("OpenRouter API URL", origin, "", true);
    if (!checked) return base::fail(checked.error());
    Service svc{origin, urlOrigin(*checked), key};

    // The video path runs wholly on its own context. The image path takes both: the generation
    // request uses `own`, and the fetch of the finished image uses the chat's.
    if (video) return executeVideo(own, svc, model, prompt, *outputPath, args);
    return executeImage(ctx, own, svc, model, prompt, *outputPath, args);
  }

 private:
  // Where to send requests and with which key: `base` is what paths are appended to, `keyOrigin`
  // the form that `sendKeyed` compares with a request's URL.
  struct Service {
    std::string base, keyOrigin, key;
  };

  KeyedRequest post(const Service& svc, const std::string& path, const OJson& body) const {
    KeyedRequest r;
    r.method = "POST";
    r.url = svc.base + path;
    r.header.set("Content-Type", "application/json");
    r.header.set("Authorization", "Bearer " + svc.key);
    r.header.set("HTTP-Referer", std::string(store::kVelunorSiteURL));
    r.header.set("X-Title", "Velunor AI");
    r.body = json::write(body);
    // Only the key is listed as secret. The other headers set here stay on the request if it is
    // redirected to another host.
    r.secretHeaders = {"Authorization"};
    r.keyOrigin = svc.keyOrigin;
    return r;
  }

  static std::string mediaPromptWithHints(const std::string& prompt, const OJson& args) {
    // The chat request has no fields of its own for these hints, so they travel as extra lines of
    // the prompt: "Red fox" with size 1024x1024 becomes "Red fox", a line break, then "Size:
    // 1024x1024". Blank hints add no line.
    std::vector<std::string> lines = {prompt};
    if (std::string a = base::trim(textArg(args, "aspectRatio")); !a.empty()) lines.push_back("Aspect ratio: " + a);
    if (std::string s = base::trim(textArg(args, "size")); !s.empty()) lines.push_back("Size: " + s);
    return base::join(lines, "\n");
  }

  base::Result<ToolResult> executeImage(const base::Context& chat, const base::Context& own, const Service& svc,
                                        const std::string& model, const std::string& prompt, const std::string& outputPath,
                                        const OJson& args) const {
    OJson body = OJson::object();
    body["model"] = model;
    body["modalities"] = {"text", "image"};
    // The explicit array keeps "messages" a list even though it holds a single message.
    body["messages"] = OJson::array({{{"role", "user"}, {"content", mediaPromptWithHints(prompt, args)}}});
    body["stream"] = false;
    auto reply = sendKeyed(own, post(svc, "/api/v1/chat/completions", body), kClientLimit, kCompletionCap);
    if (!reply) return base::fail(reply.error().wrap("OpenRouter image request failed"));
    if (reply->statusCode < 200 || reply->statusCode > 299) {
      return base::fail(fmt::format("OpenRouter image request failed ({}): {}", reply->statusCode, base::trim(reply->body)));
    }
    auto completion = decodeCompletion(reply->body);
    if (!completion) return base::fail(completion.error().wrap("parse OpenRouter media response"));
    auto& [id, sources] = *completion;
    if (sources.empty()) {
      return base::fail("OpenRouter returned no image payload. Try a different image generator model in Settings");
    }
    // Only the first source is fetched and saved. If it fails, the call fails without trying the
    // others.
    auto media = readOpenRouterMediaSource(chat, sources.front());
    if (!media) return base::fail(media.error());
    std::string path = outputPath;
    // "art/out" with image/webp becomes "art/out.webp", but a path that already has an extension
    // keeps it even when the media type says otherwise. ".png" stands in for an unknown type.
    if (lastExtension(path).empty()) path += extensionForMime(media->mimeType, ".png");
    if (auto w = writeFile(policy, path, media->bytes, "create media output directory", "write generated image"); !w) {
      return base::fail(w.error());
    }
    OJson result = {{"id", id}, {"kind", "image"}, {"model", model}, {"outputPath", path}};
    return ToolResult{std::move(result),
                      fmt::format("Generated image with OpenRouter model {} and saved it to {}.", model, path)};
  }

  base::Result<ToolResult> executeVideo(const base::Context& own, const Service& svc, const std::string& model,
                                        const std::string& prompt, const std::string& outputPath, const OJson& args) const {
    auto reply = sendKeyed(own, post(svc, "/api/v1/videos", openRouterVideoBody(model, prompt, args)), kClientLimit, kJobCap);
    if (!reply) return base::fail(reply.error().wrap("submit OpenRouter video job"));
    if (reply->statusCode < 200 || reply->statusCode > 299) {
      return base::fail(fmt::format("OpenRouter video request failed ({}): {}", reply->statusCode, base::trim(reply->body)));
    }
    openRouterVideoJob job;
    if (auto d = decodeJob(reply->body, job); !d) return base::fail(d.error().wrap("parse OpenRouter video job"));

    const OJson& wait = argValue(args, "waitForCompletion");
    std::string ext = base::toLowerAscii(lastExtension(outputPath));
    // Polling needs either a real boolean true, so the text "true" does not count, or a path
    // ending in ".mp4", where a JSON receipt would be the wrong content. Any other call saves the
    // receipt and leaves the job running.
    if (!(wait.is_boolean() && wait.get<bool>()) && ext != ".mp4") {
      // ".json" is added only to a path without an extension, so "notes.txt" receives the receipt
      // under that name.
      std::string path = outputPath + (ext.empty() ? ".json" : "");
      if (auto w = writeFile(policy, path, json::writeIndented(job.receipt()), "create video receipt directory",
                             "write generated video receipt");
          !w) {
        return base::fail(w.error());
      }
      OJson result = {{"id", job.id},       {"kind", "video"},       {"model", model},
                      {"outputPath", path}, {"pollingUrl", job.pollingURL}, {"status", job.status}};
      return ToolResult{std::move(result), fmt::format("Submitted OpenRouter video job {} with model {} and saved the "
                                                       "receipt to {}.",
                                                       job.id, model, path)};
    }

    // A missing or unusable value counts as 600 seconds. The range is enforced in
    // `pollOpenRouterVideo`, so zero, negative or huge numbers may be passed on here.
    int64_t limit = truncatedInt(argValue(args, "timeoutSeconds")).value_or(600);
    auto bytes = pollOpenRouterVideo(own, svc, limit, job);
    if (!bytes) return base::fail(bytes.error());
    std::string path = outputPath;
    std::string own_ext = lastExtension(path);
    // "fox-run.json" loses its 5-character extension and becomes "fox-run.mp4", and a bare
    // "fox-run" just gains the ending. Other extensions, such as ".mov", stay as the user wrote
    // them.
    if (own_ext.empty() || base::toLowerAscii(own_ext) == ".json") path = path.substr(0, path.size() - own_ext.size()) + ".mp4";
    if (auto w = writeFile(policy, path, *bytes, "create video output directory", "write generated video"); !w) {
      return base::fail(w.error());
    }
    // Built after polling, so the status and generation id are those of the last reply, not of the
    // submission.
    OJson result = {{"generationId", job.generationID}, {"id", job.id},         {"kind", "video"},
                    {"model", model},                   {"outputPath", path}, {"status", job.status}};
    return ToolResult{std::move(result),
                      fmt::format("Generated video with OpenRouter model {} and saved it to {}.", model, path)};
  }

  base::Result<std::string> pollOpenRouterVideo(const base::Context& own, const Service& svc, int64_t limit,
                                                openRouterVideoJob& job) const {
    // Zero and below mean the default of 600 seconds, and anything above 900 is cut to 900. The
    // clock comes from `pacing`, so a replaced clock governs the deadline as well as the pauses.
    if (limit <= 0) limit = 600;
    if (limit > 900) limit = 900;
    base::Time deadline = pacing.now().add(std::chrono::seconds(limit));
    // The job's own address gets the key only on the configured service; elsewhere the job is
    // asked for by id there, and only without an id is the foreign address read, keyless.
    std::string pollURL = base::trim(job.pollingURL);
    std::string id = base::trim(job.id);
    auto parsed = http::parseURL(pollURL);
    // Compares origins, not text prefixes, so a host that merely begins like the configured one
    // does not pass. An empty or unparsable address is not ours either, and the id is used if
    // there is one.
    bool ours = !pollURL.empty() && parsed && urlOrigin(*parsed) == svc.keyOrigin;
    // Escaping keeps an id in one path segment: "job/7" is requested as "job%2F7".
    if (!ours && !id.empty()) pollURL = svc.base + "/api/v1/videos/" + http::pathEscape(id);
    if (pollURL.empty()) return base::fail("OpenRouter video response did not include a polling URL");

    for (;;) {
      // Tested before each request and only when the time is strictly past. With a limit of 600
      // and instant replies, polls go out at 0, 30 and so on up to 600, 21 in all, and the test at
      // 630 ends the wait.
      if (pacing.now() > deadline) {
        return base::fail(fmt::format("OpenRouter video job {} did not complete before timeout; status is {}", job.id,
                                      job.status));
      }
      KeyedRequest r;
      r.url = pollURL;
      // Set on each poll, even for a foreign address. `sendKeyed` takes it out when the URL's
      // origin is not `keyOrigin`, so `secretHeaders` and `keyOrigin` must be filled in along with
      // it.
      r.header.set("Authorization", "Bearer " + svc.key);
      r.secretHeaders = {"Authorization"};
      r.keyOrigin = svc.keyOrigin;
      auto reply = sendKeyed(own, r, kClientLimit, kJobCap);
      if (!reply) return base::fail(reply.error().wrap("poll OpenRouter video job"));
      if (reply->statusCode < 200 || reply->statusCode > 299) {
        return base::fail(fmt::format("poll OpenRouter video job failed ({}): {}", reply->statusCode, base::trim(reply->body)));
      }
      // Decoded over the job already held, so a reply without a status leaves the previous one in
      // force and the loop goes on from that.
      if (auto d = decodeJob(reply->body, job); !d) return base::fail(d.error());
      // Normalised only for the comparisons below. `job.status` keeps the service's spelling for
      // the result and the messages.
      std::string status = base::toLowerUnicode(base::trim(job.status));
      if (status == "completed") {
        // The list is null until some reply carries it, so the array test covers a job that
        // completed without ever naming a file.
        if (!job.unsignedURLs.is_array() || job.unsignedURLs.empty()) {
          return base::fail("OpenRouter video job completed without a download URL");
        }
        // Only the first address is downloaded, without the key, and its media type is dropped
        // because the caller settles the extension by itself.
        auto media = readOpenRouterMediaSource(own, job.unsignedURLs.front().get<std::string>());
        if (!media) return base::fail(media.error());
        return std::move(media->bytes);
      }
      // These three words end the job for good. A status not known here counts as still running,
      // so an unfamiliar word is polled until the deadline.
      if (status == "failed" || status == "cancelled" || status == "expired") {
        return base::fail(fmt::format("OpenRouter video job {} ended with status {}: {}", job.id, job.status,
                                      json::valueText(job.error)));
      }
      // The pause comes after the status check, so a job that is already done returns without
      // waiting. It is not shortened to fit the deadline: a limit of 5 seconds still sleeps the
      // full 30 before giving up.
      pacing.sleep(std::chrono::seconds(30));
    }
  }

  FileAccessPolicy policy;
  store::VelunorConfig cfg;
  MediaPacing pacing;
};

}  // namespace

std::string extensionForMime(std::string_view mimeType, std::string_view fallback) {
  // The table's first entry decides, so "image/jpeg" gives ".jpeg" and not ".jpg". An empty,
  // malformed or unlisted type falls back.
  auto list = http::extensionsByType(mimeType);
  if (!list || list->empty()) return std::string(fallback);
  return list->front();
}

OJson openRouterVideoBody(std::string_view model, std::string_view prompt, const OJson& args) {
  OJson body = OJson::object();
  body["model"] = model;
  body["prompt"] = base::trim(prompt);
  if (std::string a = base::trim(textArg(args, "aspectRatio")); !a.empty()) body["aspect_ratio"] = a;
  if (std::string s = base::trim(textArg(args, "size")); !s.empty()) {
    // "720p" and "1080P" count as resolutions. "1280x720" and "auto" go out as a size, and so
    // would "1280x720p", because an "x" marks width by height.
    bool resolution = (base::contains(s, "p") || base::contains(s, "P")) && !base::contains(s, "x");
    body[resolution ? "resolution" : "size"] = s;
  }
  // The fraction is cut before the test, so 8.7 sends 8 while 0.5 becomes 0 and is left out, which
  // leaves the length to the service.
  if (auto d = truncatedInt(argValue(args, "durationSeconds")); d && *d > 0) body["duration"] = *d;
  return body;
}

std::shared_ptr<Tool> NewOpenRouterMediaGenerationTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                                       MediaPacing pacing) {
  return std::make_shared<openRouterMediaGenerationTool>(policy, cfg, std::move(pacing));
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The tool is built when the catalogue calls this function, from the policy, configuration and
  // pacing supplied at that moment. The name here repeats the one `Name()` returns, so change both
  // together.
  catalogue.add({"openrouter_generate_media", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) {
                   return NewOpenRouterMediaGenerationTool(s.Policy, s.Config, suppliedPacing(s));
                 }});
}

}  // namespace velunor::tools
