/*
 * Small path helpers of the case store: comparing paths part by part, a path's text relative to a
 * folder, flushing a file or folder to disk, and the local time stamp used in folder names.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/config/file_ops.h"

namespace storage::store {

// The path below `base` with "/" between its parts; a path not below `base` gives all of its own
// parts joined the same way.
std::string relative_to(const std::filesystem::path& base, const std::filesystem::path& path);

// True when both name the same parts ("a/b/" equals "a/b"; "." parts are ignored).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` is `folder` or lies below it, judged part by part.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The path with trailing "/" removed, so that its parent is the folder above it.
std::filesystem::path without_trailing_slash(std::filesystem::path path);

// The folders directly inside `folder`, links and hidden names left out. `listed`, when given,
// says whether the folder could be listed at all.
std::vector<std::filesystem::directory_entry> visible_folders(const std::filesystem::path& folder,
                                                              bool* listed = nullptr);

// Flushes a file or folder to disk through the seam it is given (a FileSystem is one); the
// failure is the caller's to report where it reports a failed write.
using config::sync_path;

// True when no part of `path` below the case folder is a symbolic link.
bool real_case_folder(const std::filesystem::path& case_folder, const std::filesystem::path& path);

// The text with every byte that is not UTF-8 worded as U+FFFD, for what is sent as JSON or shown.
std::string valid_utf8(std::string text);

// Text lower-cased byte by byte (ASCII letters), for sorting names.
std::string lower_ascii(std::string text);

// The local offset from UTC in seconds, as `/bin/date +%z` prints it ("+0530" is 19800); 0 when
// the output is not a sign and four digits. `run_date` gives the tool's output, or none on failure.
using DateTool = std::function<std::optional<std::string>()>;
long utc_offset_seconds(const DateTool& run_date);

// "YYYY-MM-DD HHMMSS" for `now` shifted by the local offset (a time before 1970 counts as 1970).
std::string chrono_like_stamp(std::chrono::system_clock::time_point now, const DateTool& run_date);
// The same for the present moment and the system's `/bin/date`.
std::string chrono_like_stamp();

}  // namespace storage::store
