/*
 * Reads the compute devices and the default context length out of a log that another process may
 * still be writing. GetInferenceInfo opens the file anew for each pass, and scan reads it from the
 * start, matching lines with precompiled patterns. A pass is complete once it meets the context
 * length line or a line after the device block, since until then more devices could follow. An
 * incomplete pass is thrown away and repeated until the context ends.
 */
#include "app/server/inference.hpp"

#include <re2/re2.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/server/paths.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace velunor::server {

using namespace std::chrono_literals;

// The ordered type keeps the keys in this order in the log line that scan writes.
nlohmann::ordered_json InferenceCompute::toJson() const {
  return {{"Library", Library}, {"Variant", Variant}, {"Compute", Compute},
          {"Driver", Driver},   {"Name", Name},       {"VRAM", VRAM}};
}

namespace {

// 65536 bytes. A line can hold at most 65535 before its newline, because scan gives up once the
// buffer reaches this size.
constexpr size_t kLineBuffer = 64 * 1024;

// The log is bytes: with byte semantics "." and "[^\"]" also take a byte that is not UTF-8, as a
// character-based reader would take its replacement character. The patterns are ASCII.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

struct Patterns {
  RE2 compute{"inference compute.*library=", byteOptions()};
  RE2 defaultCtx{"vram-based default context", byteOptions()};
  RE2 numCtx{R"(default_num_ctx=(\d+))", byteOptions()};
  std::unique_ptr<RE2> quoted[6];
  std::unique_ptr<RE2> bare[6];
  Patterns() {
    // The order is that of the fields in InferenceCompute, which parseCompute fills by index;
    // "total" ends up in VRAM.
    const char* keys[6] = {"library", "variant", "compute", "driver", "name", "total"};
    for (int i = 0; i < 6; ++i) {
      quoted[i] = std::make_unique<RE2>(std::string("inference compute.*") + keys[i] + "=\"([^\"]*)\"", byteOptions());
      // The value must be followed by white space, so a bare value at the very end of a line is
      // not taken.
      bare[i] = std::make_unique<RE2>(std::string("inference compute.*") + keys[i] + R"(=(\S+)\s)", byteOptions());
    }
  }
};

// Compiled on first use and then shared by all passes.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The quoted form has to be tried first: on name="NVIDIA RTX 3060" the bare pattern would return
// "NVIDIA with its opening quote. A key found in neither form gives an empty string.
std::string keyValue(const std::string& line, int key) {
  std::string v;
  if (RE2::PartialMatch(line, *patterns().quoted[key], &v)) return v;
  if (RE2::PartialMatch(line, *patterns().bare[key], &v)) return v;
  return "";
}

InferenceCompute parseCompute(const std::string& line) {
  return {keyValue(line, 0), keyValue(line, 1), keyValue(line, 2),
          keyValue(line, 3), keyValue(line, 4), keyValue(line, 5)};
}

// One pass over the log. True when the info is complete.
bool scan(std::FILE* f, InferenceInfo& info) {
  // Each pass starts at the top of the file, so devices kept from the last one would be listed
  // twice.
  info.Computes.clear();
  std::string line;
  for (;;) {
    line.clear();
    bool sawNewline = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      if (c == '\n') {
        sawNewline = true;
        break;
      }
      line.push_back(static_cast<char>(c));
      // A line that does not fit the reader's buffer ends this pass.
      if (line.size() >= kLineBuffer) return false;
    }
    if (!sawNewline && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (RE2::PartialMatch(line, patterns().compute)) {
      InferenceCompute ic = parseCompute(line);
      base::log::info("Matched", {{"inference compute", base::json::write(ic.toJson())}});
      info.Computes.push_back(std::move(ic));
      // A device line without its newline may still be growing, so the pass counts as incomplete.
      if (!sawNewline) return false;
      continue;
    }
    if (RE2::PartialMatch(line, patterns().defaultCtx)) {
      std::string digits;
      int64_t n = 0;
      // Digits too large for 64 bits leave the length at 0, but the line still completes the pass.
      if (RE2::PartialMatch(line, patterns().numCtx, &digits) &&
          std::from_chars(digits.data(), digits.data() + digits.size(), n).ec == std::errc()) {
        info.DefaultContextLength = n;
        base::log::info("Matched default context length", {{"default_num_ctx", n}});
      }
      return true;
    }
    // The first other line after a device ends the block. The context length is therefore found
    // only if its line comes directly after the devices or before them.
    if (!info.Computes.empty()) return true;
    if (!sawNewline) return false;
  }
}

}  // namespace

base::Result<InferenceInfo> GetInferenceInfo(const base::Context& ctx, const std::string& logPath) {
  InferenceInfo info;
  for (;;) {
    if (ctx.done()) return base::fail("timeout scanning server log for inference compute details");
    std::FILE* f = std::fopen(logPath.c_str(), "rb");
    if (!f) {
      base::log::debug("failed to open server log", {{"log", logPath}, {"error", base::errnoText(errno)}});
      // Waiting on the context lets a caller's budget end the wait on time.
      ctx.waitFor(1s);
      continue;
    }
    bool complete = scan(f, info);
    // Closed on both outcomes; the next pass opens the path again and so also sees a file that has
    // been replaced.
    std::fclose(f);
    if (complete) return info;
    ctx.waitFor(100ms);
  }
}

base::Result<InferenceInfo> GetInferenceInfo(const base::Context& ctx) {
  return GetInferenceInfo(ctx, paths().serverLog);
}

}  // namespace velunor::server
