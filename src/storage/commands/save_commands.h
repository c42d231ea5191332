/*
 * The bodies of the save command and the case maintenance commands: each reads its arguments,
 * calls the case store's operation and gives its reply or its sentence unchanged. The command
 * table registers them; nothing here knows of threads or the page.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

using SaveReply = JsonReply;

// tvn_commit_case (request: CommitRequest): the project's new revision.
SaveReply commit_case_command(store::CaseStore& store, const Args& args);
// tvn_list_removed (caseId): array of RemovedFile.
SaveReply list_removed_command(store::CaseStore& store, const Args& args);
// tvn_delete_removed (caseId, name): null.
SaveReply delete_removed_command(store::CaseStore& store, const Args& args);
// tvn_switch_to_copies (caseId): SwitchResult.
SaveReply switch_to_copies_command(store::CaseStore& store, const Args& args);
// tvn_rename_case (caseId, name): CaseInfo.
SaveReply rename_case_command(store::CaseStore& store, const Args& args);
// tvn_discard_case (caseId): null.
SaveReply discard_case_command(store::CaseStore& store, const Args& args);
// tvn_inspect_case_folder (path): CaseFolderInspection.
SaveReply inspect_case_folder_command(store::CaseStore& store, const Args& args);
// tvn_add_case_folder (path): CaseInfo.
SaveReply add_case_folder_command(store::CaseStore& store, const Args& args);
// tvn_set_case_side (caseId, side or null): CaseInfo. Registered to run on the blocking pool.
SaveReply set_case_side_command(store::CaseStore& store, const Args& args);
// tvn_rename_case_file (caseId, from, to): null.
SaveReply rename_case_file_command(store::CaseStore& store, const Args& args);

}  // namespace storage::commands
