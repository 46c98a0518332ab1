/*
 * Builds the lookup tables, model catalogues and compiled patterns that the rest of the program
 * reads as constants. Each table comes from a builder function in the unnamed namespace, and the
 * definitions at the end call those builders once, from top to bottom, during static
 * initialisation. Patterns go through one helper that stops the program if an expression is
 * malformed, so a reader can use them without checking. Code that runs in another source file's
 * static initialisers must not read these objects, since C++ does not fix the order between files.
 */
#include "app/ui/tables.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "envconfig/envconfig.hpp"
#include "platform/env.hpp"

namespace velunor::ui {

namespace {

// Built once and kept for the life of the process.
const re2::RE2& compile(const char* pattern) {
  // Deliberately never deleted: the global references bound to it stay valid even while other
  // static objects are being destroyed at exit.
  auto* re = new re2::RE2(pattern);
  // RE2 does not throw on a malformed expression, it only reports it through ok(). Without this
  // check the pattern would just never match, and the mistake would go unnoticed.
  if (!re->ok()) {
    std::fprintf(stderr, "ui: pattern %s does not compile: %s\n", pattern, re->error().c_str());
    std::abort();
  }
  return *re;
}

// Lookups in the set are exact, so the caller has to pass the bare domain in lower case.
// "Example.com" is not found, and neither is a subdomain such as "mail.example.com".
std::set<std::string> blockedSignupEmailDomainsInit() {
  return {
      // placeholders
      "example.com", "example.net", "example.org", "test.com",
      // disposable mailboxes
      "mailinator.com", "guerrillamail.com", "10minutemail.com", "temp-mail.org", "yopmail.com",
      "trashmail.com", "sharklasers.com", "getnada.com", "dispostable.com", "throwawaymail.com",
  };
}

// Ranks from `top` down in steps of two, in the order given.
std::unordered_map<std::string, int> descendingRanks(int top, std::initializer_list<const char*> ids) {
  // A repeated id keeps its first rank, because emplace does not overwrite, yet the repeat still
  // uses up a step: with top 302 and the ids a, b, a, c the result is a 302, b 300, c 296.
  std::unordered_map<std::string, int> m;
  for (const char* id : ids) {
    m.emplace(id, top);
    top -= 2;
  }
  return m;
}

// Position decides the rank, so inserting an id lowers every one after it by two. With 22 ids the
// ranks run from 302 down to 302 - 21 * 2 = 260.
std::unordered_map<std::string, int> openRouterRecommendedPaidRanksInit() {
  return descendingRanks(302, {
      "anthropic/claude-fable-5",   "anthropic/claude-sonnet-5",   "anthropic/claude-opus-4.8",
      "anthropic/claude-opus-4.7",  "anthropic/claude-sonnet-4.6", "openai/gpt-5.5",
      "openai/gpt-5.4",             "deepseek/deepseek-v4-pro",    "deepseek/deepseek-v4-flash",
      "google/gemini-3.5-flash",    "google/gemini-3-flash-preview", "google/gemini-2.5-flash",
      "google/gemini-2.5-flash-lite", "z-ai/glm-5.2",              "minimax/minimax-m3",
      "stepfun/step-3.7-flash",     "tencent/hy3-preview",         "xiaomi/mimo-v2.5-pro",
      "xiaomi/mimo-v2.5",           "deepseek/deepseek-v3.2",      "google/gemini-3.1-flash-lite",
      "google/gemma-4-31b-it",
  });
}

// The ":free" suffix is part of the key, so a lookup without it misses. The 16 ids run from 320
// down to 290 and overlap the paid ranks: the tenth, "google/gemma-4-31b-it:free", gets 320 - 9 *
// 2 = 302, the same as the first paid model. Ranks therefore order models within one table, not
// across both.
std::unordered_map<std::string, int> openRouterRecommendedFreeRanksInit() {
  return descendingRanks(320, {
      "openrouter/free",
      "nvidia/nemotron-3-ultra-550b-a55b:free",
      "poolside/laguna-m.1:free",
      "nvidia/nemotron-3-super-120b-a12b:free",
      "cohere/north-mini-code:free",
      "poolside/laguna-xs.2:free",
      "openai/gpt-oss-120b:free",
      "nvidia/nemotron-3-nano-30b-a3b:free",
      "poolside/laguna-xs-2.1:free",
      "google/gemma-4-31b-it:free",
      "nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free",
      "nvidia/nemotron-nano-12b-v2-vl:free",
      "google/gemma-4-26b-a4b-it:free",
      "qwen/qwen3-next-80b-a3b-instruct:free",
      "meta-llama/llama-3.3-70b-instruct:free",
      "qwen/qwen3-coder:free",
  });
}

// Written out pair by pair because a preview id and its short alias share one rank, which
// descendingRanks cannot express as it lowers the rank after each id.
std::unordered_map<std::string, int> openRouterRecommendedVideoRanksInit() {
  return {
      {"google/gemini-omni-flash-preview", 300},
      {"google/veo-3.1-generate-preview", 290},
      {"google/veo-3.1", 290},
      {"google/veo-3.1-fast-generate-preview", 280},
      {"google/veo-3.1-fast", 280},
      {"google/veo-3.1-lite-generate-preview", 270},
      {"google/veo-3.1-lite", 270},
  };
}

// Fills the fields that the Google AI and AirLLM lists have in common. Tool support is the one
// capability passed in, since it differs between the two lists.
responses::Model catalogueModel(const char* id, const char* name, const char* description, const char* provider,
                     bool tools) {
  responses::Model m;
  m.Model = id;
  m.Cloud = true;
  m.Provider = provider;
  m.DisplayName = name;
  m.Description = description;
  m.Vision = true;
  m.SupportsTools = tools;
  return m;
}

// The list keeps this order, unlike the rank maps. The ids begin with "google/" while the provider
// is "googleai", so the provider cannot be derived from the id's prefix.
std::vector<responses::Model> defaultGoogleAIModelsInit() {
  auto g = [](const char* id, const char* name, const char* description) {
    return catalogueModel(id, name, description, "googleai", true);
  };
  return {
      g("google/gemini-3.5-flash", "Gemini 3.5 Flash",
        "Fast frontier Gemini model for chat, coding, and long-horizon agent workflows."),
      g("google/gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview",
        "High-end reasoning and multimodal Gemini model for deeper tasks."),
      g("google/gemini-3.1-pro-preview-customtools", "Gemini 3.1 Pro Preview Custom Tools",
        "Gemini 3.1 Pro variant tuned to prioritize custom tool use."),
      g("google/gemini-3-flash-preview", "Gemini 3 Flash Preview",
        "Current Gemini 3 preview model for rich multimodal understanding and agentic work."),
      g("google/gemini-3.5-pro", "Gemini 3.5 Pro",
        "Higher-end Gemini 3.5 model for deeper reasoning and longer-form work."),
      g("google/gemini-3.1-flash-lite", "Gemini 3.1 Flash Lite",
        "Low-latency Gemini chat model for fast everyday requests."),
      g("google/gemini-2.5-pro", "Gemini 2.5 Pro", "Advanced Gemini 2.5 model for complex text and code tasks."),
      g("google/gemini-2.5-flash", "Gemini 2.5 Flash", "Balanced Gemini model for quick multimodal responses."),
      g("google/gemini-2.5-flash-lite", "Gemini 2.5 Flash Lite",
        "Budget-friendly Gemini model for lightweight chat tasks."),
  };
}

// Each id is "airllm/" followed by the model's own owner/name path, so cutting off that first
// segment gives back "Qwen/Qwen3-32B" style names, in the letter case written here.
std::vector<responses::Model> defaultAirLLMModelsInit() {
  auto a = [](const char* id, const char* name, const char* description) {
    return catalogueModel(id, name, description, "airllm", false);
  };
  return {
      a("airllm/qwen/Qwen3-32B", "Qwen/Qwen3-32B",
        "High-quality local model with a strong quality-to-VRAM balance for AirLLM."),
      a("airllm/qwen/Qwen3-235B-A22B", "Qwen/Qwen3-235B-A22B",
        "Very large local model supported by AirLLM for higher-end systems."),
      a("airllm/deepseek-ai/DeepSeek-V3", "DeepSeek-V3",
        "Large local DeepSeek model for reasoning-heavy tasks in AirLLM."),
      a("airllm/meta-llama/Llama-3.1-70B-Instruct", "Llama-3.1-70B-Instruct",
        "Strong general-purpose local model through AirLLM."),
      a("airllm/meta-llama/Llama-3.1-405B-Instruct", "Llama-3.1-405B-Instruct",
        "Ultra-large AirLLM option for very capable hardware."),
      a("airllm/mistralai/Mistral-Large-Instruct-2407", "Mistral Large Instruct 2407",
        "High-end instruction model for local AirLLM use."),
  };
}

// The lambda takes the kind first so that the rows read in groups, then reorders the values to
// match the struct's fields. Both sides are positional and mostly strings, so a swapped pair would
// still compile. Each kind has exactly one recommended entry. The seven video ids are the same
// ones that the video rank table holds, so a new video model needs a row there too if it is to
// have a rank.
std::vector<googleAIMediaModelSummary> googleAIMediaModelsInit() {
  auto m = [](const char* kind, const char* id, const char* name, bool recommended, const char* description) {
    return googleAIMediaModelSummary{id, name, kind, description, recommended};
  };
  return {
      m("image", "google/gemini-3.1-flash-image", "Gemini 3.1 Flash Image", true,
        "Nano Banana 2. Google recommends this as the go-to image model."),
      m("image", "google/gemini-3.1-flash-lite-image", "Gemini 3.1 Flash Lite Image", false,
        "Nano Banana Lite for lower-latency image generation and edits."),
      m("image", "google/gemini-3-pro-image", "Gemini 3 Pro Image", false,
        "Nano Banana Pro for higher-end, more structured visual generation."),
      m("video", "google/gemini-omni-flash-preview", "Gemini Omni Flash Preview", true,
        "Google's recommended default for fast conversational video generation and editing."),
      m("video", "google/veo-3.1-generate-preview", "Veo 3.1 Generate Preview", false,
        "Higher-end 8-second video generation with native audio."),
      m("video", "google/veo-3.1-fast-generate-preview", "Veo 3.1 Fast Generate Preview", false,
        "Fast-turn Veo 3.1 generation for quicker iteration and review loops."),
      m("video", "google/veo-3.1-lite-generate-preview", "Veo 3.1 Lite Generate Preview", false,
        "Lower-cost Veo 3.1 variant for rapid iteration."),
      m("video", "google/veo-3.1-fast", "Veo 3.1 Fast", false, "Short alias for the fast Veo 3.1 generation preview."),
      m("video", "google/veo-3.1", "Veo 3.1", false, "Short alias for the standard Veo 3.1 generation preview."),
      m("video", "google/veo-3.1-lite", "Veo 3.1 Lite", false, "Short alias for the lite Veo 3.1 generation preview."),
      m("music", "google/lyria-3-clip-preview", "Lyria 3 Clip Preview", true, "30-second music clips and loops."),
      m("music", "google/lyria-3-pro-preview", "Lyria 3 Pro Preview", false,
        "Full-length song generation with more structure."),
  };
}

// Rows are filled by position, and the two flags at the end are Vision, then Tools.
// "openai/gpt-oss-20b" with false, true takes no images but supports tools;
// "x-ai/grok-2-vision-1212" with true, false is the reverse.
std::vector<puterBuiltinModel> puterBuiltinModelsInit() {
  return {
      {"openai/gpt-5.5", "GPT-5.5", "OpenAI frontier model available through Puter.", true, true},
      {"openai/gpt-5.5-pro", "GPT-5.5 Pro", "Higher-compute GPT-5.5 variant available through Puter.", true, true},
      {"openai/gpt-5.2-chat", "GPT-5.2 Chat", "General chat model documented by Puter.", true, true},
      {"openai/gpt-oss-20b", "GPT-OSS 20B", "Open-weight coding and chat model available through Puter.", false, true},
      {"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6", "Anthropic Sonnet model available through Puter.", true,
       true},
      {"anthropic/claude-opus-4.7", "Claude Opus 4.7", "Anthropic Opus model available through Puter.", true, true},
      {"google/gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview", "Google Gemini model available through Puter.", true,
       true},
      {"x-ai/grok-4", "Grok 4", "xAI Grok model available through Puter.", true, true},
      {"x-ai/grok-4-fast", "Grok 4 Fast", "Fast xAI Grok model available through Puter.", true, true},
      {"x-ai/grok-2-vision-1212", "Grok 2 Vision 1212", "xAI vision model documented by Puter.", true, false},
  };
}

// The environment is read once, while the globals are built, so a later change has no effect until
// the program restarts. An empty variable counts as unset. An override is used exactly as given:
// no scheme is added and no trailing slash is removed.
std::string registrySiteBaseURLInit() {
  std::string v = platform::getEnv("VELUNOR_DOT_COM_URL");
  if (!v.empty()) return v;
  return "https://" + std::string(envconfig::kHostedServiceDomain);
}

// Lower-case words of four letters or more. Shorter ones such as "the" or "and" are not listed, so
// a lookup here does not filter them out.
std::set<std::string> learningImportStopWordsInit() {
  return {"about", "after", "again", "also",  "because", "before",  "being", "could", "every", "from",
          "have",  "into",  "just",  "more",  "need",    "only",    "really", "same", "some",  "than",
          "that",  "them",  "then",  "they",  "this",    "through", "user",  "using", "with",  "your"};
}

}  // namespace

// Built in this order.
const std::set<std::string> blockedSignupEmailDomains = blockedSignupEmailDomainsInit();
// Has to be applied before anyTagPattern, which matches these tags as well and would turn the line
// breaks into blanks. Opening and closing tags both match, in either letter case, and [^>]* takes
// in attributes even when they continue on the next line.
const re2::RE2& blockTagPattern =
    compile("(?is)</?(p|br|div|li|h[1-6]|section|article|tr|td|th|blockquote|title)[^>]*>");
// Needs at least one character between the brackets, so "<>" stays in the text, as does a "<" that
// no ">" follows.
const re2::RE2& anyTagPattern = compile("(?is)<[^>]+>");
const std::unordered_map<std::string, int> openRouterRecommendedPaidRanks = openRouterRecommendedPaidRanksInit();
const std::unordered_map<std::string, int> openRouterRecommendedFreeRanks = openRouterRecommendedFreeRanksInit();
const std::unordered_map<std::string, int> openRouterRecommendedVideoRanks = openRouterRecommendedVideoRanksInit();
// Two halves joined by "|": the verb before the noun, or the noun before the verb. \b demands
// whole words, so "images" does not count as "image". The s flag is left out on purpose of the
// match: "." stops at a line feed, and both words must stand on the same line.
const re2::RE2& imageRequestPattern = compile(
    R"((?i)\b(generate|create|make|design|draw|illustrate|render)\b.*\b(image|picture|photo|poster|logo|banner|wallpaper|icon|art|graphic|thumbnail|avatar)\b|\b(image|picture|photo|poster|logo|banner|wallpaper|icon|art|graphic|thumbnail|avatar)\b.*\b(generate|create|make|design|draw|illustrate|render)\b)");
const std::vector<responses::Model> defaultGoogleAIModels = defaultGoogleAIModelsInit();
const std::vector<responses::Model> defaultAirLLMModels = defaultAirLLMModelsInit();
const std::vector<googleAIMediaModelSummary> googleAIMediaModels = googleAIMediaModelsInit();
const std::vector<puterBuiltinModel> puterBuiltinModels = puterBuiltinModelsInit();
// The raw string needs its own delimiter because the pattern itself contains )" several times. The
// three attributes must come in this order, though others may stand between them. Id and name must
// not be empty, while the description may be. Values are captured as they stand in the page, with
// HTML entities left undecoded.
const re2::RE2& puterModelListItemPattern = compile(
    R"re((?s)<div class="model-list-item"[^>]*data-id="([^"]+)"[^>]*data-name="([^"]+)"[^>]*data-description="([^"]*)")re");
// Holds a reader rather than a value, so the switch can change while the program runs, unlike the
// base address below.
const envconfig::FlagReader corsEnabled = envconfig::Bool("TARNIK_CORS");
const std::string registrySiteBaseURL = registrySiteBaseURLInit();
const std::set<std::string> learningImportStopWords = learningImportStopWordsInit();

}  // namespace velunor::ui
