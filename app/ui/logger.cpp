/*
 * Writes records through base::log, putting a logger's carried attributes ahead of the record's
 * own fields. Loggers are plain values: with copies and extends, leaving the original as it was.
 * Since the number of fields is known only at run time, log picks a function from a table indexed
 * by that number.
 */
#include "app/ui/logger.hpp"

#include <array>
#include <utility>

namespace velunor::ui {

namespace {

using base::log::Field;

// base::log takes its fields as an initializer list; records here have a bounded number of them,
// so each count gets its own expansion.
constexpr size_t kMaxFields = 24;

// Spells out f[0] to f[N-1] as a braced list, so f must hold at least N fields.
template <size_t... I>
void emit(base::log::Level l, std::string_view msg, const std::vector<Field>& f, const std::source_location& loc,
          std::index_sequence<I...>) {
  base::log::write(l, msg, {f[I]...}, loc);
}

template <size_t N>
void emitN(base::log::Level l, std::string_view msg, const std::vector<Field>& f, const std::source_location& loc) {
  emit(l, msg, f, loc, std::make_index_sequence<N>{});
}

using EmitFn = void (*)(base::log::Level, std::string_view, const std::vector<Field>&, const std::source_location&);

template <size_t... N>
constexpr std::array<EmitFn, sizeof...(N)> emitTable(std::index_sequence<N...>) {
  return {&emitN<N>...};
}

// One entry for each count from 0 to 24, hence the + 1.
constexpr auto kEmit = emitTable(std::make_index_sequence<kMaxFields + 1>{});

}  // namespace

StructuredLogger StructuredLogger::with(base::log::Fields fields) const {
  StructuredLogger out = *this;
  out.attrs_.insert(out.attrs_.end(), fields.begin(), fields.end());
  return out;
}

void StructuredLogger::log(base::log::Level level, std::string_view msg, base::log::Fields fields,
                           std::source_location loc) const {
  if (!base::log::enabled(level)) return;
  if (attrs_.empty()) {
    base::log::write(level, msg, fields, loc);
    return;
  }
  std::vector<Field> all = attrs_;
  all.insert(all.end(), fields.begin(), fields.end());
  // The cut falls at the end: with 20 attributes and 6 fields, the record's last 2 are dropped. It
  // also keeps the index within the table.
  if (all.size() > kMaxFields) all.erase(all.begin() + kMaxFields, all.end());
  kEmit[all.size()](level, msg, all, loc);
}

}  // namespace velunor::ui
