#pragma once
// Typed readers of environment variables. A reader keeps only the variable's name (and default)
// and reads the environment afresh at every call.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace velunor::envconfig {

using FlagReader = std::function<bool()>;
using FlagWithDefaultReader = std::function<bool(bool defaultValue)>;
using TextReader = std::function<std::string()>;
using UnsignedReader = std::function<uint64_t()>;

// Empty (through Var): the default; "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F",
// "FALSE", "false", "False" are false; any other non-empty value is true. Never warns.
FlagWithDefaultReader BoolWithDefault(std::string name);
// BoolWithDefault(name) called with false.
FlagReader Bool(std::string name);
// The value through Var; empty when unset.
TextReader String(std::string name);
// Empty: the default; a decimal number that fits 64 bits: that number; anything else logs
// "invalid environment variable, using default" and gives the default.
UnsignedReader Uint(std::string name, uint64_t defaultValue);
UnsignedReader Uint64(std::string name, uint64_t defaultValue);

enum class ReaderKind { Flag, FlagWithDefault, Text, Unsigned, Unsigned64 };

struct ReaderEntry {
  std::string name;
  ReaderKind kind;
  std::variant<FlagReader, FlagWithDefaultReader, TextReader, UnsignedReader> read;
};

// The readers of the variables this program knows. Only the four named ones are read here; the
// others document what reaches child processes through the inherited environment.
struct ReaderTable {
  FlagReader Auth;            // TARNIK_AUTH: sign every runner API request
  FlagReader NoCloud;         // TARNIK_NO_CLOUD: the store's cloud status
  FlagReader VSCodeAutoOpen;  // VELUNOR_VSCODE_AUTO_OPEN
  FlagReader VSCodeDisable;   // VELUNOR_VSCODE_DISABLE
  std::vector<ReaderEntry> entries;  // every reader, in table order
};

// Built once, on first use, and never changed.
const ReaderTable& Readers();

}  // namespace velunor::envconfig
