/*
 * Case maintenance (see maintenance.h). A case that is open while its folder is renamed is closed
 * first (its connection holds the old path) and opened again at whichever folder holds it after
 * the attempt, keeping this computer's checkout. Renaming a file inside a case adds the new name
 * as a hard link, commits the new references, and only then removes the old name: a crash or a
 * database failure in between leaves both names (or only the old one), never a record that points
 * at nothing.
 */
#include "storage/store/maintenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/log.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/store/checkout.h"
#include "storage/store/commit_io.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

// A new connection for a case this store had open at `folder`, with its checkout kept.
Result<OpenCase> reopen(const fs::path& folder, const std::optional<std::string>& opened_at) {
  auto db = case_db::CaseDb::connect(layout::case_database_path(folder), false);
  if (!db) return fail(db.error());
  return OpenCase{folder, opened_at, std::move(*db), false};
}

// Renames the folder of an open case, keeping it open at the folder that holds it afterwards.
Result<void> rename_open_case_folder(CaseStore& store, CaseStore::Inner& inner,
                                     const std::string& case_id, const fs::path& folder,
                                     const fs::path& target) {
  auto node = inner.open_cases.extract(case_id);
  const std::optional<std::string> opened_at = node.mapped().opened_at;
  node = {};  // the connection closes here

  const auto put_back = [&](const fs::path& at) -> Result<void> {
    auto again = reopen(at, opened_at);
    if (!again) return fail(again.error());
    inner.open_cases.insert_or_assign(case_id, std::move(*again));
    return {};
  };
  if (auto moved = store.fs().move_no_replace(folder, target); !moved) {
    (void)put_back(folder);
    return fail(layout::io_message("rename the case folder", moved.error()));
  }
  // A rename its folder does not hold on to may undo itself in a power cut: undone now instead.
  if (auto synced = sync_path(store.fs(), target.parent_path()); !synced) {
    (void)put_back(store.fs().move_no_replace(target, folder) ? folder : target);
    return fail(layout::io_message("rename the case folder", synced.error()));
  }
  if (auto opened = put_back(target); !opened) {
    if (store.fs().move_no_replace(target, folder)) (void)put_back(folder);
    return opened;
  }
  return {};
}

// The name and its history line go in together or not at all.
Result<void> record_new_name(case_db::CaseDb& db, std::string_view name) {
  const std::string now = now_iso();
  auto tx = project_tables::sqlite::Transaction::begin(db.conn());
  if (!tx) return fail(tx.error());
  if (auto set = db.set_meta("name", name); !set) return set;
  if (auto added = db.add_history("case-renamed", name, now); !added) return added;
  return tx->commit();
}

bool hard_links_unsupported(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::not_supported ||
         error == std::errc::too_many_links || error == std::errc::cross_device_link;
}

FsResult<void> link_in_case(FileSystem& seam, const fs::path& case_folder, const fs::path& from,
                            const fs::path& to) {
  auto source = seam.open_beneath(case_folder, from, layout::Parents::must_exist);
  if (!source) return tl::unexpected(source.error());
  auto target = seam.open_beneath(case_folder, to, layout::Parents::must_exist);
  if (!target) return tl::unexpected(target.error());
  if (::linkat(source->folder.get(), source->name.c_str(), target->folder.get(),
               target->name.c_str(), 0) != 0) {
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace

Json to_json(const CaseFolderInspection& inspection) {
  Json j = Json::object();
  j["caseId"] = inspection.caseId;
  j["name"] = inspection.name;
  j["sourceCount"] = inspection.sourceCount;
  j["listedAt"] = inspection.listedAt ? Json(inspection.listedAt->string()) : Json(nullptr);
  return j;
}

bool is_case_side(std::string_view side) {
  static constexpr std::array<std::string_view, 4> kSides = {"plaintiff", "defendant", "petitioner",
                                                             "respondent"};
  for (const auto known : kSides) {
    if (side == known) return true;
  }
  return false;
}

Result<CaseInfo> rename_case(CaseStore& store, std::string_view case_id, std::string_view name) {
  auto locked = store.lock();
  store.wait_for_backups(locked, case_id);  // a backup reads the case at its folder
  CaseStore::Inner& inner = *locked;
  const config::KnownCase* listed = inner.app_config.case_(case_id);
  if (listed == nullptr) return fail(std::string(kNotListed));
  const std::string id(case_id);
  const fs::path folder = without_trailing_slash(listed->path);
  const bool open_here = inner.open_cases.contains(id);
  if (open_here) {
    if (auto open = store.writable(inner, case_id); !open) return fail(open.error());
  } else {
    const auto checkout = read_checkout(layout::checkout_path(folder), store.fs());
    if (checkout && checkout->computerId != inner.app_config.computerId) {
      return fail("This case is open on " + checkout->computerName +
                  ". Wait until it is closed there, then open it here.");
    }
    // Connecting below would make an empty database where the case's own is missing.
    if (kind_of(folder) != layout::EntryKind::none &&
        kind_of(layout::case_database_path(folder)) != layout::EntryKind::file) {
      return fail("The case folder for " + listed->name + " is no longer at " + folder.string() +
                  ". Move it back there, then try again.");
    }
  }
  if (!folder.has_parent_path() || folder.parent_path() == folder) return fail("Bad case folder.");

  const std::string folder_name = layout::safe_name(name, "Untitled case");
  fs::path new_folder = folder;
  if (folder_name != folder.filename().string()) {
    new_folder = layout::unique_child(folder.parent_path(), folder_name);
    if (open_here) {
      if (auto renamed = rename_open_case_folder(store, inner, id, folder, new_folder); !renamed) {
        return fail(renamed.error());
      }
    } else {
      if (auto moved = store.fs().move_no_replace(folder, new_folder); !moved) {
        return fail(layout::io_message("rename the case folder", moved.error()));
      }
      // Undone rather than left to a power cut; a folder stuck at its new name is found again
      // beside its old one.
      if (auto synced = sync_path(store.fs(), new_folder.parent_path()); !synced) {
        (void)store.fs().move_no_replace(new_folder, folder);
        return fail(layout::io_message("rename the case folder", synced.error()));
      }
    }
  }

  const auto recorded = [&]() -> Result<void> {
    if (open_here) return record_new_name(inner.open_cases.at(id).db, name);
    auto db = case_db::CaseDb::connect(layout::case_database_path(new_folder), false);
    if (!db) return fail(db.error());
    return record_new_name(*db, name);
  }();
  config::KnownCase* known = inner.app_config.case_mut(case_id);
  if (!recorded) {
    // The folder has moved all the same: the list follows it, or the case would read as missing.
    if (known != nullptr && new_folder != folder) {
      known->path = new_folder;
      (void)store.save_settings(inner);
    }
    return fail(recorded.error());
  }
  if (known == nullptr) return fail(std::string(kNotListed));
  known->name = std::string(name);
  known->path = new_folder;
  if (auto saved = store.save_settings(inner); !saved) return fail(saved.error());
  const auto open = inner.open_cases.find(id);
  return store.case_info(*known, open == inner.open_cases.end() ? nullptr : &open->second.db);
}

namespace {

// A case that a move of browser projects made, before the move was recorded as finished, holds
// only what the browser still has and its recovery copy keeps: its history is its creation, the
// move's own save and the ids that save adjusted, nothing else. Such a case is removed outright, so
// that each new attempt at the move does not set aside another copy of it.
bool made_only_by_unfinished_move(const config::AppConfig& settings, const fs::path& folder) {
  if (settings.migration) return false;
  auto db = case_db::CaseDb::open_read_only(layout::case_database_path(folder));
  if (!db) return false;
  auto rows = db->conn().prepare("SELECT action FROM history");
  if (!rows) return false;
  bool moved = false;
  for (;;) {
    auto row = rows->step();
    if (!row) return false;
    if (!*row) return moved;
    const std::string action = rows->text(0);
    if (action == "migrated-from-browser") {
      moved = true;
    } else if (action != "case-created" && action != "ids-adjusted") {
      return false;
    }
  }
}

}  // namespace

Result<void> discard_case(CaseStore& store, std::string_view case_id) {
  auto locked = store.lock();
  store.wait_for_backups(locked, case_id);  // a case closed during its backup is still read
  CaseStore::Inner& inner = *locked;
  if (inner.open_cases.contains(std::string(case_id))) return fail("Close the case first.");
  auto& cases = inner.app_config.cases;
  const auto it = std::find_if(cases.begin(), cases.end(),
                               [&](const config::KnownCase& known) { return known.id == case_id; });
  if (it == cases.end()) return {};
  const fs::path folder = without_trailing_slash(it->path);
  cases.erase(it);

  const bool outright = kind_of(folder) == layout::EntryKind::folder &&
                        made_only_by_unfinished_move(inner.app_config, folder);
  if (outright && store.fs().remove_all(folder)) {
    sync_or_log(store.fs(), folder.has_parent_path() ? folder.parent_path() : fs::path("/"));
  } else if (kind_of(folder) != layout::EntryKind::none) {
    std::string name = folder.filename().string();
    if (name.empty() || !is_utf8(name)) name = "case";
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path("/");
    const fs::path hidden = layout::unique_child(parent, ".discarded " + name);
    if (store.fs().move_no_replace(folder, hidden)) sync_or_log(store.fs(), parent);
  }
  return store.save_settings(inner);
}

Result<CaseFolderInspection> inspect_case_folder(CaseStore& store, const fs::path& folder) {
  auto known = store.case_folder(folder);
  if (!known) return fail(known.error());
  CaseFolderInspection inspection{known->id, known->name, known->summary.sourceCount, {}};
  auto locked = store.lock();
  if (const auto* listed = locked->app_config.case_(known->id)) inspection.listedAt = listed->path;
  return inspection;
}

Result<CaseInfo> add_case_folder(CaseStore& store, const fs::path& folder) {
  auto found = store.case_folder(folder);
  if (!found) return fail(found.error());
  auto locked = store.lock();
  CaseStore::Inner& inner = *locked;
  config::KnownCase* listed = inner.app_config.case_mut(found->id);
  if (listed != nullptr && !same_path(listed->path, folder)) {
    if (kind_of(layout::case_database_path(listed->path)) != layout::EntryKind::none) {
      return fail(listed->name + " is already in Tessivane's list, at " + listed->path.string() +
                  ". A copy of a case cannot be added beside it; to keep a separate copy, "
                  "restore a backup.");
    }
    listed->path = found->path;
    listed->name = found->name;
    listed->summary = found->summary;
  } else if (listed == nullptr) {
    inner.app_config.cases.push_back(*found);
  }
  if (inner.open_cases.contains(found->id)) (void)store.close_open_case(inner, found->id);
  if (auto saved = store.save_settings(inner); !saved) return fail(saved.error());
  const config::KnownCase* entry = inner.app_config.case_(found->id);
  if (entry == nullptr) return fail(std::string(kNotListed));
  return store.case_info(*entry, nullptr);
}

Result<CaseInfo> set_case_side(CaseStore& store, std::string_view case_id,
                               const std::optional<std::string>& side) {
  if (side && !is_case_side(*side)) {
    return fail("Choose Petitioner, Plaintiff, Respondent, or Defendant.");
  }
  auto locked = store.lock();
  const config::KnownCase* known = locked->app_config.case_(case_id);
  if (known == nullptr) return fail(std::string(kNotListed));
  auto open = store.writable(*locked, case_id);
  if (!open) return fail(open.error());
  case_db::CaseDb& db = (*open)->db;
  const std::string now = now_iso();
  // The side and its history line go in together or not at all.
  auto tx = project_tables::sqlite::Transaction::begin(db.conn());
  if (!tx) return fail(tx.error());
  if (side) {
    if (auto set = db.set_meta("side", *side); !set) return fail(set.error());
  } else if (auto cleared = db.conn().exec("DELETE FROM case_meta WHERE key = 'side'"); !cleared) {
    return fail(cleared.error());
  }
  if (auto written = db.add_history("case-side-set", side.value_or("none"), now); !written) {
    return fail(written.error());
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return store.case_info(*known, &db);
}

Result<void> rename_case_file(CaseStore& store, std::string_view case_id, std::string_view from,
                              std::string_view to) {
  auto locked = store.lock();
  store.wait_for_backups(locked, case_id);  // the old name may still be copied
  auto open = store.writable(*locked, case_id);
  if (!open) return fail(open.error());
  const fs::path case_folder = (*open)->case_dir;
  case_db::CaseDb& db = (*open)->db;
  FileSystem& seam = store.fs();

  auto from_path = layout::case_path(case_folder, from);
  if (!from_path) return fail(from_path.error());
  auto to_path = layout::case_path(case_folder, to);
  if (!to_path) return fail(to_path.error());
  if (kind_of(*to_path) != layout::EntryKind::none)
    return fail(std::string(to) + " is already in use.");
  const fs::path from_relative = *layout::case_relative(from);
  const fs::path to_relative = *layout::case_relative(to);
  const std::string from_text = from_relative.generic_string();
  const std::string to_text = to_relative.generic_string();

  auto linked = link_in_case(seam, case_folder, from_relative, to_relative);
  if (!linked && !hard_links_unsupported(linked.error())) {
    return fail(layout::io_message("rename a case file", linked.error()));
  }
  if (!linked) {
    // A file system without hard links: rename, and rename back if the record cannot follow.
    if (auto moved = move_in_case(seam, case_folder, from_relative, to_relative); !moved) {
      return fail(layout::io_message("rename a case file", moved.error()));
    }
    if (auto synced = sync_path(seam, to_path->parent_path()); !synced) {
      (void)move_in_case(seam, case_folder, to_relative, from_relative);
      return fail(layout::io_message("rename a case file", synced.error()));
    }
    if (auto renamed = db.rename_file(from_text, to_text); !renamed) {
      (void)move_in_case(seam, case_folder, to_relative, from_relative);
      return fail(renamed.error());
    }
    return {};
  }
  if (auto synced = sync_path(seam, to_path->parent_path()); !synced) {
    (void)remove_in_case(seam, case_folder, to_relative);
    return fail(layout::io_message("rename a case file", synced.error()));
  }
  if (auto renamed = db.rename_file(from_text, to_text); !renamed) {
    (void)remove_in_case(seam, case_folder, to_relative);
    return fail(renamed.error());
  }
  if (auto removed = remove_in_case(seam, case_folder, from_relative); !removed) {
    // The record and the new name agree; the old name is only a second name for the same file.
    platform::log::logger("storage::store")
        ->warn("renamed case file kept its old name too: {}", removed.error().message());
  }
  sync_or_log(seam, from_path->parent_path());
  return {};
}

}  // namespace storage::store
