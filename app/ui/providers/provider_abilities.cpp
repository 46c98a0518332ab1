/*
 * Decides from fixed word lists what a remote model can probably do, because the answers rest on
 * names and not on any call to the provider. Ability tests say yes when one listed word occurs
 * anywhere in the id. Chat filters work mostly the other way round: words for speech, images,
 * embeddings and the like rule a model out, and OpenAI and Google ids must also match a positive
 * pattern. The word lists are constants, so the functions share no changing state and can be
 * called in any order.
 */
#include "app/ui/providers/provider_abilities.hpp"

#include <span>

#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

using Words = std::span<const std::string_view>;

// Only the text is lower-cased, so every word in the lists below must be written in lower case or
// it can never match.
bool hasAny(std::string_view text, Words words) { return containsAny(lowerTrim(text), words); }

constexpr std::string_view kOpenAIVision[] = {"gpt-4o", "gpt-4.1", "gpt-5", "chatgpt-4o", "computer-use"};
// "/o" catches ids such as "openai/o3-mini", and with them any id whose part after the slash
// starts with an o.
constexpr std::string_view kOpenAITools[] = {"gpt-4", "gpt-5", "chatgpt", "/o"};
constexpr std::string_view kGoogleAbilities[] = {"gemini"};
constexpr std::string_view kHuggingFaceVision[] = {"vision", "-vl", "/vl", "llava", "idefics", "glm-4.5v", "internvl", "image"};
constexpr std::string_view kHuggingFaceTools[] = {"coder", "gpt-oss", "qwen", "llama", "glm", "deepseek", "mistral"};
constexpr std::string_view kPuterVision[] = {"vision", "-vl",    "/vl",   "llava",  "idefics",    "gpt-4.1",
                                "gpt-4o", "gpt-5", "gemini", "claude", "grok-vision"};
constexpr std::string_view kPuterTools[] = {"gpt", "claude", "gemini", "grok", "qwen", "deepseek", "llama", "mistral", "coder"};
// "vl" stands here without the dash or slash the other lists ask for, so it also matches in the
// middle of a word, as in "my-vlarge-model".
constexpr std::string_view kAirLLMVision[] = {"vl", "vision", "multimodal", "llava"};
constexpr std::string_view kAirLLMTools[] = {"coder", "instruct", "qwen", "deepseek", "llama", "mistral"};

constexpr std::string_view kOpenAINotChat[] = {"embedding", "moderation", "whisper", "tts",  "transcribe",
                                  "dall-e",    "gpt-image",  "realtime", "audio"};
// These include the "openai/" part, so a bare "gpt-4o" is not taken for a chat model, although the
// vision and tools tests accept it.
constexpr std::string_view kOpenAIChatPrefixes[] = {"openai/gpt-", "openai/o", "openai/chatgpt", "openai/codex"};
constexpr std::string_view kGoogleNotChat[] = {"embedding", "tts", "live",  "translate", "veo",  "lyria",
                                  "imagen",    "banana", "music", "speech",  "audio"};
constexpr std::string_view kPuterNotChat[] = {"gpt-image", "image-preview", "seedream",  "flux",     "tts",
                                 "speech",    "transcribe",    "whisper",   "embedding", "rerank",
                                 "moderation", "video",        "audio-generation"};

}  // namespace

bool openAIModelSupportsVision(std::string_view id) { return hasAny(id, kOpenAIVision); }
bool openAIModelSupportsTools(std::string_view id) { return hasAny(id, kOpenAITools); }
bool googleAIModelSupportsVision(std::string_view id) { return hasAny(id, kGoogleAbilities); }
bool googleAIModelSupportsTools(std::string_view id) { return hasAny(id, kGoogleAbilities); }
bool huggingFaceModelSupportsVision(std::string_view id) { return hasAny(id, kHuggingFaceVision); }
bool huggingFaceModelSupportsTools(std::string_view id) { return hasAny(id, kHuggingFaceTools); }
bool puterModelSupportsVision(std::string_view id) { return hasAny(id, kPuterVision); }
bool puterModelSupportsTools(std::string_view id) { return hasAny(id, kPuterTools); }
bool airLLMModelSupportsVision(std::string_view id) { return hasAny(id, kAirLLMVision); }
bool airLLMModelSupportsTools(std::string_view id) { return hasAny(id, kAirLLMTools); }

bool isLikelyOpenAIChatModel(std::string_view modelID) {
  std::string id = lowerTrim(modelID);
  // Exclusions are tested before the prefixes because both can apply:
  // "openai/gpt-4o-audio-preview" starts like a chat model, but "audio" rules it out.
  if (id.empty() || containsAny(id, kOpenAINotChat)) return false;
  for (std::string_view p : kOpenAIChatPrefixes)
    if (base::startsWith(id, p)) return true;
  return false;
}

bool googleAIModelIsLikelyChatCapable(std::string_view name, std::string_view baseModelID,
                                      std::string_view displayName, std::string_view description,
                                      const std::vector<std::string>& generationMethods, int64_t, int64_t) {
  std::string id = lowerTrim(baseModelID);
  std::string display = lowerTrim(displayName);
  std::string desc = lowerTrim(description);
  // The base model id has priority, and the resource name is used only when that is blank.
  // "models/gemini-2.5-flash" loses its first 7 characters and becomes "gemini-2.5-flash"; a bare
  // "models/" leaves nothing and is refused below.
  if (id.empty()) {
    std::string_view n = base::trimSpace(name);
    if (base::startsWith(n, "models/")) n.remove_prefix(7);
    id = base::toLowerUnicode(n);
  }
  if (id.empty()) return false;
  bool generates = false;
  // Compared without regard to case or outer blanks. An empty method list leaves the flag false,
  // so such a model is refused.
  for (const auto& m : generationMethods)
    if (base::equalFold(base::trimSpace(m), "generateContent")) generates = true;
  if (!generates) return false;
  // Display name and description count as much as the id: a Gemini model described as "Talk live
  // with it" is refused because of "live".
  if (containsAny(id, kGoogleNotChat) || containsAny(display, kGoogleNotChat) || containsAny(desc, kGoogleNotChat))
    return false;
  // Tested on the chosen id alone, so a base id of "palm-2" is refused even when the name says
  // "models/gemini-pro".
  return base::contains(id, "gemini");
}

// Needs no positive match: any id that is not blank passes unless a listed word occurs in it or in
// the description.
bool puterModelIsLikelyChatCapable(std::string_view id, std::string_view description) {
  std::string i = lowerTrim(id);
  if (i.empty()) return false;
  return !containsAny(i, kPuterNotChat) && !hasAny(description, kPuterNotChat);
}

}  // namespace velunor::ui
