/*
 * The save of one project: the staged export files moved next to their place under `.partial`
 * names, the case database written in one transaction, then the `.partial` items renamed into
 * place, Staging cleared, the removals carried out and the known case's summary updated.
 * Relies on the case store's lock and guards, the case database's save transaction, and the
 * repair at the next open (reconcile.h) for anything a crash leaves between the two halves.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/case_db/rows.h"
#include "storage/config/app_config.h"
#include "storage/store/case_store.h"

namespace storage::store {

// A staged export file and its final place: `from` below "…/Staging/{export id}/", `to` below
// "Exports/".
struct StagedMove {
  std::string from;
  std::string to;
  bool operator==(const StagedMove&) const = default;
};

// A file the save gives up: moved into the Removed folder (`keep`) or deleted.
struct Removal {
  std::string path;
  bool keep = false;
  bool operator==(const Removal&) const = default;
};

struct CommitRequest {
  std::string caseId;
  std::string projectJson;
  config::CaseSummary summary;
  std::vector<case_db::DocumentRow> documents;
  std::vector<case_db::FileRow> files;
  std::vector<case_db::HistoryEvent> events;
  std::vector<Removal> removals;
  bool clearRestoreReview = false;
  std::vector<StagedMove> stagedMoves;
};

// Reads the `request` argument of the save command: required keys must be present with their
// types; unknown keys are ignored. The failure is the reason, for the caller to word.
tl::expected<CommitRequest, std::string> commit_request_from_json(const nlohmann::json& value);

// The named moments of a save, in the order they come. A test ends a process at one of them to
// prove that the next open finds the case whole.
enum class CommitPoint {
  before_moves,
  between_moves,  // after the first staged file was moved, before the next
  before_transaction,
  after_transaction,  // recorded, nothing renamed yet
  between_renames,    // after the first rename into place, before the next
  before_staging_cleared,
  before_removals,
  before_settings_saved,
};
using CommitObserver = std::function<void(CommitPoint)>;

// The save, under the store's lock from start to end; the project's new revision or a message.
// Before the transaction commits, a failure puts every moved file back. After it, nothing undoes
// the save and nothing fails it: a rename into place that fails is logged, the reply is still the
// new revision, and the next open finishes the rename.
Result<std::int64_t> commit(CaseStore& store, const CommitRequest& request,
                            const CommitObserver& observer = {});

}  // namespace storage::store
