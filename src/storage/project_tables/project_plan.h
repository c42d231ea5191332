/*
 * The pure half of writing a project: from the parsed project JSON to every row value, with the
 * id repairs and the page-list split done, and nothing read from or written to a database. The
 * writer (write_project.cpp) adds what only the database knows (case id, stored revision, which
 * production revisions already exist) and runs the statements.
 *
 * Id repairs keep every row key unique, so a save can always be stored: a repeated id, a
 * fallback id (the form made for an element without one) that another element already holds,
 * and a production revision id that another project of the case already uses each get a fresh id
 * written into the element, with a note in the case history.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage::project_tables {

struct ProjectColumns {
  std::string name;
  std::string type;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;
  int64_t sequence = 1;
  std::string notes;
  int64_t prep_revision = 0;
  int64_t exhibit_revision = 0;
  bool restore_review = false;
  std::string packet_settings_json;
  std::optional<std::string> document_order_json;
  std::optional<std::string> document_folders_json;
};

struct EntryRange {
  int64_t position = 0;
  int64_t start_page = 0;
  int64_t end_page = 0;
};

struct EntryRow {
  std::string id;
  int64_t position = 0;
  std::string kind;
  std::optional<std::string> document_id;
  std::optional<std::string> record_id;
  std::vector<EntryRange> ranges;
};

struct RecordRow {
  std::string id;
  int64_t position = 0;
  std::optional<std::string> document_id;
  std::string body_json;
};

// A source or a task: an id, a position and the element as JSON.
struct BodyRow {
  std::string id;
  int64_t position = 0;
  std::string body_json;
};

struct SeriesRow {
  std::string id;
  std::string prefix;
  std::string suffix;
  int64_t next_number = 1;
};

struct ReservationRow {
  std::string id;
  std::string series_id;
  std::string export_id;
  int64_t start_number = 0;
  int64_t end_number = 0;
  std::string status;
};

struct ExhibitRow {
  std::string id;
  std::string document_id;
  int64_t page_start = 1;
  int64_t page_end = 1;
  std::string designation;
  std::string description;
  std::string party;
  std::string case_name;
  std::string case_number;
  std::string placement;
  std::string color;
  std::optional<std::string> offsets_json;
  std::optional<std::string> production_project_id;
  std::optional<std::string> production_revision_id;
  std::optional<int64_t> production_revision;
  std::optional<std::string> bates_start_label;
  std::optional<std::string> bates_end_label;
  std::optional<int64_t> position;
  std::string created_at;
  std::string updated_at;
};

struct PageMapRow {
  int64_t output_index = 0;
  std::string document_id;
  int64_t source_page = 0;
  std::string bates_label;
  int64_t part_number = 1;
  std::string part_file_name;
  std::optional<std::string> folder_id;
};

struct RevisionRow {
  std::string id;
  int64_t revision = 0;
  std::string created_at;
  std::optional<std::string> finalized_at;
  std::string snapshot_json;
  // Split out of the JSON at this save; none when the JSON carried no page map.
  std::optional<std::vector<PageMapRow>> page_map;
};

struct ExportPageRow {
  int64_t output_index = 0;
  std::string body_json;
};

struct ExportRow {
  std::string id;
  std::optional<std::string> revision_id;
  int64_t version = 1;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> finalized_at;
  std::string series_key;
  std::optional<int64_t> range_start;
  std::optional<int64_t> range_end;
  std::optional<std::string> continuation;
  std::optional<std::string> pdf_sha256;
  std::optional<std::string> index_sha256;
  std::string packet_json;
  std::string manifest_json;
  std::string warnings_json;
  std::optional<std::string> error;
  std::optional<std::string> pdf_ref_json;
  std::optional<std::string> index_ref_json;
  // The export's page list, when it had one at this save.
  std::optional<std::vector<ExportPageRow>> pages;
};

struct ProjectPlan {
  std::string id;
  // The text to store as `record_json`: the input text unless a repair or split changed the value.
  std::string record_json;
  ProjectColumns columns;
  std::vector<EntryRow> entries;
  std::vector<RecordRow> records;
  std::vector<BodyRow> sources;
  std::vector<SeriesRow> series;
  std::vector<ReservationRow> reservations;
  std::vector<ExhibitRow> exhibits;
  std::vector<RevisionRow> revisions;
  // None when `exports` is not an array: every stored export of the project goes.
  std::optional<std::vector<ExportRow>> exports;
  std::vector<BodyRow> tasks;
  std::vector<std::string> notes;
};

struct PlanContext {
  std::string now;
  // Production revision ids that other projects of the case already hold.
  std::set<std::string> foreign_revision_ids;
  // A fresh version-4 UUID, lower-case and hyphenated.
  std::function<std::string()> new_uuid;
};

// The project id of a parsed record: its top-level `id` when that is a string.
std::optional<std::string> project_id_of(const nlohmann::json& value);

// Plans the rows of a project. `value` is the parsed record (repaired in place) and `input_text`
// the text it was parsed from; the value must have a string `id`.
ProjectPlan plan_project(nlohmann::json& value, std::string_view input_text,
                         const PlanContext& context);

// Repairs repeated ids in one array; the new ids are {kind}-{pid}-{uuid}. Returns whether any
// element changed.
bool dedupe_array(nlohmann::json& array, const std::string& project_id, const std::string& kind,
                  std::vector<std::string>& notes, const std::function<std::string()>& new_uuid);

std::string fallback_export_id(const std::string& project_id, size_t position);

// A random version-4 UUID from the platform's random source.
std::string random_uuid();

}  // namespace storage::project_tables
