/*
 * Switching a case from linked originals to copies: every linked original that is still present
 * and unchanged is copied into "Originals", its references in the project records become `$file`
 * references, and the documents and files tables are rebuilt from what the projects now refer
 * to. Also the helpers that find file references in project JSON and turn them into file rows.
 * Relies on the case store's guards, the case database and the seam.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/store/case_store.h"
#include "storage/store/file_system.h"

namespace storage::store {

struct SwitchResult {
  std::uint64_t converted = 0;
  std::vector<std::string> notConverted;  // file names, in the order met
};

// {"converted", "notConverted"}.
nlohmann::ordered_json to_json(const SwitchResult& result);

// A document whose original stays where the user keeps it.
struct LinkedOriginal {
  std::string id;
  std::string location;
  std::optional<std::string> sha256;
};

// Every document stored as "linked" with a location, or the database's message.
Result<std::vector<LinkedOriginal>> linked_documents(case_db::CaseDb& db);

// Given a linked path and its recorded SHA-256, the new case-relative path, or none.
using CopyStep =
    std::function<std::optional<std::string>(const std::string& linked, const std::string& sha)>;

// Rewrites every `$linked` reference that the copy step answers into a `$file` reference.
void convert_linked(nlohmann::json& value, const CopyStep& copy);

struct FileRef {
  std::string path;
  std::string sha256;  // empty when the reference carries none
  std::uint64_t size = 0;
};

// Adds every `$file` reference of the value, keyed by path (a later one replaces an earlier one).
void collect_file_refs(const nlohmann::json& value, std::map<std::string, FileRef>& refs);

// The file row of every file the value refers to, ordered by path. A reference without a digest
// is hashed; a refused path or a file that cannot be read is the message.
Result<std::vector<case_db::FileRow>> referenced_files(const std::filesystem::path& case_folder,
                                                       const nlohmann::json& value,
                                                       FileSystem& fs = real_file_system());

// Every row of the documents table.
Result<std::vector<case_db::DocumentRow>> documents_after_conversion(case_db::CaseDb& db);

// Marks each document whose source in the converted project now has a `$file` original as copied.
void apply_document_conversion(std::vector<case_db::DocumentRow>& rows,
                               const nlohmann::json& converted);

// The whole switch, under the store's lock.
Result<SwitchResult> switch_to_copies(CaseStore& store, std::string_view case_id);

}  // namespace storage::store
