/*
 * The bodies of the case store's commands: each reads its arguments, calls the store and gives
 * the reply (JSON, or raw bytes for the reads) or the store's sentence unchanged. The command
 * table registers them; nothing here knows of threads, dialogs or the page.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/invocation.h"
#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

// A raw reply: the bytes as they were read, handed on without a copy.
using BytesReply = tl::expected<std::string, std::string>;

// tvn_app_state: no arguments; the AppState.
JsonReply app_state_command(store::CaseStore& store, const Args& args);
// tvn_set_active_case (caseId): null.
JsonReply set_active_case_command(store::CaseStore& store, const Args& args);
// tvn_create_case (name, storageMode, parentDir?, projectId, projectJson, rememberMode?): CaseInfo.
JsonReply create_case_command(store::CaseStore& store, const Args& args);
// tvn_open_case (caseId, takeOver?, readOnly?): OpenResult.
JsonReply open_case_command(store::CaseStore& store, const Args& args);
// tvn_write_case_file (raw body; x-case-id, x-path, x-replace, x-sha256?): FileRow.
JsonReply write_case_file_command(store::CaseStore& store, const desktop::CommandRequest& request);
// tvn_read_case_file (caseId, path, sha256?): the file's bytes.
BytesReply read_case_file_command(store::CaseStore& store, const Args& args);
// tvn_read_linked (caseId, path, sha256): the linked original's bytes.
BytesReply read_linked_command(store::CaseStore& store, const Args& args);

BytesReply read_picked_command(store::CaseStore& store, const Args& args);
// tvn_close_case (caseId): null.
JsonReply close_case_command(store::CaseStore& store, const Args& args);
// tvn_release_status (caseId): {"syncService", "pending"}.
JsonReply release_status_command(store::CaseStore& store, const Args& args);
// tvn_set_active_project (caseId, projectId): null.
JsonReply set_active_project_command(store::CaseStore& store, const Args& args);
// tvn_set_project_positions (caseId, order): null.
JsonReply set_project_positions_command(store::CaseStore& store, const Args& args);
inline constexpr std::string_view kFolderNotText =
    "Tessivane cannot use that folder because its name or the name of a folder it is in is not "
    "valid text. Rename it, or choose another folder.";

// tvn_choose_folder, after the folder window closed: records the chosen folder and replies its
// path, or null when the window was cancelled. A path that is not UTF-8 (or holds a NUL byte) is
// refused with kFolderNotText and not recorded. The window itself is the shell's.
JsonReply chosen_folder_reply(store::CaseStore& store,
                              const std::optional<std::filesystem::path>& chosen);
// tvn_finish_migration (recoveryPath?, projects): null.
JsonReply finish_migration_command(store::CaseStore& store, const Args& args);
// tvn_acknowledge_migration, tvn_acknowledge_settings_reset: no arguments; null.
JsonReply acknowledge_migration_command(store::CaseStore& store, const Args& args);
JsonReply acknowledge_settings_reset_command(store::CaseStore& store, const Args& args);

}  // namespace storage::commands
