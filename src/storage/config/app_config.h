/*
 * The settings record kept in "tessivane.json" and the records nested in it, with their JSON
 * forms. Members carry the JSON key names so the code reads like the file. Relies on
 * nlohmann::json; ordered_json keeps members in the written order.
 *
 * Reading is strict: unknown keys are ignored, but a missing required member, a wrong type, a
 * negative or fractional count, a duplicate key (in JSON text) or null where none is allowed makes
 * the whole record unreadable. Writing fails only for a path that is not valid UTF-8.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/config/atomic_write.h"
#include "storage/config/file_ops.h"
#include "storage/config/ids.h"

namespace storage::config {

enum class StorageMode { copy, linked };

std::string_view storage_mode_text(StorageMode mode);  // "copy" or "linked"
std::optional<StorageMode> parse_storage_mode(std::string_view text);

struct CaseSummary {
  std::uint64_t stampCount = 0;
  std::uint64_t sourceCount = 0;
  std::uint64_t pageCount = 0;
  std::uint64_t openTaskCount = 0;
  std::string updatedAtIso;
  bool operator==(const CaseSummary&) const = default;
};

struct BackupRecord {
  std::filesystem::path path;
  std::string createdAtIso;
  std::uint64_t fileCount = 0;
  std::uint64_t pageCount = 0;
  bool operator==(const BackupRecord&) const = default;
};

struct KnownCase {
  std::string id;
  std::string name;
  std::filesystem::path path;
  CaseSummary summary;
  std::vector<BackupRecord> backups;
  bool operator==(const KnownCase&) const = default;
};

struct MigratedProject {
  std::string legacyId;
  std::string caseId;
  std::string name;
  std::uint64_t stampCount = 0;
  std::uint64_t sourceCount = 0;
  std::uint64_t exportCount = 0;
  bool operator==(const MigratedProject&) const = default;
};

struct MigrationRecord {
  std::string finishedAtIso;
  std::optional<std::filesystem::path> recoveryPath;
  std::vector<MigratedProject> projects;
  bool acknowledged = false;
  bool operator==(const MigrationRecord&) const = default;
};

struct SettingsReset {
  std::filesystem::path setAsidePath;
  std::string resetAtIso;
  std::uint64_t foundCases = 0;
  bool acknowledged = false;
  bool operator==(const SettingsReset&) const = default;
};

// What loading yields: the record, and whether a damaged file was set aside during this load.
struct LoadedConfig;

struct AppConfig {
  std::uint32_t schema = 1;
  std::string computerId;
  std::filesystem::path casesRoot;
  std::optional<StorageMode> lastStorageMode;
  std::vector<KnownCase> cases;
  std::optional<std::string> activeCaseId;
  std::optional<MigrationRecord> migration;
  std::optional<SettingsReset> settingsReset;  // left out of the file when none
  bool operator==(const AppConfig&) const = default;

  // The record of a first run. ("new" is a C++ keyword, hence the underscore.)
  static AppConfig new_(const std::filesystem::path& home);

  // Reads the settings file. A missing file gives a fresh record; a damaged one is renamed to
  // "<stem> damaged.json" (then "<stem> damaged 2.json", ...) and replaced by a fresh record that
  // keeps this computer's id when it can be salvaged, with the migration marked done and a reset
  // notice dated `now`. Nothing is written. Fails with a sentence for the user.
  static tl::expected<LoadedConfig, std::string> load_or_recover(
      const std::filesystem::path& settings_path, const std::filesystem::path& home,
      std::string_view now, FileOps& ops = real_file_ops());

  // Writes the whole record, pretty, through write_atomically. The record itself never changes.
  tl::expected<void, std::string> save(const std::filesystem::path& settings_path,
                                       FileOps& ops = real_file_ops()) const;

  // The first known case whose id matches byte for byte, or null. ("case" is a C++ keyword,
  // hence the underscore.)
  const KnownCase* case_(std::string_view id) const;
  KnownCase* case_mut(std::string_view id);
};

struct LoadedConfig {
  AppConfig config;
  bool reset = false;
};

// The computer id found in the text of a damaged settings file, if it looks like one of ours.
std::optional<std::string> salvage_computer_id(std::string_view damaged_bytes);

// --- JSON forms --------------------------------------------------------------------------------

// Thrown by to_json for a path that is not valid UTF-8 or holds a NUL character, and by from_json
// for an unreadable record (a path holding a NUL character included: it would name a different
// file).
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kInvalidPathMessage = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kNulPathMessage = "path contains a NUL character";

// ADL hooks, so `nlohmann::ordered_json j = summary;` and `j.get<CaseSummary>()` work. Both throw
// RecordError. Instantiated for nlohmann::json and nlohmann::ordered_json; use ordered_json to keep
// the member order.
template <class Json>
void to_json(Json& j, const StorageMode& value);
template <class Json>
void from_json(const Json& j, StorageMode& value);
template <class Json>
void to_json(Json& j, const CaseSummary& value);
template <class Json>
void from_json(const Json& j, CaseSummary& value);
template <class Json>
void to_json(Json& j, const BackupRecord& value);
template <class Json>
void from_json(const Json& j, BackupRecord& value);
template <class Json>
void to_json(Json& j, const KnownCase& value);
template <class Json>
void from_json(const Json& j, KnownCase& value);
template <class Json>
void to_json(Json& j, const MigratedProject& value);
template <class Json>
void from_json(const Json& j, MigratedProject& value);
template <class Json>
void to_json(Json& j, const MigrationRecord& value);
template <class Json>
void from_json(const Json& j, MigrationRecord& value);
template <class Json>
void to_json(Json& j, const SettingsReset& value);
template <class Json>
void from_json(const Json& j, SettingsReset& value);
template <class Json>
void to_json(Json& j, const AppConfig& value);
template <class Json>
void from_json(const Json& j, AppConfig& value);

// Path as JSON text, or kInvalidPathMessage / kNulPathMessage.
tl::expected<std::string, std::string> path_text(const std::filesystem::path& path);

enum class JsonForm {
  pretty,   // files: two-space indentation, ": ", no line feed at the end
  compact,  // the page and the case database: no white space at all
};

// The record as JSON text, or kInvalidPathMessage.
template <class Record>
tl::expected<std::string, std::string> write_json_text(const Record& record, JsonForm form);

// Parses JSON text strictly: a byte-order mark, a key given twice in one object, or anything but
// white space after the document is an error.
tl::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

// parse_strict_json, then the record's reading rules.
template <class Record>
tl::expected<Record, std::string> read_json_text(std::string_view text);

}  // namespace storage::config
