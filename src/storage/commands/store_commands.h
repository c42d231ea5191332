/*
 * The bodies of the case store's commands: each reads its arguments, calls the store and gives
 * the reply (JSON, or raw bytes for the reads) or the store's sentence unchanged. The command
 * table registers them; nothing here knows of threads or the page.
 */
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/invocation.h"
#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

using JsonReply = tl::expected<nlohmann::ordered_json, std::string>;

// tvn_app_state: no arguments; the AppState.
JsonReply app_state_command(store::CaseStore& store, const Args& args);
// tvn_set_active_case (caseId): null.
JsonReply set_active_case_command(store::CaseStore& store, const Args& args);

}  // namespace storage::commands
