// "$(NAME)" and "%VAR%" in entry names and paths.
#pragma once

#include <optional>
#include <string>

#include "package.h"

namespace setup {

// What the placeholders are filled from besides the header.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> variable(const std::string& name) = 0;
  virtual std::string systemFolder() = 0;
};

// The process's own: GetEnvironmentVariableA and GetSystemDirectoryA on Windows; natively
// getenv, and the system folder given to it.
class ProcessEnvironment : public Environment {
 public:
  explicit ProcessEnvironment(std::string systemFolder = {}) : system_(std::move(systemFolder)) {}
  std::optional<std::string> variable(const std::string& name) override;
  std::string systemFolder() override;

 private:
  std::string system_;
};

// Sets a variable of this process (tests).
void setProcessVariable(const std::string& name, const char* value);

struct PlaceholderValues {
  std::string program, vendor, vendorFolder, programFolder, version, installFolder;
  static PlaceholderValues from(const Header& h, const std::string& installFolder);
};

// Expands into out, cut at kMaxPath characters. Answers the number of characters written, or -1
// when a "%" names a variable that is not set (its name then in missing). An unterminated "$("
// or "%" is copied as text.
int expandPlaceholders(const std::string& in, std::string& out, const PlaceholderValues& values,
                       Environment& env, std::string* missing = nullptr);

inline constexpr const char* kMissingVariable = "Environment variable not found: %s";

}  // namespace setup
