#pragma once
// The structured text logger: one line per event,
//   time=2026-12-16T15:52:29.123+00:00 level=INFO source=file.cpp:12 msg="text" key=value ...
// Values are quoted when they hold spaces, '=', quotes or unprintable characters. A message, key or
// value longer than kValueLimit bytes keeps its start (cut on a character boundary) and its length:
// "start…(16777216 bytes)".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace velunor::base::log {

// Bytes of one message, key or value written before it is cut.
inline constexpr size_t kValueLimit = 4096;

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Field {
  std::string key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Field(std::string_view k, const Error& e) : key(k), value(e.message()) {}
  template <class T>
    requires std::is_integral_v<T>
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v);
};

using Fields = std::initializer_list<Field>;

void setLevel(Level l);
Level level();
bool enabled(Level l);

// Where lines go: standard error by default. A sink receives each whole line with its newline.
using Sink = std::function<void(std::string_view line)>;
// The sink is called one line at a time.
void setSink(Sink sink);
// The sink may be called by several threads at once for lines of up to kWholeLine bytes (one
// write(2) each: neither a pipe nor a file opened for appending mixes two such writes); longer
// lines come while no other call runs. A replaced sink may still receive lines begun before.
inline constexpr size_t kWholeLine = 4096;
void setConcurrentSink(Sink sink);
void resetSink();
// Appends to the file at path (created 0644). Failure leaves the current sink in place.
Result<> setOutputFile(const std::string& path);

void write(Level l, std::string_view msg, Fields fields, const std::source_location& loc);

inline void debug(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
  if (enabled(Level::Debug)) write(Level::Debug, msg, f, loc);
}
inline void info(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
  if (enabled(Level::Info)) write(Level::Info, msg, f, loc);
}
inline void warn(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
  if (enabled(Level::Warn)) write(Level::Warn, msg, f, loc);
}
inline void error(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
  if (enabled(Level::Error)) write(Level::Error, msg, f, loc);
}

// The line text without time, for tests: "level=INFO source=x.cpp:1 msg=... k=v".
std::string formatLine(Level l, std::string_view msg, Fields fields, const std::source_location& loc,
                       bool withTime = true);
// A value as the logger writes it (cut and quoted when needed).
std::string formatValue(std::string_view v);

}  // namespace velunor::base::log
