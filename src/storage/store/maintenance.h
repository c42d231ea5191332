/*
 * The case store's maintenance operations: renaming a case (its folder, its database and its
 * entry in the list), discarding a case from the list, inspecting and adding an existing case
 * folder, setting the case's side, and renaming a file inside a case. Each holds the store's lock
 * while it reads or changes the list, the open cases or a case database. Relies on the case
 * store's guards and reports, the case database and the seam.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/store/case_store.h"

namespace storage::store {

struct CaseFolderInspection {
  std::string caseId;
  std::string name;
  std::uint64_t sourceCount = 0;
  std::optional<std::filesystem::path> listedAt;  // where a case of that id is already listed
};

// {"caseId", "name", "sourceCount", "listedAt"}.
nlohmann::ordered_json to_json(const CaseFolderInspection& inspection);

// The four sides a case can take; anything else is refused when set.
bool is_case_side(std::string_view side);

Result<CaseInfo> rename_case(CaseStore& store, std::string_view case_id, std::string_view name);
Result<void> discard_case(CaseStore& store, std::string_view case_id);
// Both expect a folder the user chose in the folder window (the caller checks that first).
Result<CaseFolderInspection> inspect_case_folder(CaseStore& store,
                                                 const std::filesystem::path& folder);
Result<CaseInfo> add_case_folder(CaseStore& store, const std::filesystem::path& folder);
// `side` none clears it.
Result<CaseInfo> set_case_side(CaseStore& store, std::string_view case_id,
                               const std::optional<std::string>& side);
// Renames a file of an open case and every reference to it. The file gets its new name before
// the database is changed and keeps the old one until the change has committed, so a failure at
// any step leaves no reference to a name that does not exist.
Result<void> rename_case_file(CaseStore& store, std::string_view case_id, std::string_view from,
                              std::string_view to);

}  // namespace storage::store
