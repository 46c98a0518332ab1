/*
 * Checks how references split into text, base and source, which inputs ParseRef refuses, and how
 * the cloud helpers answer for local, plain and conflicting references. Parsing cases run from a
 * table, and each assertion prints its input on failure.
 */
#include "internal/modelref/modelref.hpp"

#include <gtest/gtest.h>

namespace velunor::modelref {
namespace {

TEST(ParseRef, SourcesAndBases) {
  struct Case {
    std::string in, text, base;
    ModelSource source;
  };
  // Text keeps the case it was given while the suffix matches in any case. "glm-5-cloud" has no
  // colon, so it names no source; in "m:-cloud" the whole tag is the suffix, which leaves "m:".
  for (const Case& c : std::vector<Case>{
           {"kimi-k2.5:cloud", "kimi-k2.5:cloud", "kimi-k2.5", ModelSource::Cloud},
           {"  qwen3.5:LOCAL ", "qwen3.5:LOCAL", "qwen3.5", ModelSource::Local},
           {"qwen3.5", "qwen3.5", "qwen3.5", ModelSource::Unspecified},
           {"glm-5-cloud", "glm-5-cloud", "glm-5-cloud", ModelSource::Unspecified},
           {"gpt-oss:120b-cloud", "gpt-oss:120b-cloud", "gpt-oss:120b", ModelSource::Cloud},
           {"m:x-cloud", "m:x-cloud", "m:x", ModelSource::Cloud},
           {"m:-cloud", "m:-cloud", "m:", ModelSource::Cloud},
           {"host:5000/a-cloud", "host:5000/a-cloud", "host:5000/a-cloud", ModelSource::Unspecified},
       }) {
    auto r = ParseRef(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->Text, c.text) << c.in;
    EXPECT_EQ(r->Base, c.base) << c.in;
    EXPECT_EQ(r->Source, c.source) << c.in;
  }
}

TEST(ParseRef, Errors) {
  EXPECT_EQ(ParseRef("  ").error().message(), "model is required");
  // Naming the same source twice is refused just like naming two different ones.
  for (const char* in : {"a:cloud:local", "a:cloud:cloud", "a:x-cloud:cloud"}) {
    auto r = ParseRef(in);
    ASSERT_FALSE(r) << in;
    EXPECT_TRUE(r.error().is(errConflictingSourceSuffix())) << in;
    EXPECT_EQ(r.error().message(), std::string("use either :local or :cloud, not both: \"") + in + "\"");
  }
}

TEST(StripCloudSourceTag, OnlyCloud) {
  EXPECT_EQ(StripCloudSourceTag("glm-5:cloud"), std::make_pair(std::string("glm-5"), true));
  EXPECT_EQ(StripCloudSourceTag(" glm-5 "), std::make_pair(std::string("glm-5"), false));
  EXPECT_EQ(StripCloudSourceTag("glm-5:local"), std::make_pair(std::string("glm-5:local"), false));
  // ParseRef fails here, so the answer is false although both suffixes say cloud.
  EXPECT_FALSE(HasExplicitCloudSource("a:cloud:cloud"));
  EXPECT_TRUE(HasExplicitCloudSource("gpt-oss:20b-cloud"));
}

}  // namespace
}  // namespace velunor::modelref
