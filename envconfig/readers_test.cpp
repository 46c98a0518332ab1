/*
 * Checks the typed readers against a controlled environment: the tests set variables through the
 * EnvTest fixture, call a reader and look at the value and, where warnings matter, at the captured
 * log lines. Several tests make the reader before they change the variable, so they also show that
 * no value is cached.
 */
#include <optional>
#include <string>

#include "envconfig/envconfig.hpp"
#include "envconfig/envtest.hpp"
#include "envconfig/readers.hpp"

namespace velunor::envconfig {
namespace {

using testing::EnvTest;

class ReadersTest : public EnvTest {};

TEST_F(ReadersTest, FlagSpellings) {
  // parseBool compares whole strings, so the blank and quoted cases pass only because Var strips
  // blanks and quotes first.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false},     {"  ", false},    {"0", false},      {"false", false},
      {"F", false},          {"f", false},    {"FALSE", false}, {"False", false},  {"'false'", false},
      {" 0 ", false},        {"1", true},     {"t", true},      {"True", true},    {"yes", true},
      {"no", true},          {"off", true},   {"fAlSe", true},  {"2", true},
  };
  FlagReader flag = Bool("TARNIK_TEST_FLAG");
  for (const auto& [value, want] : cases) {
    set("TARNIK_TEST_FLAG", value);
    EXPECT_EQ(flag(), want) << value.value_or("<unset>");
  }
  EXPECT_TRUE(logLines.empty());
}

TEST_F(ReadersTest, FlagDefaultAppliesOnlyWhenEmpty) {
  FlagWithDefaultReader flag = BoolWithDefault("TARNIK_TEST_FLAG");
  EXPECT_TRUE(flag(true));
  EXPECT_FALSE(flag(false));
  set("TARNIK_TEST_FLAG", "\"\"");
  // A pair of quotes with nothing inside counts as empty, so the default applies.
  EXPECT_TRUE(flag(true));
  set("TARNIK_TEST_FLAG", "0");
  EXPECT_FALSE(flag(true));
  set("TARNIK_TEST_FLAG", "off");
  EXPECT_TRUE(flag(false));
}

TEST_F(ReadersTest, UnsignedValues) {
  struct Case {
    std::optional<std::string> value;
    uint64_t want;
    bool warns;
  };
  // The two long numbers are the largest 64-bit value and the one after it, which no longer fits
  // and gives the default 7.
  const Case cases[] = {
      {std::nullopt, 7, false},
      {"", 7, false},
      {"8", 8, false},
      {"  8  ", 8, false},
      {"'8'", 8, false},
      {"0", 0, false},
      {"18446744073709551615", 18446744073709551615ull, false},
      {"18446744073709551616", 7, true},
      {"-1", 7, true},
      {"+5", 7, true},
      {"abc", 7, true},
      {"0x10", 7, true},
      {"1 2", 7, true},
  };
  UnsignedReader u = Uint("TARNIK_TEST_NUM", 7);
  UnsignedReader u64 = Uint64("TARNIK_TEST_NUM", 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    set("TARNIK_TEST_NUM", c.value);
    logLines.clear();
    EXPECT_EQ(u(), c.want);
    EXPECT_EQ(u64(), c.want);
    // A bad value warns once per reader, hence two lines for the two calls; the log is cleared for
    // each case so that earlier ones don't count.
    EXPECT_EQ(logLines.size(), c.warns ? 2u : 0u) << allLog();
  }
}

TEST_F(ReadersTest, UnsignedWarningFields) {
  set("TARNIK_TEST_NUM", " abc ");
  EXPECT_EQ(Uint("TARNIK_TEST_NUM", 512)(), 512u);
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_NE(logLines[0].find("level=WARN"), std::string::npos);
  // The logged value is what Var returned, abc without its blanks, and not the raw text.
  EXPECT_NE(
      logLines[0].find("msg=\"invalid environment variable, using default\" key=TARNIK_TEST_NUM value=abc default=512"),
      std::string::npos)
      << logLines[0];
}

TEST_F(ReadersTest, TextReader) {
  TextReader text = String("TARNIK_TEST_TEXT");
  EXPECT_EQ(text(), "");
  set("TARNIK_TEST_TEXT", " \"q8_0\" ");
  EXPECT_EQ(text(), "q8_0");
}

TEST_F(ReadersTest, TableReadersFollowProductVariables) {
  const ReaderTable& t = Readers();
  EXPECT_FALSE(t.Auth());
  EXPECT_FALSE(t.NoCloud());
  set("VELUNOR_AUTH", "1");
  set("velunor_no_cloud", "true");
  set("VELUNOR_VSCODE_AUTO_OPEN", "yes");
  // Carries the product's own names, in either case of letters, over to the TARNIK_ names that
  // Auth and NoCloud read; the VSCODE readers use the product names directly.
  ConfigureVelunorEnvironment("/opt/velunor/velunor-ai-app");
  EXPECT_TRUE(t.Auth());
  EXPECT_TRUE(t.NoCloud());
  EXPECT_TRUE(t.VSCodeAutoOpen());
  EXPECT_FALSE(t.VSCodeDisable());
  set("VELUNOR_VSCODE_DISABLE", "1");
  EXPECT_TRUE(t.VSCodeDisable());
}

TEST_F(ReadersTest, TableDefaults) {
  const ReaderTable& t = Readers();
  ASSERT_EQ(t.entries.size(), 29u);
  EXPECT_EQ(t.entries.front().name, "TARNIK_FLASH_ATTENTION");
  EXPECT_EQ(t.entries.back().name, "TARNIK_GPU_OVERHEAD");
  // std::get throws when the entry holds another type of reader, and an unknown name gives
  // nullopt, which equals no number, so either mistake fails the test.
  auto unsignedDefault = [&](const std::string& name) -> std::optional<uint64_t> {
    for (const auto& e : t.entries)
      if (e.name == name) return std::get<UnsignedReader>(e.read)();
    return std::nullopt;
  };
  EXPECT_EQ(unsignedDefault("TARNIK_NUM_PARALLEL"), 1u);
  EXPECT_EQ(unsignedDefault("TARNIK_MAX_QUEUE"), 512u);
  EXPECT_EQ(unsignedDefault("TARNIK_MAX_LOADED_MODELS"), 0u);
  EXPECT_EQ(unsignedDefault("TARNIK_CONTEXT_LENGTH"), 0u);
  EXPECT_EQ(unsignedDefault("TARNIK_GPU_OVERHEAD"), 0u);
  set("TARNIK_FLASH_ATTENTION", "");
  EXPECT_TRUE(std::get<FlagWithDefaultReader>(t.entries.front().read)(true));
}

}  // namespace
}  // namespace velunor::envconfig
