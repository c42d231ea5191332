/*
 * The rows that travel with a save: files the application wrote into the case, the case's
 * documents (sources) and history lines. Reading them from JSON is strict: a missing required
 * member, a wrong type or a number outside the signed 64-bit range is refused; unknown members
 * are ignored. Repeated members are refused by the JSON reader before a value exists.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace storage::case_db {

struct FileRow {
  std::string path;  // case-relative, "/" separators
  std::string role;  // "original", "export" or "case-data"
  std::string sha256;
  int64_t byteSize = 0;
  bool operator==(const FileRow&) const = default;
};

struct DocumentRow {
  std::string id;
  std::string fileName;
  std::string storage;  // "copy" or "linked"
  std::optional<std::string> location;
  std::optional<std::string> sha256;
  std::optional<int64_t> byteSize;
  int64_t pageCount = 0;
  std::string status;
  std::string importedAt;
  bool operator==(const DocumentRow&) const = default;
};

struct HistoryEvent {
  std::string action;
  std::string detail;
  bool operator==(const HistoryEvent&) const = default;
};

// The role of a case-relative path: "original" under "Originals/", "export" under "Exports/",
// "case-data" otherwise.
std::string file_role(std::string_view path);

// {"path", "role", "sha256", "byteSize"} in that order.
nlohmann::ordered_json to_json(const FileRow& row);

tl::expected<FileRow, std::string> file_row_from_json(const nlohmann::json& value);
tl::expected<DocumentRow, std::string> document_row_from_json(const nlohmann::json& value);
tl::expected<HistoryEvent, std::string> history_event_from_json(const nlohmann::json& value);

}  // namespace storage::case_db
