/*
 * The save of one project (see commit.h).
 *
 * Why the flushes come in this order: the case database is the record of what exists. Once its
 * transaction commits, the next open trusts it and finishes any rename that a crash cut short, so
 * every byte and every folder entry that the new record points at must already be on disk when
 * COMMIT runs. Hence, before the transaction: each staged file is flushed, each folder made for
 * it has its parent flushed, and after each move the folder that received the file is flushed.
 * After the transaction the renames into place are flushed one by one; losing one of those to a
 * crash only leaves a `.partial` item that the next open completes from the record.
 *
 * A `.partial` item found in the way was left by an earlier interrupted save: it is moved into
 * "Recovered exports" before a new one is made, and when it cannot be moved the save stops. It is
 * never reused, so undoing this save can never delete what an earlier one left.
 */
#include "storage/store/commit.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/log.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"
#include "storage/store/reconcile.h"
#include "storage/store/removed.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kPartial = ".partial";

std::string staging_prefix() {
  return std::string(layout::kCaseData) + "/" + std::string(layout::kStaging) + "/";
}

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

std::vector<std::string> parts_of(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  return parts;
}

fs::path join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  fs::path out;
  for (std::size_t i = from; i < to && i < parts.size(); ++i) out /= parts[i];
  return out;
}

// A production revision or hearing-set version lives in a folder of its own; its files wait in
// a sibling "{version}.partial" that is renamed whole once the save is recorded.
bool in_version_folder(const std::vector<std::string>& parts) {
  return parts.size() >= 5 && parts[0] == layout::kExports &&
         (parts[1] == layout::kHearingSets || parts[1] == layout::kProductions);
}

fs::path with_partial(const fs::path& path) {
  return path.parent_path() / (path.filename().string() + std::string(kPartial));
}

struct Move {
  fs::path from;  // relative to the case folder
  fs::path to;
};

// What one save has done and still has to do.
struct SaveWork {
  std::vector<Move> moves_done;            // staged file -> partial target, for undoing
  std::vector<fs::path> partial_folders;   // made by this save, for undoing
  std::vector<Move> folder_renames;        // after the transaction
  std::vector<Move> file_renames;          // after the transaction
  std::vector<fs::path> identical_staged;  // staged copies of files already in place
  std::vector<fs::path> staging_folders;   // Staging/{export id}, each once
  std::set<std::string> filled;            // final paths the moves fill
};

class Save {
 public:
  Save(FileSystem& fs, const fs::path& case_folder, const CommitObserver& observer)
      : fs_(fs), case_folder_(case_folder), observer_(observer) {}

  Result<void> stage(const std::vector<StagedMove>& moves);
  Result<void> check_files(const std::vector<case_db::FileRow>& files,
                           const std::vector<case_db::FileRow>& recorded) const;
  void undo();
  // The renames into place; a failure is logged and left to the next open.
  void finish_renames();
  void clear_staging();
  void notify(CommitPoint point) const {
    if (observer_) observer_(point);
  }

 private:
  Result<void> stage_one(const StagedMove& move);
  Result<void> set_aside_leftover(const fs::path& partial);
  Result<void> make_partial_folder(const fs::path& partial, const fs::path& final_folder);
  void rename_into_place(const Move& rename, std::string_view what);

  FileSystem& fs_;
  const fs::path& case_folder_;
  const CommitObserver& observer_;
  SaveWork work_;
  bool renamed_any_ = false;
};

Result<fs::path> checked(const fs::path& case_folder, std::string_view text) {
  auto relative = layout::case_relative(text);
  if (!relative) return fail(relative.error());
  if (auto direct = layout::no_links_inside(case_folder, *relative); !direct) {
    return fail(direct.error());
  }
  return *relative;
}

bool same_content(FileSystem& fs, const fs::path& a, const fs::path& b) {
  const auto first = sha256_file(a, fs);
  const auto second = sha256_file(b, fs);
  return first && second && first->sha256 == second->sha256 && first->size == second->size;
}

Result<void> Save::stage(const std::vector<StagedMove>& moves) {
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (auto staged = stage_one(moves[i]); !staged) return staged;
    if (i + 1 < moves.size()) notify(CommitPoint::between_moves);
  }
  return {};
}

Result<void> Save::stage_one(const StagedMove& move) {
  auto from = checked(case_folder_, move.from);
  if (!from) return fail(from.error());
  auto to = checked(case_folder_, move.to);
  if (!to) return fail(to.error());
  const std::string from_text = from->generic_string();
  const std::string to_text = to->generic_string();
  if (!from_text.starts_with(staging_prefix()) ||
      !to_text.starts_with(std::string(layout::kExports) + "/")) {
    return fail("Refused a staged move outside Staging or Exports: " + move.from + " -> " +
                move.to);
  }
  const fs::path staged = case_folder_ / *from;
  if (kind_of(staged) != layout::EntryKind::file) {
    return fail("A staged export file is missing, so nothing was saved: " + move.from);
  }
  const auto from_parts = parts_of(*from);
  if (from_parts.size() >= 4) {
    const fs::path export_folder = join(from_parts, 0, 3);
    if (std::find(work_.staging_folders.begin(), work_.staging_folders.end(), export_folder) ==
        work_.staging_folders.end()) {
      work_.staging_folders.push_back(export_folder);
    }
  }
  for (const fs::path& flushed : {staged, staged.parent_path()}) {
    if (auto synced = sync_path(fs_, flushed); !synced) {
      return fail(layout::io_message("move a staged export file into place", synced.error()));
    }
  }

  const std::string exists = move.to + " already exists and will not be overwritten.";
  // Two moves onto one place would have the second set the first aside.
  if (work_.filled.contains(to_text)) return fail(exists);
  const fs::path final_path = case_folder_ / *to;
  if (kind_of(final_path) != layout::EntryKind::none) {
    if (kind_of(final_path) != layout::EntryKind::file || !same_content(fs_, staged, final_path)) {
      return fail(exists);
    }
    work_.identical_staged.push_back(*from);
    work_.filled.insert(to_text);
    return {};
  }

  const auto to_parts = parts_of(*to);
  fs::path target;
  if (in_version_folder(to_parts)) {
    const fs::path version = join(to_parts, 0, 4);
    const fs::path partial = with_partial(version);
    const bool ours = std::find(work_.partial_folders.begin(), work_.partial_folders.end(),
                                partial) != work_.partial_folders.end();
    if (!ours) {
      if (kind_of(case_folder_ / version) != layout::EntryKind::none) return fail(exists);
      if (auto made = make_partial_folder(partial, version); !made) return made;
    }
    target = partial / join(to_parts, 4, to_parts.size());
  } else {
    target = with_partial(*to);
    if (auto aside = set_aside_leftover(target); !aside) return aside;
    if (auto made = make_folders(fs_, case_folder_, to->parent_path()); !made) {
      return fail(layout::io_message("make an export folder", made.error()));
    }
    work_.file_renames.push_back({target, *to});
  }

  if (auto moved = move_in_case(fs_, case_folder_, *from, target); !moved) {
    return fail(
        layout::beneath_message("move a staged export file into place", target, moved.error()));
  }
  work_.moves_done.push_back({*from, target});
  if (auto synced = sync_path(fs_, (case_folder_ / target).parent_path()); !synced) {
    return fail(layout::io_message("move a staged export file into place", synced.error()));
  }
  work_.filled.insert(to_text);
  return {};
}

Result<void> Save::set_aside_leftover(const fs::path& partial) {
  if (kind_of(case_folder_ / partial) == layout::EntryKind::none) return {};
  if (auto moved = move_aside(case_folder_, case_folder_ / partial, fs_); !moved) {
    return fail(
        "An unfinished export left by an earlier save could not be moved aside, so "
        "nothing was saved: " +
        partial.generic_string());
  }
  return {};
}

Result<void> Save::make_partial_folder(const fs::path& partial, const fs::path& final_folder) {
  if (auto aside = set_aside_leftover(partial); !aside) return aside;
  if (auto parents = make_folders(fs_, case_folder_, partial.parent_path()); !parents) {
    return fail(layout::io_message("make an export folder", parents.error()));
  }
  // Made exclusively: a folder that turned up meanwhile is not ours to fill or to delete.
  const fs::path folder = case_folder_ / partial;
  if (fs_.mkdir(folder.c_str(), 0777) != 0) {
    return fail(layout::io_message("make an export folder", {errno, std::generic_category()}));
  }
  work_.partial_folders.push_back(partial);
  if (auto synced = sync_path(fs_, folder.parent_path()); !synced) {
    return fail(layout::io_message("make an export folder", synced.error()));
  }
  work_.folder_renames.push_back({partial, final_folder});
  return {};
}

// A row the case already records with the same content claims nothing new: a file of it that was
// deleted or moved aside since (an export folder removed by hand) must not stop every later save.
Result<void> Save::check_files(const std::vector<case_db::FileRow>& files,
                               const std::vector<case_db::FileRow>& recorded) const {
  std::set<std::pair<std::string, std::string>> known;
  for (const auto& row : recorded) known.emplace(row.path, row.sha256);
  for (const auto& row : files) {
    auto relative = checked(case_folder_, row.path);
    if (!relative) return fail(relative.error());
    if (work_.filled.contains(relative->generic_string())) continue;
    if (!row.sha256.empty() && known.contains({row.path, row.sha256})) continue;
    if (kind_of(case_folder_ / *relative) != layout::EntryKind::file) {
      return fail("A case file is missing, so nothing was saved: " + row.path);
    }
  }
  return {};
}

void Save::undo() {
  for (auto it = work_.moves_done.rbegin(); it != work_.moves_done.rend(); ++it) {
    (void)move_in_case(fs_, case_folder_, it->to, it->from);
  }
  for (auto it = work_.partial_folders.rbegin(); it != work_.partial_folders.rend(); ++it) {
    (void)remove_tree_in_case(fs_, case_folder_, *it);
  }
}

void Save::rename_into_place(const Move& rename, std::string_view what) {
  if (renamed_any_) notify(CommitPoint::between_renames);
  renamed_any_ = true;
  auto moved = move_in_case(fs_, case_folder_, rename.from, rename.to);
  if (moved) {
    sync_or_log(fs_, (case_folder_ / rename.to).parent_path());
    return;
  }
  platform::log::logger("storage::store")
      ->warn("post-commit export {} rename deferred to next open: {}", what,
             moved.error().message());
}

void Save::finish_renames() {
  for (const auto& rename : work_.folder_renames) rename_into_place(rename, "folder");
  for (const auto& rename : work_.file_renames) rename_into_place(rename, "file");
}

void Save::clear_staging() {
  for (const auto& staged : work_.identical_staged) (void)remove_in_case(fs_, case_folder_, staged);
  for (const auto& folder : work_.staging_folders) {
    (void)remove_tree_in_case(fs_, case_folder_, folder);
  }
}

void record_summary(CaseStore& store, CaseStore::Inner& inner, const CommitRequest& request) {
  config::KnownCase* known = inner.app_config.case_mut(request.caseId);
  if (known == nullptr) return;
  known->summary = request.summary;
  if (auto saved = store.save_settings(inner); !saved) {
    platform::log::logger("storage::store")
        ->warn("post-commit config save failed: {}", saved.error());
  }
}

}  // namespace

Result<std::int64_t> commit(CaseStore& store, const CommitRequest& request,
                            const CommitObserver& observer) {
  auto locked = store.lock();
  auto open = store.writable(*locked, request.caseId);
  if (!open) return fail(open.error());
  const fs::path case_folder = (*open)->case_dir;
  case_db::CaseDb& db = (*open)->db;

  Save save(store.fs(), case_folder, observer);
  save.notify(CommitPoint::before_moves);
  auto recorded = [&]() -> Result<std::int64_t> {
    if (auto staged = save.stage(request.stagedMoves); !staged) return fail(staged.error());
    const auto recorded_files = db.files();
    const std::vector<case_db::FileRow> none;
    if (auto present = save.check_files(request.files, recorded_files ? *recorded_files : none);
        !present) {
      return fail(present.error());
    }
    if (auto case_id = db.meta("case_id"); !case_id) return fail(case_id.error());
    auto summary = config::write_json_text(request.summary, config::JsonForm::compact);
    if (!summary) return fail(summary.error());
    save.notify(CommitPoint::before_transaction);
    return db.commit(request.projectJson, *summary, request.documents, request.files,
                     request.events, now_iso());
  }();
  if (!recorded) {
    save.undo();
    return recorded;
  }

  save.notify(CommitPoint::after_transaction);
  // From here on the save stands: the reply is its revision whatever fails below, since the page
  // would otherwise release or void exports that are in fact recorded (and hand their Bates
  // numbers out again). The next open finishes any rename left undone.
  save.finish_renames();
  save.notify(CommitPoint::before_staging_cleared);
  save.clear_staging();
  if (request.clearRestoreReview) {
    if (auto cleared = db.set_meta("needs_restore_review", "0"); !cleared) {
      platform::log::logger("storage::store")
          ->warn("post-commit clear_restore_review failed: {}", cleared.error());
    }
  }
  save.notify(CommitPoint::before_removals);
  // While a backup of the case copies, the files it lists stay where they are: the removals run
  // when it ends, judged again then (a later save may have taken a file back).
  if (!store.backing_up(*locked, request.caseId)) {
    carry_out_removals(store.fs(), case_folder, db, request.removals, request.files,
                       request.projectJson);
  } else if (!request.removals.empty()) {
    store.after_backups(
        *locked, request.caseId,
        [&store, case_folder, id = request.caseId, removals = request.removals,
         files = request.files, project_json = request.projectJson](CaseStore::Inner& inner) {
          auto open = store.writable(inner, id);
          if (!open || !same_path((*open)->case_dir, case_folder)) {
            platform::log::logger("storage::store")
                ->warn("removals of a save left undone: the case was closed during a backup");
            return;
          }
          carry_out_removals(store.fs(), case_folder, (*open)->db, removals, files, project_json);
        });
  }
  save.notify(CommitPoint::before_settings_saved);
  record_summary(store, *locked, request);
  return *recorded;
}

}  // namespace storage::store
