/*
 * Turns environment variables into typed values through small closures that hold a name and look
 * it up with Var on each call. Empty values give the default, booleans go through parseBool and
 * numbers through readUnsigned, which logs a warning when it has to fall back. buildTable makes
 * the readers of the known variables, and Readers keeps that table for the life of the process, so
 * a change in the environment shows up without rebuilding it.
 */
#include "envconfig/readers.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::envconfig {

namespace {

// The spellings strconv-style boolean parsing accepts.
std::optional<bool> parseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (s == y) return true;
  for (auto n : no)
    if (s == n) return false;
  return std::nullopt;
}

uint64_t readUnsigned(const std::string& name, uint64_t def) {
  std::string s = Var(name);
  if (s.empty()) return def;
  uint64_t n = 0;
  // Digits only: no sign, no blanks, no base prefix.
  bool digits = s.find_first_not_of("0123456789") == std::string::npos;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  // from_chars stops at the first character it can't use, so "12ab" would yield 12; comparing end
  // with the end of the text rejects that. 18446744073709551616 is one past the largest value and
  // comes back with an error code.
  if (digits && ec == std::errc() && end == s.data() + s.size()) return n;
  base::log::warn("invalid environment variable, using default", {{"key", name}, {"value", s}, {"default", def}});
  return def;
}

}  // namespace

FlagWithDefaultReader BoolWithDefault(std::string name) {
  return [name = std::move(name)](bool def) {
    std::string s = Var(name);
    if (s.empty()) return def;
    // An unknown spelling counts as true whatever the default is: "off" gives true even for def =
    // false.
    return parseBool(s).value_or(true);
  };
}

FlagReader Bool(std::string name) {
  return [read = BoolWithDefault(std::move(name))] { return read(false); };
}

TextReader String(std::string name) {
  return [name = std::move(name)] { return Var(name); };
}

UnsignedReader Uint(std::string name, uint64_t defaultValue) {
  return [name = std::move(name), defaultValue] { return readUnsigned(name, defaultValue); };
}

UnsignedReader Uint64(std::string name, uint64_t defaultValue) {
  return [name = std::move(name), defaultValue] { return readUnsigned(name, defaultValue); };
}

namespace {

ReaderTable buildTable() {
  ReaderTable t;
  // Hands the reader back as well as storing it, so that the caller can also keep it in a named
  // member; both copies read the same variable.
  auto flag = [&](const char* name) {
    FlagReader r = Bool(name);
    t.entries.push_back({name, ReaderKind::Flag, r});
    return r;
  };
  auto text = [&](const char* name) { t.entries.push_back({name, ReaderKind::Text, String(name)}); };
  auto uint = [&](const char* name, uint64_t def) {
    t.entries.push_back({name, ReaderKind::Unsigned, Uint(name, def)});
  };

  t.entries.push_back({"TARNIK_FLASH_ATTENTION", ReaderKind::FlagWithDefault, BoolWithDefault("TARNIK_FLASH_ATTENTION")});
  flag("TARNIK_DEBUG_LOG_REQUESTS");
  text("TARNIK_KV_CACHE_TYPE");
  flag("TARNIK_NOHISTORY");
  flag("TARNIK_NOPRUNE");
  flag("TARNIK_SCHED_SPREAD");
  flag("TARNIK_MULTIUSER_CACHE");
  flag("TARNIK_NEW_ENGINE");
  uint("TARNIK_CONTEXT_LENGTH", 0);
  t.Auth = flag("TARNIK_AUTH");
  flag("TARNIK_VULKAN");
  t.NoCloud = flag("TARNIK_NO_CLOUD");
  t.VSCodeAutoOpen = flag("VELUNOR_VSCODE_AUTO_OPEN");
  t.VSCodeDisable = flag("VELUNOR_VSCODE_DISABLE");
  flag("VELUNOR_MEMPALACE_ENABLED");
  text("VELUNOR_MEMPALACE_PALACE_PATH");
  text("VELUNOR_MEMPALACE_WING");
  text("TARNIK_LLM_LIBRARY");
  text("TARNIK_EDITOR");
  text("CUDA_VISIBLE_DEVICES");
  text("HIP_VISIBLE_DEVICES");
  text("ROCR_VISIBLE_DEVICES");
  text("GGML_VK_VISIBLE_DEVICES");
  text("GPU_DEVICE_ORDINAL");
  text("HSA_OVERRIDE_GFX_VERSION");
  uint("TARNIK_NUM_PARALLEL", 1);
  uint("TARNIK_MAX_LOADED_MODELS", 0);
  uint("TARNIK_MAX_QUEUE", 512);
  // Uint and Uint64 give the same function type, so in the table only the kind tells them apart.
  t.entries.push_back({"TARNIK_GPU_OVERHEAD", ReaderKind::Unsigned64, Uint64("TARNIK_GPU_OVERHEAD", 0)});
  return t;
}

}  // namespace

const ReaderTable& Readers() {
  // A function-local static is initialised once even when several threads make the first call.
  static const ReaderTable table = buildTable();
  return table;
}

}  // namespace velunor::envconfig
