// The update commands' work: the slot that carries the release found by the last check over to the
// install, and the replies of tvn_update_check and tvn_update_install in the sentences the page
// shows. The updater's own errors are dropped here; nothing is logged.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "updates/updater.h"

namespace updates {

inline constexpr const char* kCheckFailed =
    "Tessivane could not check for updates just now. It will try again later.";
inline constexpr const char* kNothingWaiting = "No update is waiting. Check for updates again.";
inline constexpr const char* kInstallFailed =
    "The update could not be installed, so this copy of Tessivane is unchanged. Try again later.";

struct PendingUpdate {
  std::mutex mutex;
  std::optional<Release> release;
};

// {"version", "currentVersion", "notes"}; notes that are absent, empty or only Unicode white space
// give null, other notes pass unchanged.
nlohmann::ordered_json info_of(const Release& release);

using MakeUpdater = std::function<tl::expected<Updater, std::string>()>;
using Reply = tl::expected<nlohmann::ordered_json, std::string>;

// The UpdateInfo or null; a failed check leaves the slot as it was.
Reply update_check(const MakeUpdater& make, PendingUpdate& pending);
// Null; the slot is empty afterwards, whatever happens.
Reply update_install(const MakeUpdater& make, PendingUpdate& pending);

}  // namespace updates
