#pragma once
// Where each remote provider is reached: an origin per provider, a setting read from the
// environment at each call, defaulting to the provider's public HTTPS origin. Provider keys travel
// in headers, so plain http is accepted only for a host on this machine.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::ui {

struct ProviderAddress {
  std::string_view name;           // for error texts
  std::string_view variable;       // VELUNOR_..._URL
  std::string_view defaultOrigin;  // https://...
};

inline constexpr ProviderAddress kOpenAIAddress{"OpenAI", "VELUNOR_OPENAI_URL", "https://api.openai.com"};
inline constexpr ProviderAddress kGoogleAIAddress{"Google AI", "VELUNOR_GOOGLEAI_URL",
                                                  "https://generativelanguage.googleapis.com"};
inline constexpr ProviderAddress kAnthropicAddress{"Anthropic", "VELUNOR_ANTHROPIC_URL", "https://api.anthropic.com"};
inline constexpr ProviderAddress kXAIAddress{"xAI", "VELUNOR_XAI_URL", "https://api.x.ai"};
inline constexpr ProviderAddress kHuggingFaceAddress{"Hugging Face", "VELUNOR_HUGGINGFACE_URL",
                                                     "https://router.huggingface.co"};
inline constexpr ProviderAddress kPuterAddress{"Puter", "VELUNOR_PUTER_URL", "https://api.puter.com"};
inline constexpr ProviderAddress kPuterSiteAddress{"Puter developer site", "VELUNOR_PUTER_SITE_URL",
                                                   "https://developer.puter.com"};
inline constexpr ProviderAddress kOpenRouterAddress{"OpenRouter", "VELUNOR_OPENROUTER_URL", "https://openrouter.ai"};

// The origin in use, trailing "/" removed, followed by `path`; an unusable setting is an error.
base::Result<std::string> providerURL(const ProviderAddress& address, std::string_view path);

}  // namespace velunor::ui
