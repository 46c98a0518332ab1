// "google_generate_media": an image, a video or music from the Google AI model the user chose for
// that kind, saved into the workspace. Veo videos run as a long-running job that is polled.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediagen/media_gen.hpp"
#include "app/tools/service_address.hpp"
#include "app/tools/tables.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

namespace {

namespace json = base::json;

// Reply limits in bytes, handed to sendKeyed. Interaction replies carry media as base64, four
// characters for three bytes, so 64 MiB of reply holds at most about 48 MiB of media.
constexpr size_t kGenerateCap = size_t{64} << 20;
constexpr size_t kStatusCap = size_t{16} << 20;
// Larger than the others because a finished video arrives as raw bytes in one reply;
// googleDownloadBinary refuses one that was cut off.
constexpr size_t kDownloadCap = size_t{256} << 20;

// One media member of a reply. The data stays base64 text until executeInteractionMedia decodes
// it, and present tells a member that was there from one left out.
struct googleInteractionMedia {
  std::string data, mimeType;
  bool present = false;
};

// Media can sit in a nested image, video or audio member, or directly in data and mimeType, with
// type saying what it is. The extract method looks at both forms.
struct googleContentItem {
  std::string type, text;
  googleInteractionMedia image, video, audio;
  std::string data, mimeType;
};

struct googleInteractionResponse {
  std::string id, outputText;
  googleInteractionMedia outputImage, outputVideo, outputAudio;
  std::vector<std::vector<googleContentItem>> steps;
};

// One instance lives through a whole Veo job: the start reply fills it and each poll is decoded
// over it.
struct googleLongRunningOperation {
  std::string name;
  bool done = false;
  std::vector<std::string> sampleURIs;  // response.generateVideoResponse.generatedSamples[].video.uri
  bool hasSamples = false;
  OJson error;  // null when absent
};

// A missing member is success and leaves out untouched, so callers can try all three kinds. A
// member that is there but malformed fails the whole decode.
base::Result<> readMedia(const OJson& v, std::string_view key, googleInteractionMedia& out) {
  const OJson* m = json::member(v, key);
  if (!m) return {};
  if (auto r = json::checkRecord(*m, key); !r) return r;
  out.present = true;
  if (auto r = json::readString(*m, key, "data", out.data); !r) return r;
  return json::readString(*m, key, "mime_type", out.mimeType);
}

base::Result<googleInteractionResponse> decodeInteraction(std::string_view body) {
  auto v = json::parseOrdered(body);
  if (!v) return base::fail(v.error());
  if (auto r = json::checkRecord(*v, "interaction"); !r) return base::fail(r.error());
  googleInteractionResponse out;
  // The braced list runs all five reads, left to right, before the loop looks at the first result.
  // The loop only picks the earliest error, and the partly filled out is dropped with it.
  for (auto r : {json::readString(*v, "interaction", "id", out.id),
                 json::readString(*v, "interaction", "output_text", out.outputText),
                 readMedia(*v, "output_image", out.outputImage),
                 readMedia(*v, "output_video", out.outputVideo),
                 readMedia(*v, "output_audio", out.outputAudio)}) {
    if (!r) return base::fail(r.error());
  }
  if (const OJson* steps = json::member(*v, "steps")) {
    // Missing steps are fine, but steps of another type are an error, so a changed reply format is
    // reported instead of being taken for an empty answer.
    if (!steps->is_array()) return base::fail(json::memberTypeError("interaction", "steps", "array", *steps));
    for (const auto& step : *steps) {
      if (auto r = json::checkRecord(step, "step"); !r) return base::fail(r.error());
      std::vector<googleContentItem> items;
      if (const OJson* content = json::member(step, "content")) {
        if (!content->is_array()) return base::fail(json::memberTypeError("step", "content", "array", *content));
        for (const auto& c : *content) {
          if (auto r = json::checkRecord(c, "content item"); !r) return base::fail(r.error());
          googleContentItem item;
          for (auto r : {json::readString(c, "content item", "type", item.type),
                         json::readString(c, "content item", "text", item.text),
                         readMedia(c, "image", item.image),
                         readMedia(c, "video", item.video),
                         readMedia(c, "audio", item.audio),
                         json::readString(c, "content item", "data", item.data),
                         json::readString(c, "content item", "mime_type", item.mimeType)}) {
            if (!r) return base::fail(r.error());
          }
          items.push_back(std::move(item));
        }
      }
      // A step without content still adds an empty list; extract simply finds nothing in it.
      out.steps.push_back(std::move(items));
    }
  }
  return out;
}

// Decodes over `op`: what the reply leaves out keeps its value.
base::Result<> decodeOperation(std::string_view body, googleLongRunningOperation& op) {
  auto v = json::parseOrdered(body);
  if (!v) return base::fail(v.error());
  if (auto r = json::checkRecord(*v, "operation"); !r) return r;
  if (auto r = json::readString(*v, "operation", "name", op.name); !r) return r;
  if (const OJson* done = json::member(*v, "done")) {
    if (!done->is_boolean()) return base::fail(json::memberTypeError("operation", "done", "boolean", *done));
    op.done = done->get<bool>();
  }
  if (const OJson* error = json::member(*v, "error")) {
    // Only an object is accepted. An empty one passes and is stored, and executeVeoVideo does not
    // count it as a failure.
    if (!error->is_object()) return base::fail(json::memberTypeError("operation", "error", "object", *error));
    op.error = *error;
  }
  const OJson* response = json::member(*v, "response");
  // The two outer levels are lenient: if either is missing or not an object, the samples count as
  // not sent. Only generatedSamples itself is checked for its type.
  const OJson* gen = response && response->is_object() ? json::member(*response, "generateVideoResponse") : nullptr;
  const OJson* samples = gen && gen->is_object() ? json::member(*gen, "generatedSamples") : nullptr;
  if (samples) {
    if (!samples->is_array()) {
      return base::fail(json::memberTypeError("generateVideoResponse", "generatedSamples", "array", *samples));
    }
    op.hasSamples = true;
    // A new list replaces the old one, so samples do not pile up over repeated polls.
    op.sampleURIs.clear();
    for (const auto& s : *samples) {
      std::string uri;
      const OJson* video = s.is_object() ? json::member(s, "video") : nullptr;
      if (video && video->is_object()) {
        if (auto r = json::readString(*video, "video", "uri", uri); !r) return r;
      }
      // An entry without a usable video is kept as an empty string. That lets the caller tell "no
      // samples" from "a sample without an address".
      op.sampleURIs.push_back(uri);
    }
  }
  return {};
}

// The kind under its canonical name, the extension for a file name made from the prompt, and the
// model as written in the settings, not yet normalised.
struct kindInfo {
  std::string kind;  // image, video, music
  std::string ext;
  std::string model;
};

// The service's paths and bodies take the bare name, so "google/veo-3.1-generate-preview" becomes
// "veo-3.1-generate-preview". Results shown to the user keep the prefixed form.
std::string stripGooglePrefix(const std::string& model) {
  if (model.size() > 6 && base::startsWith(model, "google/")) return model.substr(7);
  return model;
}

// Includes the dot, and ignores dots in directory names: "a.b/c" gives an empty string and
// "a/out.BIN" gives ".BIN". Both slash styles count as separators.
std::string lastExtension(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return std::string(path.substr(dot));
}

// Execute fills key, base and keyOrigin before it calls a helper, and the const helpers only read
// them. They describe the current call, so calls on one instance must not overlap.
class googleMediaGenerationTool : public Tool {
 public:
  googleMediaGenerationTool(FileAccessPolicy policy, store::VelunorConfig cfg, MediaPacing pacing)
      : policy(std::move(policy)), cfg(std::move(cfg)), pacing(std::move(pacing)) {}
  std::string Name() const override { return "google_generate_media"; }
  std::string Description() const override {
    return "Generate Google AI Studio media using the user's dedicated Google image, video, or music model settings. "
           "This keeps Google media generation separate from the active chat model.";
  }
  // The size argument means different things by route: image_size for images and resolution for
  // Veo. Music and video through the interactions route leave it out.
  OJson Schema() const override {
    return objectSchema(
        {{"kind", "string", "Media type to generate: image, video, or music."},
         {"prompt", "string", "Detailed generation prompt."},
         {"outputPath", "string", "Optional output path for the saved media file."},
         {"aspectRatio", "string", "Optional aspect ratio such as 1:1, 16:9, or 9:16."},
         {"size", "string", "Optional image size hint such as 1K, 2K, 4K, or 1024x1024."},
         {"referenceImagePath", "string",
          "Optional local reference image path for image-to-video or guided image generation."},
         {"timeoutSeconds", "integer", "Optional timeout for video polling, up to 900 seconds."}},
        {"kind", "prompt"});
  }

  // Settings, arguments, output path and service address are all checked before the first request,
  // so a refusal costs no generation. Work then goes down one of two routes, a single interaction
  // or a polled Veo job.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    if (!cfg.GoogleAIEnabled) return base::fail("Google AI is not enabled in Settings");
    key = base::trim(cfg.GoogleAIAPIKey);
    if (key.empty()) return base::fail("Google AI API key is missing in Settings");
    std::string word = base::toLowerUnicode(base::trim(textArg(args, "kind")));
    std::string prompt = base::trim(textArg(args, "prompt"));
    if (prompt.empty()) return base::fail("prompt is required", base::ErrorKind::InvalidArgument);
    kindInfo k;
    // Synonyms collapse here to one canonical kind, and later code compares against that form
    // only.
    if (word == "image" || word == "images") {
      k = {"image", ".png", cfg.GoogleAIImageModel};
    } else if (word == "video" || word == "videos") {
      k = {"video", ".mp4", cfg.GoogleAIVideoModel};
    } else if (word == "music" || word == "audio" || word == "song") {
      k = {"music", ".mp3", cfg.GoogleAIMusicModel};
    } else {
      return base::fail("kind must be image, video, or music", base::ErrorKind::InvalidArgument);
    }
    std::string setting = base::trim(k.model);
    if (setting.empty()) return base::fail(fmt::format("no Google AI {} model is selected in Settings", k.kind));
    // May swap the setting for another model: "veo-3.1" without its prefix is no alias and becomes
    // the video default, which then takes the interactions route.
    std::string model = normalizeGoogleMediaModelSelection(k.kind, setting);
    std::string rawPath = base::trim(textArg(args, "outputPath"));
    // "Red fox" as an image gives red-fox.png. As this name already has an extension,
    // saveGoogleMediaBytes keeps it whatever type the reply declares.
    if (rawPath.empty()) rawPath = sanitizeOpenRouterMediaFilename(prompt) + k.ext;
    auto outputPath = resolvePath(policy, rawPath);
    if (!outputPath) return base::fail(outputPath.error());

    // Vets the configured address, so a plain http address on a host that is not loopback ends the
    // call here, before a request could carry the key.
    auto origin = serviceEndpoint("Google AI API URL", serviceOrigin(kGoogleAIBaseVariable, kGoogleAIBaseDefault), "", true);
    if (!origin) return base::fail(origin.error());
    // The member named base does not hide the base namespace: name lookup before :: skips
    // variables, so base::trim and the like still work in this class.
    base = serviceOrigin(kGoogleAIBaseVariable, kGoogleAIBaseDefault);
    keyOrigin = urlOrigin(*origin);

    std::string apiModel = stripGooglePrefix(model);
    // Decided on the bare name after normalising. Video models that do not start with "veo-" are
    // served by the interactions route like images and music.
    if (k.kind == "video" && base::startsWith(apiModel, "veo-")) {
      return executeVeoVideo(ctx, args, model, apiModel, prompt, *outputPath);
    }
    return executeInteractionMedia(ctx, args, k.kind, model, apiModel, prompt, *outputPath);
  }

 private:
  base::Result<OJson> googleInteractionInput(const std::string& prompt, const std::string& referencePath) const {
    // Without a reference the prompt is sent as a plain string; with one the input becomes an
    // array of an image item and a text item.
    if (referencePath.empty()) return OJson(prompt);
    auto path = resolvePath(policy, referencePath);
    if (!path) return base::fail(path.error());
    // The file is opened through the policy's own handle on the workspace, not by its resolved
    // path alone.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("read reference image"));
    auto fd = files->openFile(*path, O_RDONLY);
    if (!fd) return base::fail(fd.error().wrap("read reference image"));
    auto bytes = platform::readAll(fd->get(), *path);
    if (!bytes) return base::fail(bytes.error().wrap("read reference image"));
    // The extension decides and the bytes are sniffed only if it is unknown, so ref.webp is sent
    // as image/webp without looking inside. Lower-casing lets ".WEBP" match as well.
    std::string mime = http::typeByExtension(base::toLowerAscii(lastExtension(base::path::base(*path))));
    if (mime.empty()) mime = http::detectContentType(*bytes);
    OJson image = OJson::object();
    image["type"] = "image";
    image["data"] = base::base64::encode(*bytes);
    image["mime_type"] = mime;
    OJson text = OJson::object();
    text["type"] = "text";
    text["text"] = prompt;
    return OJson::array({image, text});
  }

  // All three kinds of request start here, so each one carries the key together with the header's
  // secret mark and the origin it belongs to. A request built elsewhere would lack those two
  // limits on where the key may go.
  KeyedRequest keyed(std::string method, std::string url) const {
    KeyedRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.header.set("x-goog-api-key", key);
    r.secretHeaders = {"x-goog-api-key"};
    r.keyOrigin = keyOrigin;
    return r;
  }

  // The path must begin with a slash because it is appended straight to base. Statuses outside 200
  // to 299 become errors that quote the service's trimmed answer.
  base::Result<std::string> googleAPIJSONRequest(const base::Context& ctx, const std::string& path, const OJson& body) const {
    KeyedRequest r = keyed("POST", base + path);
    r.header.set("Content-Type", "application/json");
    r.body = json::write(body);
    auto reply = sendKeyed(ctx, r, std::chrono::seconds(180), kGenerateCap);
    if (!reply) return base::fail(reply.error().wrap("Google AI request failed"));
    if (reply->statusCode < 200 || reply->statusCode > 299) {
      return base::fail(fmt::format("Google AI request failed ({}): {}", reply->statusCode, base::trim(reply->body)));
    }
    return std::move(reply->body);
  }

  base::Result<std::string> googleAPIGet(const base::Context& ctx, const std::string& path) const {
    // Status replies are small next to media, hence the shorter timeout and lower limit than for
    // generation.
    auto reply = sendKeyed(ctx, keyed("GET", base + path), std::chrono::seconds(120), kStatusCap);
    if (!reply) return base::fail(reply.error().wrap("Google AI status request failed"));
    if (reply->statusCode < 200 || reply->statusCode > 299) {
      return base::fail(fmt::format("Google AI status request failed ({}): {}", reply->statusCode, base::trim(reply->body)));
    }
    return std::move(reply->body);
  }

  // The key goes only when the URL is on the configured service.
  base::Result<KeyedReply> googleDownloadBinary(const base::Context& ctx, const std::string& url) const {
    // Takes a whole URL rather than a path, because the address comes from the service's reply and
    // may name another host.
    auto reply = sendKeyed(ctx, keyed("GET", url), std::chrono::seconds(300), kDownloadCap);
    if (!reply) return base::fail(reply.error().wrap("download generated Google media"));
    if (reply->statusCode < 200 || reply->statusCode > 299) {
      return base::fail(
          fmt::format("download generated Google media failed ({}): {}", reply->statusCode, base::trim(reply->body)));
    }
    // A cut-off body would be saved as a broken video, so it is an error. The status is tested
    // first so that a failed download is reported by its status.
    if (reply->truncated) {
      return base::fail(base::Error(fmt::format("the video is larger than {} bytes", kDownloadCap))
                            .wrap("download generated Google media"));
    }
    return reply;
  }

  base::Result<ToolResult> executeInteractionMedia(const base::Context& ctx, const OJson& args, const std::string& kind,
                                                   const std::string& model, const std::string& apiModel,
                                                   const std::string& prompt, const std::string& outputPath) const {
    // The reference is read before the request goes out, so an unreadable image ends the call
    // without generating anything.
    auto input = googleInteractionInput(prompt, base::trim(textArg(args, "referenceImagePath")));
    if (!input) return base::fail(input.error());
    std::string aspect = base::trim(textArg(args, "aspectRatio"));
    std::string size = base::trim(textArg(args, "size"));
    OJson format = OJson::object();
    // The service calls this kind audio, while the tool's results keep saying music.
    format["type"] = kind == "music" ? "audio" : kind;
    // Options that do not fit the kind are dropped silently: music gets neither, and video gets
    // the aspect ratio but no size.
    if (kind != "music" && !aspect.empty()) format["aspect_ratio"] = aspect;
    if (kind == "image" && !size.empty()) format["image_size"] = size;
    OJson body = OJson::object();
    body["model"] = apiModel;
    body["input"] = std::move(*input);
    body["response_format"] = std::move(format);
    auto reply = googleAPIJSONRequest(ctx, "/v1beta/interactions", body);
    if (!reply) return base::fail(reply.error());
    auto decoded = decodeInteraction(*reply);
    if (!decoded) return base::fail(decoded.error().wrap("parse Google media response"));

    auto [data, mime, notes] = extract(kind, *decoded);
    // The notes are worth having even without media, since the model may explain in words why it
    // made none; they go into the error.
    if (base::trim(data).empty()) {
      return base::fail(fmt::format("Google AI returned no {} data. Raw text: {}", kind, base::trim(notes)));
    }
    auto bytes = base::base64::decode(data);
    if (!bytes) return base::fail(bytes.error().wrap("decode generated Google media"));
    // The path written can differ from the one asked for, as tune.bin with audio/wav becomes
    // tune.wav, so the result reports the returned path.
    auto written = saveGoogleMediaBytes(policy, outputPath, *bytes, mime);
    if (!written) return base::fail(written.error());
    OJson result = {{"id", decoded->id}, {"kind", kind}, {"model", model}};
    if (!notes.empty()) result["notes"] = notes;
    result["outputPath"] = *written;
    return ToolResult{std::move(result),
                      fmt::format("Generated {} with Google AI model {} and saved it to {}.", kind, model, *written)};
  }

  // Returns data, type and notes. A top-level member wins, then the first matching item in step
  // order. The notes hold the texts met up to that point, so text after the media is not included.
  static std::tuple<std::string, std::string, std::string> extract(const std::string& kind,
                                                                   const googleInteractionResponse& r) {
    std::vector<std::string> notes;
    if (std::string t = base::trim(r.outputText); !t.empty()) notes.push_back(t);
    auto joined = [&] { return base::join(notes, "\n"); };
    const googleInteractionMedia& top = kind == "image" ? r.outputImage : kind == "music" ? r.outputAudio : r.outputVideo;
    // Blank data counts as missing, and the search goes on into the steps.
    if (top.present && !base::trim(top.data).empty()) return {top.data, top.mimeType, joined()};
    std::string word = kind == "music" ? "audio" : kind;
    for (const auto& step : r.steps) {
      for (const auto& item : step) {
        // Collected before the media checks, so text in the same item as the media is kept.
        if (std::string t = base::trim(item.text); !t.empty()) notes.push_back(t);
        const googleInteractionMedia& m = kind == "image" ? item.image : kind == "music" ? item.audio : item.video;
        if (m.present && !base::trim(m.data).empty()) return {m.data, m.mimeType, joined()};
        // The bare form is accepted only if the item's type names the wanted kind; otherwise an
        // image item could be returned as music.
        if (item.type == word && !base::trim(item.data).empty()) return {item.data, item.mimeType, joined()};
      }
    }
    return {"", "", joined()};
  }

  base::Result<ToolResult> executeVeoVideo(const base::Context& ctx, const OJson& args, const std::string& model,
                                           const std::string& apiModel, const std::string& prompt,
                                           const std::string& outputPath) const {
    OJson instance = {{"prompt", prompt}};
    // The Veo endpoint has its own member names, aspectRatio and resolution, where the
    // interactions body uses aspect_ratio and image_size.
    if (std::string a = base::trim(textArg(args, "aspectRatio")); !a.empty()) instance["aspectRatio"] = a;
    if (std::string s = base::trim(textArg(args, "size")); !s.empty()) instance["resolution"] = s;
    auto started = googleAPIJSONRequest(ctx, "/v1beta/models/" + apiModel + ":predictLongRunning",
                                        OJson{{"instances", OJson::array({instance})}});
    if (!started) return base::fail(started.error());
    googleLongRunningOperation op;
    if (auto d = decodeOperation(*started, op); !d) return base::fail(d.error().wrap("parse Veo operation"));
    // The name is the only handle for polling, so without it the job cannot be followed.
    if (base::trim(op.name).empty()) return base::fail("Google Veo returned no operation name");

    // A missing or unreadable value means 600; others are clamped, so 5 becomes 30 and 1000000
    // becomes 900.
    int64_t limit = std::clamp<int64_t>(truncatedInt(argValue(args, "timeoutSeconds")).value_or(600), 30, 900);
    base::Time deadline = pacing.now().add(std::chrono::seconds(limit));
    // The deadline is tested only before a wait, so the last poll can fall after it. With 45
    // seconds, and leaving request time aside, waits start at 0, 10, 20, 30 and 40 and the fifth
    // poll comes at 50.
    while (pacing.now() < deadline) {
      // Waiting comes first, so a start reply that already says done is still polled once before
      // its samples are used.
      pacing.sleep(std::chrono::seconds(10));
      std::string name = op.name;
      // Both "operations/op-1" and "/operations/op-1" must lead to a single slash after v1beta.
      if (base::startsWith(name, "/")) name.erase(0, 1);
      auto status = googleAPIGet(ctx, "/v1beta/" + name);
      // One failed status request ends the call; there is no second try.
      if (!status) return base::fail(status.error());
      if (auto d = decodeOperation(*status, op); !d) return base::fail(d.error().wrap("parse Veo status"));
      // Tested ahead of done, because a failed job can report done as well and would otherwise be
      // described as having no sample.
      if (op.error.is_object() && !op.error.empty()) {
        return base::fail(fmt::format("Google Veo reported an error: {}", json::valueText(op.error)));
      }
      if (!op.done) continue;
      if (op.sampleURIs.empty()) return base::fail("Google Veo finished without a downloadable video sample");
      // Only the first sample is fetched, even if the job made several.
      std::string uri = base::trim(op.sampleURIs.front());
      if (uri.empty()) return base::fail("Google Veo finished without a video URI");
      auto video = googleDownloadBinary(ctx, uri);
      if (!video) return base::fail(video.error());
      // The type matters when the output path has no extension or ends in .bin; the fallback then
      // still gives the file .mp4.
      std::string type = base::trim(video->contentType).empty() ? "video/mp4" : video->contentType;
      auto written = saveGoogleMediaBytes(policy, outputPath, video->body, type);
      if (!written) return base::fail(written.error());
      OJson result = {{"kind", "video"}, {"model", model}, {"operation", op.name}, {"outputPath", *written}};
      return ToolResult{std::move(result),
                        fmt::format("Generated video with Google AI model {} and saved it to {}.", model, *written)};
    }
    return base::fail(fmt::format("Google Veo video generation timed out after {} seconds", limit));
  }

  FileAccessPolicy policy;
  store::VelunorConfig cfg;
  MediaPacing pacing;
  // Per call.
  std::string key, base, keyOrigin;
};

}  // namespace

// Lower-casing comes before the cut because it can change a character's length in bytes. The limit
// is 48 bytes, not characters, and utf8Prefix does not split one. Dots are replaced too, so the
// stem has no extension of its own.
std::string sanitizeOpenRouterMediaFilename(std::string_view prompt) {
  std::string lower = base::toLowerUnicode(base::trim(prompt));
  std::string cut(base::utf8Prefix(lower, 48));
  for (char& c : cut) {
    if (std::string_view(" _./\\:*?\"<>|\r\n").find(c) != std::string_view::npos) c = '-';
  }
  size_t b = cut.find_first_not_of('-');
  // Reached when the prompt is empty or made only of replaced characters, such as ":?  *". It also
  // keeps npos from reaching substr, which would throw.
  if (b == std::string::npos) return "openrouter-media";
  return cut.substr(b, cut.find_last_not_of('-') - b + 1);
}

std::string normalizeGoogleMediaModelSelection(std::string_view kind, std::string_view model) {
  std::string k = base::toLowerUnicode(base::trim(kind));
  std::string m = base::trim(model);
  // Blank stays blank instead of turning into a default, so an unset model is not hidden.
  if (m.empty()) return m;
  const auto& table = googleMediaModelAliases();
  auto byKind = table.find(k);
  // A kind without aliases passes its model through as given, trimmed but in its original case.
  if (byKind == table.end()) return m;
  // The lookup uses the lower-cased name, so keys added to the table have to be lower-case to be
  // found.
  if (auto it = byKind->second.find(base::toLowerUnicode(m)); it != byKind->second.end()) return it->second;
  // From here the model is unknown for a known kind and the kind's default replaces it. The last
  // return serves whatever kind is neither image nor video, so a new kind in the table would need
  // its own line.
  if (k == "image") return "google/gemini-3.1-flash-image";
  if (k == "video") return "google/gemini-omni-flash-preview";
  return "google/lyria-3-clip-preview";
}

std::string googleMediaExtension(std::string_view mimeType, std::string_view bytes) {
  std::string t = base::toLowerAscii(base::trim(mimeType));
  // Sniffing happens only for an empty type; a declared but unknown one is respected and ends in
  // an empty result.
  if (t.empty() && !bytes.empty()) t = base::toLowerAscii(http::detectContentType(bytes));
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"png", ".png"}, {"jpeg", ".jpg"}, {"webp", ".webp"}, {"gif", ".gif"},
      {"mp4", ".mp4"}, {"wav", ".wav"},  {"mpeg", ".mp3"},  {"mp3", ".mp3"}};
  // Matches by substring in table order, so "audio/x-wav" and "audio/wav; rate=24000" both give
  // .wav without listing each variant.
  for (const auto& [part, ext] : kRules) {
    if (base::contains(t, part)) return std::string(ext);
  }
  return "";
}

// Returns the path really written, which callers should report instead of the one they passed. An
// extension other than .bin is taken as the user's choice and kept.
base::Result<std::string> saveGoogleMediaBytes(const FileAccessPolicy& policy, const std::string& path,
                                               std::string_view bytes, std::string_view mimeType) {
  std::string target = path;
  std::string ext = lastExtension(path);
  std::string lower = base::toLowerAscii(ext);
  if (lower.empty() || lower == ".bin") {
    if (std::string found = googleMediaExtension(mimeType, bytes); !found.empty()) {
      // Cuts off the old extension by its length: "a/out.BIN" loses four characters and gains
      // ".webp", while "b/out" loses none.
      target = path.substr(0, path.size() - ext.size()) + found;
    }
  }
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap("create output directory"));
  // The parent directories have to exist before the file is put in place, and a path that gives no
  // access under the policy fails in one of these two steps.
  if (auto made = files->makeDirs(base::path::dir(target)); !made) return base::fail(made.error().wrap("create output directory"));
  if (auto w = files->replaceFile(target, bytes, 0644); !w) return base::fail(w.error().wrap("save generated Google media"));
  return target;
}

// The tool holds its own copy of the settings, so later changes to cfg need a new tool to take
// effect.
std::shared_ptr<Tool> NewGoogleMediaGenerationTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                                   MediaPacing pacing) {
  return std::make_shared<googleMediaGenerationTool>(policy, cfg, std::move(pacing));
}

MediaPacing suppliedPacing(const ToolSupplies& s) {
  // Plain waits: a poll's pause does not end with the chat (the next request does).
  auto sleep = s.Sleep;
  // The lambda holds its own copy of the sleep function, since s is a reference that may be gone
  // by the time a poll waits. The sleep's result is dropped on purpose, as the pacing interface
  // has no way to report it.
  return {s.Now, [sleep](std::chrono::nanoseconds d) { (void)sleep(base::Context::background(), d); }};
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // Policy, settings and pacing are read from the supplies when the entry builds the tool, not
  // when it is registered.
  catalogue.add({"google_generate_media", ToolGroup::Workspace, [](const ToolSupplies& s) {
                   return NewGoogleMediaGenerationTool(s.Policy, s.Config, suppliedPacing(s));
                 }});
}

}  // namespace velunor::tools
