/*
 * Command bodies of backups and restores (see backup_commands.h).
 */
#include "storage/commands/backup_commands.h"

#include <filesystem>

#include "storage/store/backup.h"
#include "storage/store/backups.h"
#include "storage/store/restore.h"

namespace storage::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

}  // namespace

// Both arguments are read before the folder is checked, and the check comes before backup_case, so
// a refused call has not started a backup.
JsonReply backup_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(destination, args.text("destination"));
  if (auto chosen = store.require_chosen_folder(*destination); !chosen) {
    return tl::unexpected(chosen.error());
  }
  return json_or_error(store::backup_case(store, *case_id, fs::path(*destination)));
}

JsonReply case_backups_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  auto listings = store::case_backups(store, *case_id);
  if (!listings) return tl::unexpected(listings.error());
  // Starts as an explicit array, because a default Json value is null; a case without backups thus
  // answers [] and not null.
  Json list = Json::array();
  for (const auto& listing : *listings) list.push_back(store::to_json(listing));
  return list;
}

// The backup must pass require_known_backup before inspect_backup is given its path.
JsonReply inspect_backup_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(backup, args.text("backup"));
  if (auto known = store::require_known_backup(store, *backup); !known) {
    return tl::unexpected(known.error());
  }
  return json_or_error(store::inspect_backup(store, *backup));
}

// Two folders come from the page and each has its own check: the source must be a known backup,
// the destination a chosen folder. Both must pass before restore_case runs; if both would fail,
// the error about the backup is the one returned.
JsonReply restore_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(backup, args.text("backup"));
  TVN_TRY_ARG(destination, args.text("destination"));
  if (auto known = store::require_known_backup(store, *backup); !known) {
    return tl::unexpected(known.error());
  }
  if (auto chosen = store.require_chosen_folder(*destination); !chosen) {
    return tl::unexpected(chosen.error());
  }
  return json_or_error(store::restore_case(store, *backup, *destination));
}

// Takes no destination, since the target is named by its case id; only the backup's path needs
// checking.
JsonReply replace_case_from_backup_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(backup, args.text("backup"));
  if (auto known = store::require_known_backup(store, *backup); !known) {
    return tl::unexpected(known.error());
  }
  return json_or_error(store::replace_case_from_backup(store, *case_id, *backup));
}

}  // namespace storage::commands
