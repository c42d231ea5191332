/*
 * Random identifiers and stored time stamps. Identifiers come from OpenSSL's random generator;
 * time stamps are UTC with milliseconds, the form every "...AtIso" member holds.
 */
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace storage::config {

// "<prefix>-" followed by a random version-4 UUID in lower-case hex, e.g. "case-3f2a...".
std::string new_id(std::string_view prefix);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; a time before 1970 gives "1970-01-01T00:00:00.000Z".
std::string iso_from_system_time(std::chrono::system_clock::time_point time);

}  // namespace storage::config
