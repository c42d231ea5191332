/*
** The layout of a case folder and the checks on every name and path inside it.
**
** A case is one folder: "Originals", "Exports" and the case data folder, plus a read-me for the
** user. This header names those folders, makes the skeleton of a new case, keeps the read-me
** current, turns user text into safe file names, and checks the case-relative paths the page sends
** before the shell touches the disk. Nothing here holds state; every function may run on any
** thread.
**
** The checks look at the disk at one moment. Code that then reads, writes or renames inside a case
** should go through beneath.h, which walks the same way down with no-follow directory handles so
** that a link swapped in after the check is still refused.
*/
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace storage::layout {

// Names inside a case folder. The folder names are shown to the user and told apart byte for byte.
inline constexpr std::string_view kOriginals = "Originals";
inline constexpr std::string_view kExports = "Exports";
inline constexpr std::string_view kCaseData = "Case data (managed by Tessivane)";
inline constexpr std::string_view kReadme = "READ ME FIRST.txt";
inline constexpr std::string_view kLegacyReadme = "Read me.txt";

// Inside "Exports", made when first needed.
inline constexpr std::string_view kStampedRecords = "Stamped records";
inline constexpr std::string_view kPackets = "Packets";
inline constexpr std::string_view kProductions = "Productions";
inline constexpr std::string_view kHearingSets = "Hearing sets";

// Inside the case data folder.
inline constexpr std::string_view kCaseDatabase = "case.sqlite";
inline constexpr std::string_view kCheckout = "checkout.json";
inline constexpr std::string_view kStaging = "Staging";
inline constexpr std::string_view kPrintableCopies = "Printable copies";
inline constexpr std::string_view kThumbnails = "Thumbnails";
inline constexpr std::string_view kRemoved = "Removed";
inline constexpr std::string_view kRecoveredExports = "Recovered exports";

// The exact bytes of "READ ME FIRST.txt", and of the read-me an earlier version wrote.
extern const std::string_view kReadmeText;
extern const std::string_view kLegacyReadmeText;

// --- Layout -------------------------------------------------------------------------------------

// case folder / "Case data (managed by Tessivane)" / "Staging".
std::filesystem::path staging_dir(const std::filesystem::path& case_folder);
// case folder / "Case data (managed by Tessivane)" / "case.sqlite".
std::filesystem::path case_database_path(const std::filesystem::path& case_folder);
// case folder / "Case data (managed by Tessivane)" / "checkout.json".
std::filesystem::path checkout_path(const std::filesystem::path& case_folder);

// Makes the case folder (when missing), "Originals", "Exports", the case data folder with
// "Printable copies" and "Staging", and writes "READ ME FIRST.txt". Stops at the first failure;
// what was made stays. The message form carries the system's description; the error_code form is
// for callers that word the failure themselves (a refused permission is worded differently from a
// full disk).
tl::expected<void, std::string> create_layout(const std::filesystem::path& case_folder);
void create_layout(const std::filesystem::path& case_folder, std::error_code& error);

// Rewrites "READ ME FIRST.txt" when it is not exactly the current text, then deletes the earlier
// "Read me.txt" while it is exactly the earlier text. Never writes through a link.
tl::expected<void, std::string> refresh_readme(const std::filesystem::path& case_folder);
void refresh_readme(const std::filesystem::path& case_folder, std::error_code& error);

// The folder a Save window for an export of `kind` starts in: "Exports/<kind>", made when missing.
// None for a missing or unknown kind ("Packets", "Productions", "Hearing sets", "Stamped records"),
// or when the folder cannot be made.
std::optional<std::filesystem::path> save_start_folder(const std::filesystem::path& case_folder,
                                                       std::optional<std::string_view> kind);

// True when showing `path` in the file manager should select it (a file, nothing at all, a folder
// with an extension, a package holding "Contents"); false for a plain folder, which is opened.
bool reveal_selects_only(const std::filesystem::path& path);

// --- Safe names ---------------------------------------------------------------------------------

// A name every file system can hold, made from user text: forbidden characters become "-", control
// characters and runs of white space one space, dots and spaces trimmed from the ends, at most 120
// characters and 230 bytes (room for a hidden build name and " (n)" within the 255-byte limit)
// with the extension kept, cut on whole characters, reserved device names followed by " file".
// When nothing is left, the fallback. Bytes that are not UTF-8 are read as U+FFFD.
std::string safe_name(std::string_view name, std::string_view fallback);

// folder/name when nothing exists there (links followed), else the first free "stem (n)ext" from
// n = 2, the stem cut on a character boundary when the numbered name would pass 255 bytes.
// Creates nothing.
std::filesystem::path unique_child(const std::filesystem::path& folder, std::string_view name);

// --- Case paths ---------------------------------------------------------------------------------

// Checks a case-relative path sent by the page and returns it cleaned (plain components only).
// Refused: absolute paths, "..", a NUL byte, text that is not UTF-8, and anything outside
// "Exports/…", "Originals/…" and the five working folders of the case data folder.
tl::expected<std::filesystem::path, std::string> case_relative(std::string_view path_text);

// The text of a relative path in the one form the case stores and compares: empty and "."
// components dropped, "/" between the rest ("./Exports//a.pdf/" is "Exports/a.pdf"). A path
// case_relative accepts becomes the text of its result; anything else only loses those parts.
std::string clean_relative(std::string_view path_text);

// Refuses a relative path that passes through a symbolic link below the case folder (the case
// folder itself is not examined). What does not exist yet cannot be a link.
tl::expected<void, std::string> no_links_inside(const std::filesystem::path& case_folder,
                                                const std::filesystem::path& relative);

// case_relative, then no_links_inside, then the join onto the case folder.
tl::expected<std::filesystem::path, std::string> case_path(const std::filesystem::path& case_folder,
                                                           std::string_view path_text);

// --- Messages -----------------------------------------------------------------------------------

// Words a file-system failure for the user: a refused permission, a full disk, or anything else.
// `action` is a short phrase such as "save a file".
std::string io_message(std::string_view action, const std::error_code& error);

// --- Cloud sync ---------------------------------------------------------------------------------

// The cloud service that syncs `path` ("iCloud Drive", "Google Drive", "Dropbox", "OneDrive",
// "Box"), judged from the path and, for the home folder's Documents and Desktop, from the user's
// iCloud settings. None when nothing matches; never fails.
std::optional<std::string> sync_service_for(const std::filesystem::path& path,
                                            const std::filesystem::path& home);

}  // namespace storage::layout
