#include "app/ui/providers/provider_addresses.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"

namespace velunor::ui {
namespace {

TEST(ProviderAddresses, OriginFromTheSettingOrTheDefault) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;   // nullptr: refused
  } cases[] = {
      {nullptr, "https://api.openai.com/v1/models"},
      {"", "https://api.openai.com/v1/models"},
      {"http://127.0.0.1:4100/", "http://127.0.0.1:4100/v1/models"},
      {" 'http://localhost:4100' ", "http://localhost:4100/v1/models"},
      {"http://[::1]:4100", "http://[::1]:4100/v1/models"},
      {"https://proxy.example/base//", "https://proxy.example/base/v1/models"},
      {"http://proxy.example", nullptr},
      {"http://10.0.0.5:4100", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"https://", nullptr},
  };
  for (const auto& c : cases) {
    platform::ScopedEnv env("VELUNOR_OPENAI_URL", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    auto u = providerURL(kOpenAIAddress, "/v1/models");
    if (!c.want) {
      ASSERT_FALSE(u.has_value()) << c.value;
      EXPECT_NE(u.error().message().find("VELUNOR_OPENAI_URL"), std::string::npos) << u.error().message();
      continue;
    }
    ASSERT_TRUE(u.has_value()) << (c.value ? c.value : "unset") << ": " << u.error().message();
    EXPECT_EQ(*u, c.want);
  }
}

}  // namespace
}  // namespace velunor::ui
