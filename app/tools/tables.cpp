/*
 * Compiles the regular expressions the tools share, and holds their media alias table, release
 * store and clock. The four pattern accessors return references into one object, and that object,
 * the alias table and the release store are function-local statics built on first call, so they
 * are ready whatever the order of static initialisation. The patterns and aliases are const
 * afterwards, while the release store and the clock stay writable.
 */
#include "app/tools/tables.hpp"

#include <re2/re2.h>

namespace velunor::tools {

namespace {

struct Patterns {
  // A quote, a space or a closing angle bracket ends the captured value, so src=pic.jpg width=3
  // yields pic.jpg.
  re2::RE2 imageTag{R"re((?i)<img[^>]+src=["']?([^"' >]+))re"};
  re2::RE2 cssURL{R"re((?i)url\(([^)]+)\))re"};
  re2::RE2 markdownImage{R"re(!\[[^\]]*\]\(([^)]+)\))re"};
  re2::RE2 importantLine{
      R"re((?i)(error|exception|traceback|panic|failed|failure|warning|not found|cannot|timed out|denied|invalid|missing|undefined|unable|fatal|stack trace|module not found|permission))re"};
};

const Patterns& patterns() {
  // C++ runs this initialiser once even if several threads arrive together; the first call
  // compiles all four expressions.
  static const Patterns p;
  return p;
}

}  // namespace

const re2::RE2& imageTagSourcePattern() { return patterns().imageTag; }
const re2::RE2& cssURLPattern() { return patterns().cssURL; }
const re2::RE2& markdownImagePattern() { return patterns().markdownImage; }
const re2::RE2& importantLinePattern() { return patterns().importantLine; }

const MediaModelAliases& googleMediaModelAliases() {
  // Canonical ids also map to themselves, so looking up a result again changes nothing. Short
  // video ids gain a suffix: google/veo-3.1 becomes google/veo-3.1-generate-preview.
  static const MediaModelAliases table = {
      {"image",
       {
           {"google/gemini-3.1-flash-image", "google/gemini-3.1-flash-image"},
           {"google/gemini-3.1-flash-image-preview", "google/gemini-3.1-flash-image"},
           {"google/gemini-3.1-flash-lite-image", "google/gemini-3.1-flash-lite-image"},
           {"google/gemini-3.1-flash-lite-image-preview", "google/gemini-3.1-flash-lite-image"},
           {"google/gemini-3-pro-image", "google/gemini-3-pro-image"},
           {"google/gemini-3-pro-image-preview", "google/gemini-3-pro-image"},
       }},
      {"video",
       {
           {"google/gemini-omni-flash-preview", "google/gemini-omni-flash-preview"},
           {"google/veo-3.1-generate-preview", "google/veo-3.1-generate-preview"},
           {"google/veo-3.1-fast-generate-preview", "google/veo-3.1-fast-generate-preview"},
           {"google/veo-3.1-lite-generate-preview", "google/veo-3.1-lite-generate-preview"},
           {"google/veo-3.1-fast", "google/veo-3.1-fast-generate-preview"},
           {"google/veo-3.1", "google/veo-3.1-generate-preview"},
           {"google/veo-3.1-lite", "google/veo-3.1-lite-generate-preview"},
       }},
      {"music",
       {
           {"google/lyria-3-clip-preview", "google/lyria-3-clip-preview"},
           {"google/lyria-3-pro-preview", "google/lyria-3-pro-preview"},
       }},
  };
  return table;
}

ValidatedReleases& validatedReleases() {
  static ValidatedReleases releases;
  return releases;
}

std::function<base::Time()> nowFunc = [] { return base::Time::now(); };

}  // namespace velunor::tools
