/*
 * Durable replacement of a whole file: whoever reads the target sees either the old bytes or the
 * new ones, never a mix, even after a crash. Used for the settings file, checkout files, backup
 * manifests and recovery copies. Relies on rename(2) being atomic within one file system.
 */
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "storage/config/file_ops.h"

namespace storage::config {

// The sibling the bytes are written to first: the target with its extension replaced by
// "tmp-<pid>" (added when the target has none), e.g. "tessivane.tmp-4242" for "tessivane.json".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Creates missing parent folders, writes the temporary sibling (never through a symbolic link),
// flushes it, renames it over the target and flushes the parent folder (that last flush may fail
// silently). On failure returns the error of the step that failed; the target keeps its old
// content and a temporary file may be left behind. Two writes of one target must not overlap.
tl::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     FileOps& ops = real_file_ops());

}  // namespace storage::config
