/*
 * Finding a way past what a killed case operation left behind: a case folder renamed before the
 * settings learned its new path, and the hidden folder a create was building the case in.
 */
#pragma once

#include <filesystem>
#include <optional>

#include "storage/config/app_config.h"
#include "storage/store/file_system.h"

namespace storage::store {

// When the known case's database is gone from its folder, the one sibling folder (links and
// hidden folders left out) whose database records the same case id; none when there is no such
// folder, or more than one.
std::optional<std::filesystem::path> moved_case_folder(const config::KnownCase& known);

// Deletes, directly inside `folder`, the hidden folders a create builds cases in when they hold no
// committed case and have not changed for an hour. Failures are ignored.
void clear_build_leftovers(const std::filesystem::path& folder,
                           FileSystem& fs = real_file_system());

}  // namespace storage::store
