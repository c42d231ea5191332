/*
 * Command bodies of backups and restores. A folder from the page is used only when the user chose
 * it in this run's folder window (or, for a backup, when a known case remembers it); every other
 * failure is the store's sentence unchanged.
 */
#pragma once

#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

// tvn_backup_case (caseId, destination): BackupResult.
JsonReply backup_case_command(store::CaseStore& store, const Args& args);
// tvn_case_backups (caseId): [BackupListing].
JsonReply case_backups_command(store::CaseStore& store, const Args& args);
// tvn_inspect_backup (backup): BackupInspection.
JsonReply inspect_backup_command(store::CaseStore& store, const Args& args);
// tvn_restore_case (backup, destination): CaseInfo.
JsonReply restore_case_command(store::CaseStore& store, const Args& args);
// tvn_replace_case_from_backup (caseId, backup): CaseInfo.
JsonReply replace_case_from_backup_command(store::CaseStore& store, const Args& args);

}  // namespace storage::commands
