/*
 * Sets the environment, reads the options from it and compares the result, mostly from tables of
 * cases. Every read goes through one helper that sets or clears each variable involved, so the
 * machine's own settings do not change the outcome. The two numeric tests also replace the log
 * sink to see whether a bad value was reported.
 */
#include "runner/options.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/log.hpp"
#include "platform/env.hpp"

namespace velunor::runner {
namespace {

using namespace std::chrono_literals;

// Every variable the options read, unset unless the case sets it.
struct Vars {
  // Designated initializers must follow the order of declaration, so a case that sets two of these
  // names them in this order.
  std::optional<std::string> velunorHost, tarnikHost, velunorModels, tarnikModels, delay, user, velunorNoCloud,
      tarnikNoCloud, velunorOrigins, tarnikOrigins, answerBytes;
};

Options read(const Vars& v) {
  platform::ScopedEnv env;
  env.set("VELUNOR_HOST", v.velunorHost);
  env.set("TARNIK_HOST", v.tarnikHost);
  env.set("VELUNOR_MODELS", v.velunorModels);
  // Given a value in every case, so the machine's default models folder is not what the tests
  // compare with.
  env.set("TARNIK_MODELS", v.tarnikModels.value_or("/srv/tarnik-models"));
  env.set(kChunkDelayEnv, v.delay);
  env.set(kUserEnv, v.user);
  env.set("VELUNOR_NO_CLOUD", v.velunorNoCloud);
  env.set("TARNIK_NO_CLOUD", v.tarnikNoCloud);
  env.set("VELUNOR_ORIGINS", v.velunorOrigins);
  env.set("TARNIK_ORIGINS", v.tarnikOrigins);
  env.set(kAnswerBytesEnv, v.answerBytes);
  env.set(kCaptureEnv, std::nullopt);
  env.set(kIgnoreSignalsEnv, std::nullopt);
  auto o = OptionsFromEnvironment();
  EXPECT_TRUE(o.has_value());
  // A failed read is reported by the check above and yields default options, so the caller's
  // comparison still has something to work on.
  return o.value_or(Options{});
}

TEST(Options, ListenAddress) {
  struct Case {
    std::optional<std::string> velunor, tarnik;
    std::string listen;
  };
  // Covers a URL scheme being dropped, quotes and spaces being trimmed, a blank value passing the
  // choice on, and port 11434 when neither variable is set.
  const Case cases[] = {
      {"127.0.0.1:11435", "127.0.0.1:1", "127.0.0.1:11435"},
      {"http://127.0.0.1:11500", std::nullopt, "127.0.0.1:11500"},
      {"http://0.0.0.0:11435", std::nullopt, "0.0.0.0:11435"},
      {"'  127.0.0.1:7 '", std::nullopt, "127.0.0.1:7"},
      {"  ", "127.0.0.1:9000", "127.0.0.1:9000"},
      {std::nullopt, "[::1]:8080", "[::1]:8080"},
      {std::nullopt, std::nullopt, "127.0.0.1:11434"},
      {"127.0.0.1:0", std::nullopt, "127.0.0.1:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velunor.value_or("<unset>") + " / " + c.tarnik.value_or("<unset>"));
    EXPECT_EQ(read({.velunorHost = c.velunor, .tarnikHost = c.tarnik}).listen, c.listen);
  }
}

TEST(Options, ModelsFolderCloudAndUser) {
  EXPECT_EQ(read({.velunorModels = "/data/models"}).models, "/data/models");
  EXPECT_EQ(read({}).models, "/srv/tarnik-models");

  EXPECT_TRUE(read({.tarnikNoCloud = "1"}).cloudDisabled);
  // An explicit "0" under the first name hides the "1" under the second.
  EXPECT_FALSE(read({.velunorNoCloud = "0", .tarnikNoCloud = "1"}).cloudDisabled);
  EXPECT_TRUE(read({.velunorNoCloud = "true"}).cloudDisabled);

  Options o = read({.user = "Ada Lovelace <ada@example.org>"});
  // The space before the bracket belongs to neither the name nor the address and is trimmed.
  EXPECT_EQ(o.userName, "Ada Lovelace");
  EXPECT_EQ(o.userEmail, "ada@example.org");
  o = read({.user = "Ada"});
  EXPECT_EQ(o.userName, "Ada");
  EXPECT_EQ(o.userEmail, "");
  EXPECT_EQ(read({}).userName, "");
}

TEST(Options, Origins) {
  using List = std::vector<std::string>;
  EXPECT_EQ(read({}).origins, List{});
  // Blank entries between commas vanish and the others are trimmed.
  EXPECT_EQ(read({.velunorOrigins = " https://a.example , ,http://b:* "}).origins,
            (List{"https://a.example", "http://b:*"}));
  EXPECT_EQ(read({.tarnikOrigins = "*"}).origins, List{"*"});
  // The first list replaces the second; they are not merged.
  EXPECT_EQ(read({.velunorOrigins = "https://v", .tarnikOrigins = "*"}).origins, List{"https://v"});
}

TEST(Options, ChunkDelay) {
  std::vector<std::string> log;
  base::log::setSink([&](std::string_view l) { log.emplace_back(l); });
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds delay;
    bool warns;
  };
  // Plain digits are milliseconds, and "0" is a valid delay rather than a request for the default.
  const Case cases[] = {
      {std::nullopt, kDefaultChunkDelay, false},
      {"25", 25ms, false},
      {"0", 0ms, false},
      {"1.5s", 1500ms, false},
      {"soon", kDefaultChunkDelay, true},
      {"-3ms", kDefaultChunkDelay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Emptied for each case, so a warning from the one before is not counted again.
    log.clear();
    EXPECT_EQ(read({.delay = c.value}).chunkDelay, c.delay);
    EXPECT_EQ(!log.empty(), c.warns);
  }
  // The sink refers to the local log, so it must be replaced before that goes out of scope.
  base::log::resetSink();
}

TEST(Options, AnswerBytes) {
  std::vector<std::string> log;
  base::log::setSink([&](std::string_view l) { log.emplace_back(l); });
  struct Case {
    std::optional<std::string> value;
    size_t bytes;
    bool warns;
  };
  // The last value is all digits but longer than twelve, so it is refused before any conversion.
  const Case cases[] = {
      {std::nullopt, 0, false}, {"1562500", 1562500, false}, {"0", 0, false},
      {"1e6", 0, true},         {"-5", 0, true},             {"99999999999999", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    log.clear();
    EXPECT_EQ(read({.answerBytes = c.value}).answerBytes, c.bytes);
    EXPECT_EQ(!log.empty(), c.warns);
  }
  base::log::resetSink();
}

}  // namespace
}  // namespace velunor::runner
