/*
 * Work that runs on a case outside the store's lock, and the operations that wait for it.
 *
 * Writes stream their bytes into Staging without the lock: an open waits for the writes of its
 * case to end, and an open of a case that is already open keeps Staging, where the next save's
 * files wait. Backups copy and hash without the lock, yet each belongs to one moment: its
 * snapshot (and what Removed holds) is taken under the lock, and until it ends nothing the
 * snapshot refers to is removed or replaced. Saves may still add files; their removals are held
 * back and run, under the lock, when the last backup of the case ends. A replace of a file on a
 * backup's list (of any file, until the list is read from the snapshot) waits, and so do the
 * operations that remove or move what a backup reads: opening the case (its clean-up), renaming
 * or discarding it, renaming a file, deleting a removed file, replacing the case from a backup.
 */
#include <exception>

#include "platform/log.h"
#include "storage/store/case_store.h"

namespace storage::store {

void CaseStore::Locked::wait_until(const std::function<bool(Inner&)>& done) {
  changed_->wait(lock_, [&] { return done(*inner_); });
}

namespace {

// The entry of a case, dropped once nothing runs on it any more.
void forget_if_idle(CaseStore::Inner& inner, const std::string& case_id) {
  const auto it = inner.activity.find(case_id);
  if (it == inner.activity.end()) return;
  const auto& activity = it->second;
  if (activity.writes == 0 && activity.opens_waiting == 0 && activity.backups == 0 &&
      activity.held_back.empty()) {
    inner.activity.erase(it);
  }
}

const CaseStore::CaseActivity* find_activity(const CaseStore::Inner& inner,
                                             std::string_view case_id) {
  const auto it = inner.activity.find(std::string(case_id));
  return it == inner.activity.end() ? nullptr : &it->second;
}

}  // namespace

void CaseStore::wait_for_opens(Locked& locked, std::string_view case_id) {
  locked.wait_until([&](Inner& inner) {
    const CaseActivity* activity = find_activity(inner, case_id);
    return activity == nullptr || activity->opens_waiting == 0;
  });
}

void CaseStore::begin_write(Inner& inner, std::string_view case_id) {
  ++inner.activity[std::string(case_id)].writes;
}

void CaseStore::end_write(std::string_view case_id) {
  auto locked = lock();
  const std::string id(case_id);
  if (auto it = locked->activity.find(id); it != locked->activity.end()) --it->second.writes;
  forget_if_idle(*locked, id);
  activity_changed_.notify_all();
}

void CaseStore::wait_for_writes_and_backups(Locked& locked, std::string_view case_id) {
  const std::string id(case_id);
  ++locked->activity[id].opens_waiting;
  locked.wait_until([&](Inner& inner) {
    const CaseActivity& activity = inner.activity[id];
    return activity.writes == 0 && activity.backups == 0;
  });
  --locked->activity[id].opens_waiting;
  forget_if_idle(*locked, id);
  activity_changed_.notify_all();
}

void CaseStore::wait_for_backups(Locked& locked, std::string_view case_id) {
  locked.wait_until([&](Inner& inner) { return !backing_up(inner, case_id); });
}

void CaseStore::begin_backup(Inner& inner, std::string_view case_id) {
  CaseActivity& activity = inner.activity[std::string(case_id)];
  ++activity.backups;
  ++activity.planning;
}

void CaseStore::backup_planned(Inner& inner, std::string_view case_id,
                               const std::vector<std::string>& paths) {
  CaseActivity& activity = inner.activity[std::string(case_id)];
  --activity.planning;
  activity.copying.insert(paths.begin(), paths.end());
  activity_changed_.notify_all();
}

void CaseStore::end_backup(Inner& inner, std::string_view case_id,
                           const std::optional<std::vector<std::string>>& paths) {
  const std::string id(case_id);
  const auto it = inner.activity.find(id);
  if (it == inner.activity.end()) return;
  CaseActivity& activity = it->second;
  --activity.backups;
  if (!paths) --activity.planning;
  for (const auto& path : paths.value_or(std::vector<std::string>{})) {
    if (auto at = activity.copying.find(path); at != activity.copying.end()) {
      activity.copying.erase(at);
    }
  }
  std::vector<HeldBack> held_back;
  if (activity.backups == 0) held_back.swap(activity.held_back);
  forget_if_idle(inner, id);
  activity_changed_.notify_all();
  for (auto& work : held_back) {
    // Best effort, as it would have been at once: one failure must not drop the rest.
    try {
      work(inner);
    } catch (const std::exception& e) {
      platform::log::logger("storage::store")->warn("held-back clean-up failed: {}", e.what());
    }
  }
}

bool CaseStore::backing_up(const Inner& inner, std::string_view case_id) const {
  const CaseActivity* activity = find_activity(inner, case_id);
  return activity != nullptr && activity->backups > 0;
}

bool CaseStore::copying(const Inner& inner, std::string_view case_id, std::string_view path) const {
  const CaseActivity* activity = find_activity(inner, case_id);
  return activity != nullptr &&
         (activity->planning > 0 || activity->copying.contains(std::string(path)));
}

void CaseStore::after_backups(Inner& inner, std::string_view case_id, HeldBack work) {
  if (!backing_up(inner, case_id)) {
    work(inner);
    return;
  }
  inner.activity[std::string(case_id)].held_back.push_back(std::move(work));
}

}  // namespace storage::store
