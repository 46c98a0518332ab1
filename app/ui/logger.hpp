#pragma once
// A structured logger that carries attributes into every record it writes, over base::log.
#include <source_location>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace velunor::ui {

class StructuredLogger {
 public:
  // A copy that writes these attributes ahead of each record's own.
  [[nodiscard]] StructuredLogger with(base::log::Fields fields) const;

  void log(base::log::Level level, std::string_view msg, base::log::Fields fields = {},
           std::source_location loc = std::source_location::current()) const;
  void debug(std::string_view msg, base::log::Fields f = {}, std::source_location loc = std::source_location::current()) const {
    log(base::log::Level::Debug, msg, f, loc);
  }
  void info(std::string_view msg, base::log::Fields f = {}, std::source_location loc = std::source_location::current()) const {
    log(base::log::Level::Info, msg, f, loc);
  }
  void warn(std::string_view msg, base::log::Fields f = {}, std::source_location loc = std::source_location::current()) const {
    log(base::log::Level::Warn, msg, f, loc);
  }
  void error(std::string_view msg, base::log::Fields f = {}, std::source_location loc = std::source_location::current()) const {
    log(base::log::Level::Error, msg, f, loc);
  }

  const std::vector<base::log::Field>& attributes() const { return attrs_; }

 private:
  std::vector<base::log::Field> attrs_;
};

}  // namespace velunor::ui
