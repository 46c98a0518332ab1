/*
 * Builds the runner's options from environment variables. An empty value counts as unset and
 * passes the choice on to the next name or the default. Unreadable numbers are logged and replaced
 * by their defaults, so only a failed lookup of the models folder makes the whole read fail.
 */
#include "runner/options.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/readers.hpp"

namespace velunor::runner {

namespace {

// The product's name of a setting first, then the runner's own.
std::string firstOf(const char* velunor, const char* tarnik) {
  std::string v = envconfig::Var(velunor);
  return v.empty() ? envconfig::Var(tarnik) : v;
}

std::chrono::milliseconds chunkDelay() {
  std::string v = envconfig::Var(kChunkDelayEnv);
  if (v.empty()) return kDefaultChunkDelay;
  // At most nine digits, so stoll cannot overflow; other text, longer numbers included, goes to
  // the duration parser.
  if (v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos)
    return std::chrono::milliseconds(std::stoll(v));
  // Negative durations are refused here, and anything finer than a millisecond is cut off by the
  // cast.
  if (auto d = base::parseDuration(v); d && d->count() >= 0)
    return std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  base::log::warn("invalid environment variable, using default",
                  {{"key", kChunkDelayEnv}, {"value", v}, {"default", base::formatDuration(kDefaultChunkDelay)}});
  return kDefaultChunkDelay;
}

size_t answerBytes() {
  std::string v = envconfig::Var(kAnswerBytesEnv);
  if (v.empty()) return 0;
  // Twelve digits fit a 64-bit count; signs, exponents and longer numbers end in the warning.
  if (v.size() <= 12 && v.find_first_not_of("0123456789") == std::string::npos) return std::stoull(v);
  base::log::warn("invalid environment variable, using default", {{"key", kAnswerBytesEnv}, {"value", v}, {"default", 0}});
  return 0;
}

}  // namespace

base::Result<Options> OptionsFromEnvironment() {
  Options o;
  o.listen = envconfig::ParseHost(firstOf("VELUNOR_HOST", "TARNIK_HOST")).Host;

  o.models = envconfig::Var("VELUNOR_MODELS");
  if (o.models.empty()) {
    auto m = envconfig::Models();
    if (!m) return std::unexpected(m.error().wrap("models folder"));
    o.models = *m;
  }

  o.capturePath = envconfig::Var(kCaptureEnv);
  o.chunkDelay = chunkDelay();
  o.answerBytes = answerBytes();
  o.ignoreSignals = envconfig::Bool(kIgnoreSignalsEnv)();
  // Picks a name, not a value, so VELUNOR_NO_CLOUD=0 still overrides TARNIK_NO_CLOUD=1.
  std::string noCloud = envconfig::Var("VELUNOR_NO_CLOUD").empty() ? "TARNIK_NO_CLOUD" : "VELUNOR_NO_CLOUD";
  o.cloudDisabled = envconfig::Bool(noCloud)();

  for (const auto& entry : base::split(firstOf("VELUNOR_ORIGINS", "TARNIK_ORIGINS"), ","))
    if (std::string t = base::trim(entry); !t.empty()) o.origins.push_back(t);

  std::string user = envconfig::Var(kUserEnv);
  if (size_t lt = user.find('<'); lt != std::string::npos && base::endsWith(user, ">")) {
    // For "Ada <a@b>" the size is 9 and lt is 4, so 9 - 4 - 2 = 3 characters from index 5 give
    // "a@b".
    o.userEmail = base::trim(std::string_view(user).substr(lt + 1, user.size() - lt - 2));
    user = user.substr(0, lt);
  }
  o.userName = base::trim(user);
  return o;
}

}  // namespace velunor::runner
