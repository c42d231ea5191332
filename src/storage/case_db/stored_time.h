/*
 * The stored-time text of this moment: UTC ISO-8601 with milliseconds and a trailing Z.
 */
#pragma once

#include <string>

namespace storage::case_db {

std::string stored_time_now();

}  // namespace storage::case_db
