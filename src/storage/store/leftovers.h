/*
 * Finding a way past what a killed case operation left behind: a case folder renamed before the
 * settings learned its new path, and the hidden folder a create, backup or restore was building.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "storage/config/app_config.h"
#include "storage/store/file_system.h"

namespace storage::store {

// When the known case's database is gone from its folder, the one sibling folder (links and
// hidden folders left out) whose database records the same case id; none when there is no such
// folder, or more than one.
std::optional<std::filesystem::path> moved_case_folder(const config::KnownCase& known);

// Deletes, directly inside `folder`, the hidden folders that creates, backups and restores build
// in, once they have not changed for an hour: a restore's always, a create's or backup's when it
// holds no committed case or is a copy of one of `cases` that stands in its own folder. Failures
// are ignored.
void clear_build_leftovers(const std::filesystem::path& folder,
                           const std::vector<config::KnownCase>& cases,
                           FileSystem& fs = real_file_system());

}  // namespace storage::store
