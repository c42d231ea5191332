/*
 * Opening a case, for writing (with this computer's checkout) or read-only. The checkout file is
 * the only lock between computers: an open for writing goes ahead only when no other computer
 * holds the case, when the holder released it and its last database has fully arrived here, or
 * when the user takes it over. A failed open lets go of a checkout of ours (written by this open
 * or left by an earlier one), and deletes it when there is no room to release it, so a case never
 * stays held by an open that did not happen. A case whose folder was renamed by a run killed
 * before it saved the settings is found again beside its recorded folder.
 */
#include <chrono>

#include "platform/log.h"
#include "storage/config/ids.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/commit_io.h"
#include "storage/store/housekeeping.h"
#include "storage/store/leftovers.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"
#include "storage/store/reconcile.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

auto logger() { return platform::log::logger("storage::store"); }

std::string moved_message(const config::KnownCase& known) {
  return "The case folder for " + known.name + " is no longer at " + known.path.string() +
         ". Move it back there, then try again.";
}

bool database_present(const fs::path& case_folder) {
  std::error_code error;
  return fs::exists(layout::case_database_path(case_folder), error) && !error;
}

Json waiting_reply(std::string_view status, const CaseInfo& info, const Checkout& checkout) {
  Json reply = Json::object();
  reply["status"] = status;
  reply["case"] = to_json(info);
  reply["checkout"] = to_json(checkout);
  return reply;
}

// What both opens read once the connection is ready.
struct OpenedProject {
  case_db::StoredProject project;
  Json records = Json::array();
  std::optional<std::string> active_project_id;
};

Result<OpenedProject> read_projects(case_db::CaseDb& db) {
  OpenedProject opened;
  auto project = db.project();
  if (!project) return fail(project.error());
  if (!*project) return fail("This case has no project record.");
  opened.project = std::move(**project);
  auto records = db.list_projects();
  if (!records) return fail(records.error());
  for (const auto& record : *records) opened.records.push_back(project_tables::to_json(record));
  auto active = db.meta("active_project_id");
  if (!active) return fail(active.error());
  opened.active_project_id = std::move(*active);
  return opened;
}

// The reply is sent as JSON, which holds only UTF-8: a byte that is not, in a damaged row, becomes
// U+FFFD there rather than failing the reply of an open that has already happened.
Json with_valid_text(Json records) {
  for (Json& record : records) {
    for (auto& member : record.items()) {
      if (member.value().is_string())
        member.value() = valid_utf8(member.value().get<std::string>());
    }
  }
  return records;
}

Json open_reply(const CaseInfo& info, const OpenedProject& opened, bool needs_restore_review,
                const std::vector<std::string>& notices, bool read_only,
                const std::optional<Checkout>& held_by) {
  Json reply = Json::object();
  reply["status"] = "open";
  reply["case"] = to_json(info);
  reply["projectJson"] = valid_utf8(opened.project.recordJson);
  reply["revision"] = opened.project.revision;
  reply["needsRestoreReview"] = needs_restore_review;
  reply["activeProjectId"] =
      opened.active_project_id ? Json(valid_utf8(*opened.active_project_id)) : Json(nullptr);
  reply["projectRecords"] = with_valid_text(opened.records);
  if (!notices.empty()) reply["reconciliationNotices"] = notices;
  if (read_only) reply["readOnly"] = true;
  if (held_by) reply["heldBy"] = to_json(*held_by);
  return reply;
}

}  // namespace

void CaseStore::follow_moved_folder(Inner& inner, std::string_view case_id) {
  config::KnownCase* known = inner.app_config.case_mut(case_id);
  auto moved = moved_case_folder(*known);
  if (!moved) return;
  known->path = std::move(*moved);
  if (auto saved = save_settings(inner); !saved) {
    logger()->warn("moved case folder not saved in the settings: {}", saved.error());
  }
}

Result<nlohmann::ordered_json> CaseStore::open_case(std::string_view case_id, bool take_over) {
  auto locked = lock();
  // Writes stream into Staging without the lock, and a backup copies what the open tidies away
  // (stray exports, unlisted printable copies): the open lets both finish first.
  wait_for_writes_and_backups(locked, case_id);
  config::AppConfig& settings = locked->app_config;
  if (settings.case_(case_id) == nullptr) return fail(std::string(kNotListed));
  follow_moved_folder(*locked, case_id);
  const config::KnownCase known = *settings.case_(case_id);
  const fs::path database = layout::case_database_path(known.path);
  if (!database_present(known.path)) return fail(moved_message(known));

  const fs::path checkout_file = layout::checkout_path(known.path);
  const auto checkout = read_checkout(checkout_file, *fs_);
  if (checkout && checkout->computerId != settings.computerId && !take_over) {
    if (checkout->held()) return waiting_reply("elsewhere", case_info(known, nullptr), *checkout);
    if (checkout->databaseSha256) {
      const auto digest = sha256_file(database, *fs_);
      if (!digest || digest->sha256 != *checkout->databaseSha256) {
        return waiting_reply("arriving", case_info(known, nullptr), *checkout);
      }
    }
  }

  // A case open here already may have files staged for its next save: Staging stays.
  const auto existing = locked->open_cases.find(std::string(case_id));
  const bool already_open = existing != locked->open_cases.end() && !existing->second.read_only;
  locked->open_cases.erase(std::string(case_id));

  // From here on the case is not open here until the open succeeds, so a failure lets go of a
  // checkout of ours (left by an earlier open) rather than keep other computers out.
  auto let_go = [&](std::string message) -> Result<nlohmann::ordered_json> {
    release_or_drop_checkout(known.path, settings.computerId);
    return fail(std::move(message));
  };

  const auto version = case_db::read_schema_version(database);
  if (!version) return let_go(version.error());
  if (*version && **version == 1) {
    if (auto kept = keep_schema_recovery_copy(settings, known); !kept) return let_go(kept.error());
  }

  auto db = case_db::CaseDb::connect(database, true);
  if (!db) return let_go(db.error());

  const std::string opened_at = now_iso();
  const Checkout ours{settings.computerId, computer_name_, opened_at, std::nullopt, std::nullopt};
  if (auto written = write_checkout(checkout_file, ours, *fs_); !written) {
    db = tl::unexpected(std::string());  // closed before the database is hashed
    return let_go(layout::io_message("mark the case as open", written.error()));
  }
  auto& open = locked->open_cases
                   .insert_or_assign(std::string(case_id),
                                     OpenCase{known.path, opened_at, std::move(*db), false})
                   .first->second;

  // From here on a failure must not leave the case held by an open that did not happen.
  auto release_on_failure = [&](std::string message) -> Result<nlohmann::ordered_json> {
    (void)close_open_case(*locked, case_id);
    return fail(std::move(message));
  };

  const auto notices = reconcile_exports(*this, *locked, open);
  if (!already_open) clean_staging(known.path, *fs_);
  if (auto refreshed = layout::refresh_readme(known.path); !refreshed) {
    logger()->warn("case note not refreshed: {}", refreshed.error());
  }

  auto opened = read_projects(open.db);
  if (!opened) return release_on_failure(opened.error());
  const auto review = open.db.meta("needs_restore_review");
  if (!review) return release_on_failure(review.error());
  const bool needs_restore_review = *review && **review == "1";

  if (auto collected = collect_garbage(known.path, open.db, *fs_); !collected) {
    logger()->warn("case cleanup skipped: {}", collected.error());
  }

  const CaseInfo info = case_info(known, &open.db);
  settings.activeCaseId = std::string(case_id);
  if (auto saved = save_settings(*locked); !saved) return release_on_failure(saved.error());
  return open_reply(info, *opened, needs_restore_review, notices, false, std::nullopt);
}

// The copy is the only way back to the database as it was before the upgrade, so it is made as
// every durable file here is: under a temporary name, flushed, renamed without replacing, and its
// folder flushed, so a crash never leaves a recovery copy that looks whole and is not.
Result<void> CaseStore::keep_schema_recovery_copy(const config::AppConfig& settings,
                                                  const config::KnownCase& known) {
  const fs::path backups = settings.casesRoot / "Backups";
  std::error_code error;
  const bool backups_existed = fs::is_directory(backups, error);
  if (auto made = fs_->create_directories(backups); !made) {
    return fail(layout::io_message("make the recovery folder", made.error()));
  }
  if (!backups_existed) {
    if (auto synced = sync_path(*fs_, backups.parent_path()); !synced) {
      return fail(layout::io_message("make the recovery folder", synced.error()));
    }
  }
  const std::string name =
      layout::safe_name(known.name + " schema recovery " + chrono_like_stamp(), "Schema recovery");
  const fs::path folder = layout::unique_child(backups, name);
  if (auto made = fs_->create_directories(folder); !made) {
    return fail(layout::io_message("make the recovery folder", made.error()));
  }
  if (auto synced = sync_path(*fs_, backups); !synced) {
    return fail(layout::io_message("make the recovery folder", synced.error()));
  }

  const auto copy_durably = [&](const fs::path& from, const fs::path& to) -> FsResult<void> {
    fs::path temporary = to;
    temporary += ".part";
    if (auto copied = fs_->copy_file(from, temporary); !copied) {
      (void)fs_->remove(temporary);
      return copied;
    }
    if (auto moved = fs_->move_no_replace(temporary, to); !moved) {
      (void)fs_->remove(temporary);
      return moved;
    }
    return sync_path(*fs_, to.parent_path());
  };
  const fs::path database = layout::case_database_path(known.path);
  if (auto copied = copy_durably(database, folder / layout::kCaseDatabase); !copied) {
    return fail(layout::io_message("copy the case database", copied.error()));
  }
  fs::path journal = database;
  journal += "-journal";
  if (fs::exists(journal, error)) {
    fs::path journal_copy = folder / layout::kCaseDatabase;
    journal_copy += "-journal";
    (void)copy_durably(journal, journal_copy);
  }
  return {};
}

Result<nlohmann::ordered_json> CaseStore::open_case_read_only(std::string_view case_id) {
  auto locked = lock();
  if (locked->app_config.case_(case_id) == nullptr) return fail(std::string(kNotListed));
  follow_moved_folder(*locked, case_id);
  const config::KnownCase known = *locked->app_config.case_(case_id);
  if (!database_present(known.path)) return fail(moved_message(known));

  auto db = case_db::CaseDb::open_read_only(layout::case_database_path(known.path));
  if (!db) return fail(db.error());
  const auto version = db->meta("schema_version");
  if (!version || !*version || **version != "2") {
    return fail(
        "This case was saved by a different version of Tessivane, so it cannot be shown read-only "
        "here. Open it on the computer that has it, or wait until it is closed there.");
  }
  auto opened = read_projects(*db);
  if (!opened) return fail(opened.error());

  std::optional<Checkout> held_by = read_checkout(layout::checkout_path(known.path), *fs_);
  if (held_by && (held_by->computerId == locked->app_config.computerId || !held_by->held())) {
    held_by.reset();
  }
  // Looking on after writing here: let go of our own checkout first, or it would stay held by an
  // open that no longer exists.
  const auto existing = locked->open_cases.find(std::string(case_id));
  if (existing != locked->open_cases.end() && !existing->second.read_only) {
    (void)close_open_case(*locked, case_id);
  }
  auto& open = locked->open_cases
                   .insert_or_assign(std::string(case_id),
                                     OpenCase{known.path, std::nullopt, std::move(*db), true})
                   .first->second;
  const CaseInfo info = case_info(known, &open.db);
  return open_reply(info, *opened, false, {}, true, held_by);
}

}  // namespace storage::store
