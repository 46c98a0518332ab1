// The civil-date arithmetic under WDate, in the system's own terms: file times (100 ns units
// since 1601-01-01 UTC) and SYSTEMTIME-shaped fields, with the system's limits.
#pragma once

#include "sorbel.h"

namespace sorbel {

// False for a file time at or above 2^63, which has no calendar fields.
SORBEL_API bool fileTimeToFields(uint64_t fileTime, WDate::Fields& out);
// False unless the fields form a date of the years 1601 to 30827 and a time of day (the
// weekday is not read).
SORBEL_API bool fieldsToFileTime(const WDate::Fields& fields, uint64_t& out);

// The library's local time zone, which every new date copies. Start-up fills it from the
// system; until then it is the default zone.
SORBEL_API WTimeZone& localTimeZone();

}  // namespace sorbel
