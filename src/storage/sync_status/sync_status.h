/*
** A file's cloud upload state, and whether iCloud syncs the Desktop and Documents folders.
**
** The case store counts a closing case's files that still wait for upload through an UploadProbe
** it is given when made; the running program gives it `uploaded`, tests give it a fake. On this
** platform no file is a cloud-synced item, so `uploaded` always answers none. The iCloud setting is
** read from the account property list under the home folder with libplist, on every call.
*/
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace storage::sync_status {

// Maps a file to its upload state: none (not a cloud item, or no answer), true (uploaded), false
// (still waiting to upload).
using UploadProbe = std::function<std::optional<bool>(const std::filesystem::path&)>;

// The platform's upload probe. Never fails.
std::optional<bool> uploaded(const std::filesystem::path& path);

// True when home/"Library/Preferences/MobileMeAccounts.plist" holds an account with an active
// "CLOUDDESKTOP" service. Any problem reading it answers false.
bool icloud_syncs_desktop_and_documents(const std::filesystem::path& home);

}  // namespace storage::sync_status
