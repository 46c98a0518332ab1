#pragma once
// Time values in the database: the text the program writes and the forms it reads back.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::store {

// "2006-01-02 15:04:05.999999999 -0700 MST": trailing fraction zeros dropped, the offset as four
// digits, then the zone's abbreviation (the local zone's name when the offset is the local one,
// "UTC" for offset zero, else the offset once more).
std::string formatTimestamp(const base::Time& t);

// Reads a TIMESTAMP column's text: the written form (a trailing " m=±…" monotonic reading is
// ignored), else, less one trailing "Z", date and time with an optional fraction and a ±hh:mm
// offset, the same in UTC, to the minute in UTC, or the date alone (UTC); a "T" may stand for the
// space after the date. Other text fails.
base::Result<base::Time> parseTimestamp(std::string_view text);

// The chat list's reading of a last-activity text: trimmed, empty gives nothing; otherwise every
// form parseTimestamp reads (RFC 3339 included).
std::optional<base::Time> parseChatListTimestamp(std::string_view text);

// A text whose byte order is the order of the instants (UTC, fixed width), for sorting in SQL.
// Nothing when the text cannot be read as a time.
std::optional<std::string> instantKey(std::string_view text);
// The same into a reused buffer; false when the text cannot be read.
bool instantKey(std::string_view text, std::string& out);

}  // namespace velunor::store
