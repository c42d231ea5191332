/*
 * JSON forms of the settings records. Written members follow the declared order (ordered_json);
 * reading walks the listed keys only, so unknown keys drop out at the next save. Counts must be
 * non-negative integers as written: a float is refused even when it has no fraction, because no
 * writer of these records ever produces one.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/config/app_config.h"
#include "storage/config/utf8.h"

namespace storage::config {
namespace {

// Converts the settings records to JSON and back, with a to_json and from_json pair per type that
// nest through nlohmann's conversions: AppConfig reaches KnownCase, which reaches CaseSummary and
// BackupRecord. Small helpers look up members and check their kind, throwing RecordError at the
// first mismatch. write_json_text and read_json_text turn those exceptions into error values.
// Reading runs parse_strict first, so the from_json functions see a tree without duplicate keys.
// The templates are defined here and not in the header, so the macro at the end must list each
// record type.
template <class Json>
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Checks presence only. A member that is there but null passes, and is refused by the kind check
// the callers wrap around this. The reference points into the object, which must outlive it.
template <class Json>
const Json& required(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) throw RecordError(std::string("missing member ") + key);
  return *value;
}

// Called before any lookup, because find on a value that is not an object just returns end, and
// the error would then blame a missing member instead of the wrong kind.
template <class Json>
void expect_object(const Json& j, const char* what) {
  if (!j.is_object()) throw RecordError(std::string(what) + " is not an object");
}

template <class Json>
std::string text(const Json& j, const char* key) {
  if (!j.is_string()) throw RecordError(std::string(key) + " is not text");
  return j.template get<std::string>();
}

template <class Json>
std::uint64_t count(const Json& j, const char* key) {
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and
  // one above the int64 maximum would turn negative in the signed branch. Parsed text gives 5 as
  // unsigned, -1 as signed and 5.0 as a float, so only the first passes; the signed branch serves
  // values built in code from signed integers. An integer too large for 64 bits is parsed as a
  // float and refused.
  if (j.is_number_unsigned()) return j.template get<std::uint64_t>();
  if (j.is_number_integer() && j.template get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(j.template get<std::int64_t>());
  }
  throw RecordError(std::string(key) + " is not a count");
}

template <class Json>
bool flag(const Json& j, const char* key) {
  // No conversion is tried: 0, 1 and the text "true" are all refused.
  if (!j.is_boolean()) throw RecordError(std::string(key) + " is not true or false");
  return j.template get<bool>();
}

// The writer refuses every path the reader would refuse, so a saved file always reads back.
template <class Json>
Json path_json(const std::filesystem::path& path) {
  // Without this test the bad bytes would come to light only in dump, under nlohmann's own message
  // instead of kInvalidPathMessage.
  if (!utf8::valid(path.native())) throw RecordError(std::string(kInvalidPathMessage));
  if (path.native().find('\0') != std::string::npos) {
    throw RecordError(std::string(kNulPathMessage));
  }
  return Json(path.native());
}

// A NUL inside a path would cut it short at the system call and name a different file.
template <class Json>
std::filesystem::path path_of(const Json& j, const char* key) {
  std::string value = text(j, key);
  // The parser refuses a raw NUL, but the JSON escape for it decodes to a real one inside the
  // string, so the test is made on the decoded text.
  if (value.find('\0') != std::string::npos) {
    throw RecordError(std::string(key) + " contains a NUL character");
  }
  return std::filesystem::path(std::move(value));
}

template <class Json, class T>
Json list_json(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty vector come out as [], which list_of accepts. A
  // default-constructed Json would stay null and be refused on reading.
  Json list = Json::array();
  for (const auto& item : items) list.push_back(Json(item));
  return list;
}

template <class T, class Json>
std::vector<T> list_of(const Json& j, const char* key) {
  if (!j.is_array()) throw RecordError(std::string(key) + " is not a list");
  std::vector<T> items;
  items.reserve(j.size());
  // One bad element throws out of the whole list; none is skipped. Order and repeats are kept, so
  // two cases with the same id both stay and case_ finds the earlier one.
  for (const auto& element : j) items.push_back(element.template get<T>());
  return items;
}

// "or none" members: absent and null both mean none.
template <class Json>
bool absent_or_null(const Json* value) {
  return value == nullptr || value->is_null();
}

}  // namespace

// Must stay the mirror of parse_storage_mode. A further enumerator would be written as "linked"
// until it gets its own branch here.
std::string_view storage_mode_text(StorageMode mode) {
  return mode == StorageMode::copy ? "copy" : "linked";
}

// The match is exact and case-sensitive: "Copy" gives nothing.
std::optional<StorageMode> parse_storage_mode(std::string_view text) {
  if (text == "copy") return StorageMode::copy;
  if (text == "linked") return StorageMode::linked;
  return std::nullopt;
}

template <class Json>
void to_json(Json& j, const StorageMode& value) {
  j = std::string(storage_mode_text(value));
}

template <class Json>
void from_json(const Json& j, StorageMode& value) {
  // null ends up in the error below too, so a caller that allows "no mode" has to test for null
  // before converting, as the AppConfig reader does.
  const auto mode =
      j.is_string() ? parse_storage_mode(j.template get<std::string>()) : std::nullopt;
  if (!mode) throw RecordError("storage mode is not \"copy\" or \"linked\"");
  value = *mode;
}

template <class Json>
void to_json(Json& j, const CaseSummary& value) {
  // Replaces whatever j held before. A default summary still writes all its members, with zeros
  // and an empty updatedAtIso, and reads back equal.
  j = Json::object();
  j["stampCount"] = value.stampCount;
  j["sourceCount"] = value.sourceCount;
  j["pageCount"] = value.pageCount;
  j["openTaskCount"] = value.openTaskCount;
  j["updatedAtIso"] = value.updatedAtIso;
}

template <class Json>
void from_json(const Json& j, CaseSummary& value) {
  expect_object(j, "summary");
  // There are no defaults inside a summary: one holding only stampCount fails at the next line
  // with "missing member sourceCount". Leaving the whole summary out of a case is allowed, though.
  value.stampCount = count(required(j, "stampCount"), "stampCount");
  value.sourceCount = count(required(j, "sourceCount"), "sourceCount");
  value.pageCount = count(required(j, "pageCount"), "pageCount");
  value.openTaskCount = count(required(j, "openTaskCount"), "openTaskCount");
  value.updatedAtIso = text(required(j, "updatedAtIso"), "updatedAtIso");
}

template <class Json>
void to_json(Json& j, const BackupRecord& value) {
  j = Json::object();
  // A path that cannot be written throws through every enclosing to_json, so a single bad backup
  // path makes write_json_text fail for the whole settings record.
  j["path"] = path_json<Json>(value.path);
  j["createdAtIso"] = value.createdAtIso;
  j["fileCount"] = value.fileCount;
  j["pageCount"] = value.pageCount;
}

template <class Json>
void from_json(const Json& j, BackupRecord& value) {
  expect_object(j, "backup");
  value.path = path_of(required(j, "path"), "path");
  value.createdAtIso = text(required(j, "createdAtIso"), "createdAtIso");
  value.fileCount = count(required(j, "fileCount"), "fileCount");
  value.pageCount = count(required(j, "pageCount"), "pageCount");
}

template <class Json>
void to_json(Json& j, const KnownCase& value) {
  j = Json::object();
  j["id"] = value.id;
  j["name"] = value.name;
  j["path"] = path_json<Json>(value.path);
  j["summary"] = Json(value.summary);
  j["backups"] = list_json<Json>(value.backups);
}

template <class Json>
void from_json(const Json& j, KnownCase& value) {
  expect_object(j, "case");
  value.id = text(required(j, "id"), "id");
  value.name = text(required(j, "name"), "name");
  value.path = path_of(required(j, "path"), "path");
  // A missing summary or backups key gives an empty value, but null does not: member then returns
  // a pointer to the null value, and the conversion refuses it because it is neither an object nor
  // a list.
  const Json* summary = member(j, "summary");
  value.summary = summary ? summary->template get<CaseSummary>() : CaseSummary{};
  const Json* backups = member(j, "backups");
  value.backups =
      backups ? list_of<BackupRecord>(*backups, "backups") : std::vector<BackupRecord>{};
}

template <class Json>
void to_json(Json& j, const MigratedProject& value) {
  j = Json::object();
  j["legacyId"] = value.legacyId;
  j["caseId"] = value.caseId;
  j["name"] = value.name;
  j["stampCount"] = value.stampCount;
  j["sourceCount"] = value.sourceCount;
  j["exportCount"] = value.exportCount;
}

template <class Json>
void from_json(const Json& j, MigratedProject& value) {
  expect_object(j, "project");
  value.legacyId = text(required(j, "legacyId"), "legacyId");
  value.caseId = text(required(j, "caseId"), "caseId");
  value.name = text(required(j, "name"), "name");
  value.stampCount = count(required(j, "stampCount"), "stampCount");
  value.sourceCount = count(required(j, "sourceCount"), "sourceCount");
  value.exportCount = count(required(j, "exportCount"), "exportCount");
}

template <class Json>
void to_json(Json& j, const MigrationRecord& value) {
  j = Json::object();
  j["finishedAtIso"] = value.finishedAtIso;
  // The key is written even when there is no path, as null; the reader takes null and a missing
  // key alike.
  j["recoveryPath"] = value.recoveryPath ? path_json<Json>(*value.recoveryPath) : Json(nullptr);
  j["projects"] = list_json<Json>(value.projects);
  j["acknowledged"] = value.acknowledged;
}

template <class Json>
void from_json(const Json& j, MigrationRecord& value) {
  expect_object(j, "migration");
  value.finishedAtIso = text(required(j, "finishedAtIso"), "finishedAtIso");
  const Json* recovery = member(j, "recoveryPath");
  value.recoveryPath =
      absent_or_null(recovery) ? std::nullopt : std::optional(path_of(*recovery, "recoveryPath"));
  // Required even when nothing was moved: an empty migration has to carry [] here.
  value.projects = list_of<MigratedProject>(required(j, "projects"), "projects");
  const Json* acknowledged = member(j, "acknowledged");
  // A missing key means not yet acknowledged, while null or a number is an error.
  value.acknowledged = acknowledged ? flag(*acknowledged, "acknowledged") : false;
}

template <class Json>
void to_json(Json& j, const SettingsReset& value) {
  j = Json::object();
  j["setAsidePath"] = path_json<Json>(value.setAsidePath);
  j["resetAtIso"] = value.resetAtIso;
  j["foundCases"] = value.foundCases;
  j["acknowledged"] = value.acknowledged;
}

template <class Json>
void from_json(const Json& j, SettingsReset& value) {
  expect_object(j, "settingsReset");
  // A reset notice without its path, date or case count is refused, and with it the whole settings
  // record; only acknowledged may be missing.
  value.setAsidePath = path_of(required(j, "setAsidePath"), "setAsidePath");
  value.resetAtIso = text(required(j, "resetAtIso"), "resetAtIso");
  value.foundCases = count(required(j, "foundCases"), "foundCases");
  const Json* acknowledged = member(j, "acknowledged");
  value.acknowledged = acknowledged ? flag(*acknowledged, "acknowledged") : false;
}

template <class Json>
void to_json(Json& j, const AppConfig& value) {
  j = Json::object();
  j["schema"] = value.schema;
  j["computerId"] = value.computerId;
  j["casesRoot"] = path_json<Json>(value.casesRoot);
  j["lastStorageMode"] = value.lastStorageMode ? Json(*value.lastStorageMode) : Json(nullptr);
  j["cases"] = list_json<Json>(value.cases);
  j["activeCaseId"] = value.activeCaseId ? Json(*value.activeCaseId) : Json(nullptr);
  j["migration"] = value.migration ? Json(*value.migration) : Json(nullptr);
  // Unlike the three optional members above, which are written as null, this key disappears when
  // there is no value. The reader maps both forms to none, so either way the record reads back
  // equal.
  if (value.settingsReset) j["settingsReset"] = Json(*value.settingsReset);
}

template <class Json>
void from_json(const Json& j, AppConfig& value) {
  expect_object(j, "settings");
  // Read at 64 bits and compared before narrowing, because a plain cast would wrap: 4294967297
  // would become schema 1. Any value that fits is accepted; it is not compared with a supported
  // version here.
  const std::uint64_t schema = count(required(j, "schema"), "schema");
  if (schema > std::numeric_limits<std::uint32_t>::max()) throw RecordError("schema is too large");
  value.schema = static_cast<std::uint32_t>(schema);
  value.computerId = text(required(j, "computerId"), "computerId");
  value.casesRoot = path_of(required(j, "casesRoot"), "casesRoot");
  const Json* mode = member(j, "lastStorageMode");
  value.lastStorageMode =
      absent_or_null(mode) ? std::nullopt : std::optional(mode->template get<StorageMode>());
  // Required, so a settings file without a case list counts as unreadable rather than as one with
  // no cases.
  value.cases = list_of<KnownCase>(required(j, "cases"), "cases");
  // The id is not matched against the cases just read, so code that looks it up with case_ must
  // expect null.
  const Json* active = member(j, "activeCaseId");
  value.activeCaseId =
      absent_or_null(active) ? std::nullopt : std::optional(text(*active, "activeCaseId"));
  const Json* migration = member(j, "migration");
  value.migration = absent_or_null(migration)
                        ? std::nullopt
                        : std::optional(migration->template get<MigrationRecord>());
  const Json* reset = member(j, "settingsReset");
  value.settingsReset =
      absent_or_null(reset) ? std::nullopt : std::optional(reset->template get<SettingsReset>());
}

// Goes through the same path_json as saving does, so a path accepted here will not be refused when
// the record is written. A plain json is enough, as a lone string has no member order.
tl::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  try {
    return path_json<nlohmann::json>(path).get<std::string>();
  } catch (const RecordError& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

template <class Record>
tl::expected<std::string, std::string> write_json_text(const Record& record, JsonForm form) {
  try {
    // ordered_json is what keeps the declared order; plain json would sort the keys by name. The
    // parentheses matter as well, since braces can make some compilers build a one-element array
    // around the record. Both this conversion and dump may throw, hence the try around them.
    const nlohmann::ordered_json j(record);
    return form == JsonForm::pretty ? j.dump(2) : j.dump();
  } catch (const RecordError& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (const nlohmann::ordered_json::exception& e) {
    // Text members that are not UTF-8; they can only come from a caller that skipped validation.
    return tl::unexpected(std::string(e.what()));
  }
}

namespace {

template <class Json>
tl::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a JSON text must not carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return tl::unexpected(std::string("byte-order mark"));

  // nlohmann keeps the last of two equal keys; track the keys of each open object instead. A set
  // per object, so a text with very many keys cannot stall the read.
  std::vector<std::unordered_set<std::string>> open_objects;
  // A repeated key only sets this flag and parsing goes on, so a text that also has a syntax error
  // reports the syntax error.
  bool duplicate = false;
  const auto watch = [&](int, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    if (event == Event::object_start) {
      // Objects close in the reverse order of opening, so back() is the innermost open one. In
      // {"a":1,"b":{"a":2}} the inner "a" goes into its own set and is no repeat; in {"a":1,"a":2}
      // the second insert fails. Arrays need no entry, as they have no keys.
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty()) {
      // The key arrives with its escapes decoded, so two spellings of the same key count as equal.
      if (!open_objects.back().insert(parsed.template get_ref<const std::string&>()).second) {
        duplicate = true;
      }
    }
    // Returning false would make nlohmann drop the value from the result.
    return true;
  };
  try {
    auto j = Json::parse(text.begin(), text.end(), watch);
    if (duplicate) return tl::unexpected(std::string("a key occurs twice in one object"));
    return j;
  } catch (const typename Json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace

tl::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text) {
  return parse_strict<nlohmann::json>(text);
}

template <class Record>
tl::expected<Record, std::string> read_json_text(std::string_view text) {
  // Reading looks members up by name and never needs their order; the ordered form inserts each
  // key with a linear search, which many keys would make quadratic.
  auto j = parse_strict<nlohmann::json>(text);
  if (!j) return tl::unexpected(j.error());
  try {
    // get fills a fresh default record, so when from_json throws halfway, the partly filled one is
    // discarded and the caller sees only the error.
    return j->template get<Record>();
  } catch (const RecordError& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// Other source files see only the declarations and link against these instantiations. A new record
// type needs its own line below, or its conversions and text functions will be missing at link
// time.
#define TVN_CONFIG_INSTANTIATE(Record)                                                      \
  template void to_json(nlohmann::json&, const Record&);                                    \
  template void to_json(nlohmann::ordered_json&, const Record&);                            \
  template void from_json(const nlohmann::json&, Record&);                                  \
  template void from_json(const nlohmann::ordered_json&, Record&);                          \
  template tl::expected<std::string, std::string> write_json_text(const Record&, JsonForm); \
  template tl::expected<Record, std::string> read_json_text(std::string_view);
TVN_CONFIG_INSTANTIATE(StorageMode)
TVN_CONFIG_INSTANTIATE(CaseSummary)
TVN_CONFIG_INSTANTIATE(BackupRecord)
TVN_CONFIG_INSTANTIATE(KnownCase)
TVN_CONFIG_INSTANTIATE(MigratedProject)
TVN_CONFIG_INSTANTIATE(MigrationRecord)
TVN_CONFIG_INSTANTIATE(SettingsReset)
TVN_CONFIG_INSTANTIATE(AppConfig)
#undef TVN_CONFIG_INSTANTIATE

}  // namespace storage::config
