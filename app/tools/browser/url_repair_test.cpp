#include <gtest/gtest.h>

#include "app/tools/browser/session.hpp"

namespace velunor::tools {
namespace {

TEST(NormalizeHiddenBrowserURL, RepairsWhatModelsWrite) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"'localhost:3000/app'.", "http://localhost:3000/app"},
      {"intranet/page#top", "https://intranet/page"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"192.168.1.5:8080", "http://192.168.1.5:8080"},
      {"LOCALHOST", "http://LOCALHOST"},
      {"localhost/app", "http://localhost/app"},
      {"intranet:8080", "intranet:8080"},  // reads as a scheme
      {"mailto:a", "mailto:a"},
      {"\"'. . '\"", ""},
      {"  \"https://example.com/a?b=1#frag\"), ", "https://example.com/a?b=1"},
      {"example.com/docs\u2026", "https://example.com/docs"},
      {"see https://example.com/x>;", "see https://example.com/x"},  // does not parse: left as it is
      {"example.com:8443/x", "example.com:8443/x"},  // neither local nor an address: reads as a scheme
      {"http://[::1", "http://[::1"},                        // does not parse: left as it is
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeHiddenBrowserURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velunor::tools
