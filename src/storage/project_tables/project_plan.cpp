/*
 * Planning the rows of one project (see project_plan.h). Members of the wrong type never fail a
 * plan: they take their defaults. The order of the repairs matters for the history notes and is
 * fixed: tasks, exhibits, stamps, sources, exports, packet items, then fallback ids, then
 * production revisions.
 */
#include "storage/project_tables/project_plan.h"

#include <openssl/rand.h>

#include <array>
#include <map>
#include <random>

#include "storage/project_tables/json_read.h"

namespace storage::project_tables {
namespace {

using nlohmann::json;

// The writable counterpart of member. It looks a name up without adding it, which operator[] on an
// object would do.
json* mutable_member(json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Gives nullptr when the packet is missing, is not an object or has no items array, so callers can
// treat these cases alike as no entries.
json* packet_items(json& value) {
  json* packet = mutable_member(value, "packet");
  if (packet == nullptr) return nullptr;
  json* items = mutable_member(*packet, "items");
  return items != nullptr && items->is_array() ? items : nullptr;
}

json* array_member(json& object, const char* key) {
  json* found = mutable_member(object, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

// An explicit null counts as missing, so the summary members filled further down replace a null
// but leave an existing value alone.
bool absent(const json& object, const char* key) {
  const json* found = member(object, key);
  return found == nullptr || found->is_null();
}

bool non_empty_array(const json* value) {
  return value != nullptr && value->is_array() && !value->empty();
}

// Only the presence of $file is tested, not the type or content of its value.
bool has_file_reference(const json* value) {
  return value != nullptr && value->is_object() && value->contains("$file");
}

// The fallback is for a missing member or one that is not text; an empty string is text and is
// kept.
std::string text_or(const json& object, const char* key, std::string fallback) {
  auto found = text(object, key);
  return found ? std::move(*found) : std::move(fallback);
}

int64_t integer_or(const json& object, const char* key, int64_t fallback) {
  return integer(object, key).value_or(fallback);
}

// None means the member is missing. A member that is present but null gives the text "null", so a
// caller's default such as "{}" does not apply to it.
std::optional<std::string> json_text_of(const json& object, const char* key) {
  const json* found = member(object, key);
  if (found == nullptr) return std::nullopt;
  return write_json(*found);
}

// The row id of each element of an array after repairs: its `id` text, else the fallback; a
// fallback (or a repeated empty id) that another element already holds is replaced by a fresh
// id, written into the element when it is an object.
std::vector<std::string> settle_row_ids(json* array, const std::string& kind,
                                        const std::function<std::string(size_t)>& fallback,
                                        const std::function<std::string()>& fresh,
                                        std::vector<std::string>& notes, bool& changed) {
  std::vector<std::string> ids;
  if (array == nullptr) return ids;
  // Ids held by the elements are gathered first, so a fallback cannot take one that appears later.
  // With tasks [{}, {"id":"task-p1-0"}] in project p1, the first task's fallback would be
  // task-p1-0; it gets a fresh id and the second task keeps its own.
  std::set<std::string> explicit_ids;
  for (const json& element : *array) {
    if (auto id = text(element, "id")) explicit_ids.insert(*id);
  }
  std::set<std::string> taken;
  for (size_t i = 0; i < array->size(); ++i) {
    json& element = (*array)[i];
    const auto own = text(element, "id");
    // An empty id counts as the element's own: the first such element keeps it and a later one
    // clashes.
    std::string id = own ? *own : fallback(i);
    // An explicit id only clashes with an earlier one (dedupe left only empty ids repeated); a
    // fallback also clashes with any explicit id of the array.
    const bool clash = taken.count(id) != 0 || (!own && explicit_ids.count(id) != 0);
    if (clash) {
      std::string replacement;
      do {
        // Tried against both the ids already given out and those held by later elements, so the
        // replacement cannot cause a new clash.
        replacement = fresh();
      } while (taken.count(replacement) != 0 || explicit_ids.count(replacement) != 0);
      // An element that is not an object cannot hold an id: only its row gets the new key.
      if (element.is_object()) {
        if (own) {
          notes.push_back(kind + " '" + id + "' kept once; later copy stored as '" + replacement +
                          "'");
        } else {
          notes.push_back(kind + " without an id would repeat '" + id + "'; stored as '" +
                          replacement + "'");
        }
        element["id"] = replacement;
        // An export's manifest repeats the export id, so both have to change together.
        if (kind == "export") {
          if (json* manifest = mutable_member(element, "manifest");
              manifest && manifest->is_object()) {
            (*manifest)["exportId"] = replacement;
          }
        }
        changed = true;
      }
      // For an element that is not an object, this is the sole effect: no note is made and the
      // JSON is not marked as changed.
      id = std::move(replacement);
    }
    taken.insert(id);
    ids.push_back(std::move(id));
  }
  // Entry i belongs to array element i. The row builders index by that position, so the arrays
  // must not be reordered or resized after this.
  return ids;
}

// Reads the project's own columns. Those given a default take it when the member is missing or has
// another type; the optional ones stay empty.
ProjectColumns plan_columns(const json& value, const std::string& now) {
  ProjectColumns columns;
  columns.name = text_or(value, "name", "Untitled project");
  columns.created_at = text_or(value, "createdAtIso", now);
  columns.updated_at = text_or(value, "updatedAtIso", now);
  columns.archived_at = text(value, "archivedAtIso");
  columns.sequence = integer_or(value, "sequence", 1);
  columns.notes = text_or(value, "notes", "");
  columns.prep_revision = integer_or(value, "prepRevision", 0);
  columns.exhibit_revision = integer_or(value, "exhibitRevision", 0);
  if (const json* ledger = member(value, "batesLedger")) {
    const json* review = member(*ledger, "restoreReviewRequired");
    // The flag is set by a literal true alone; a number or text in its place counts as false.
    columns.restore_review = review != nullptr && review->is_boolean() && review->get<bool>();
  }
  columns.packet_settings_json = "{}";
  if (const json* packet = member(value, "packet"); packet != nullptr && packet->is_object()) {
    // Works on a copy, so the record keeps its items. They are left out of the settings because
    // they are planned as entry rows of their own.
    json settings = *packet;
    settings.erase("items");
    columns.packet_settings_json = write_json(settings);
  }
  columns.document_order_json = json_text_of(value, "documentOrder");
  columns.document_folders_json = json_text_of(value, "documentFolders");
  static const std::array<const char*, 4> kTypes{"general", "exhibit-set", "record-packet",
                                                 "discovery-production"};
  columns.type = "general";
  if (auto type = text(value, "type")) {
    // The type is taken over only when it is one of the four known names; other text leaves
    // "general".
    for (const char* known : kTypes) {
      if (*type == known) columns.type = known;
    }
  }
  return columns;
}

// A ranges array, even an empty one, takes precedence over the item's own start and end, which are
// used only when there is no such array.
std::vector<EntryRange> plan_ranges(const json& item) {
  std::vector<EntryRange> ranges;
  const json* listed = member(item, "ranges");
  if (listed != nullptr && listed->is_array()) {
    for (size_t i = 0; i < listed->size(); ++i) {
      const auto start = integer((*listed)[i], "start");
      const auto end = integer((*listed)[i], "end");
      // The stored number is the place in the list, so a skipped range leaves a gap: if the second
      // of three has no end, the other two are numbered 0 and 2.
      if (start && end) ranges.push_back({static_cast<int64_t>(i), *start, *end});
    }
    return ranges;
  }
  const auto start = integer(item, "start");
  const auto end = integer(item, "end");
  if (start && end) ranges.push_back({0, *start, *end});
  return ranges;
}

std::vector<EntryRow> plan_entries(const json* items, const std::vector<std::string>& ids,
                                   const json& value) {
  std::vector<EntryRow> entries;
  if (items == nullptr) return entries;
  // Maps each stamp id to the document the stamp belongs to, because an entry of kind "record"
  // names a stamp and not a document. emplace keeps the first stamp if an id occurs twice.
  std::map<std::string, std::optional<std::string>> stamp_sources;
  if (const json* stamps = member(value, "stamps"); stamps != nullptr && stamps->is_array()) {
    for (const json& stamp : *stamps) {
      if (auto id = text(stamp, "id")) stamp_sources.emplace(*id, text(stamp, "sourceId"));
    }
  }
  for (size_t i = 0; i < items->size(); ++i) {
    const json& item = (*items)[i];
    EntryRow row;
    // ids must come from settle_row_ids for this same items array, so that both have the same
    // length and order.
    row.id = ids[i];
    row.position = static_cast<int64_t>(i);
    row.kind = text_or(item, "kind", "source-pages");
    row.record_id = text(item, "recordId");
    if (row.kind != "record") {
      row.document_id = text(item, "sourceId");
    } else if (row.record_id) {
      // If no stamp has the record id, or the stamp has no sourceId, the document stays empty and
      // the entry is still planned.
      const auto stamp = stamp_sources.find(*row.record_id);
      if (stamp != stamp_sources.end()) row.document_id = stamp->second;
    }
    row.ranges = plan_ranges(item);
    entries.push_back(std::move(row));
  }
  return entries;
}

// Used for tasks and sources, which are stored as whole JSON texts next to their row id and
// position. ids has to match the array element for element.
std::vector<BodyRow> plan_bodies(const json* array, const std::vector<std::string>& ids) {
  std::vector<BodyRow> rows;
  if (array == nullptr) return rows;
  for (size_t i = 0; i < array->size(); ++i) {
    rows.push_back({ids[i], static_cast<int64_t>(i), write_json((*array)[i])});
  }
  return rows;
}

std::vector<RecordRow> plan_records(const json* stamps, const std::vector<std::string>& ids) {
  std::vector<RecordRow> rows;
  if (stamps == nullptr) return rows;
  for (size_t i = 0; i < stamps->size(); ++i) {
    const json& stamp = (*stamps)[i];
    // The source id is stored beside the stamp's JSON as well as inside it; it is empty when the
    // stamp has none.
    rows.push_back({ids[i], static_cast<int64_t>(i), text(stamp, "sourceId"), write_json(stamp)});
  }
  return rows;
}

// Members read with a default always give a value, for example pages 1 to 1 when no page numbers
// are present. The production, label and position members stay empty when missing, so a row can
// tell "not given" from a real value.
ExhibitRow plan_exhibit(const json& exhibit, std::string id) {
  ExhibitRow row;
  row.id = std::move(id);
  row.document_id = text_or(exhibit, "sourceId", "");
  row.page_start = integer_or(exhibit, "pageStart", 1);
  row.page_end = integer_or(exhibit, "pageEnd", 1);
  row.designation = text_or(exhibit, "designation", "");
  row.description = text_or(exhibit, "description", "");
  row.party = text_or(exhibit, "party", "");
  row.case_name = text_or(exhibit, "caseName", "");
  row.case_number = text_or(exhibit, "caseNumber", "");
  row.placement = text_or(exhibit, "placement", "top-right");
  row.color = text_or(exhibit, "color", "teal");
  row.offsets_json = json_text_of(exhibit, "offsets");
  row.production_project_id = text(exhibit, "productionProjectId");
  row.production_revision_id = text(exhibit, "productionRevisionId");
  row.production_revision = integer(exhibit, "productionRevision");
  row.bates_start_label = text(exhibit, "batesStartLabel");
  row.bates_end_label = text(exhibit, "batesEndLabel");
  row.position = integer(exhibit, "position");
  row.created_at = text_or(exhibit, "createdAtIso", "");
  row.updated_at = text_or(exhibit, "updatedAtIso", "");
  return row;
}

// Keeps the settled id together with the number it was settled for, so plan_revisions uses the
// same number without working it out again.
struct RevisionId {
  std::string id;
  int64_t revision;
};

// Settles the id of each production revision. A revision id is a key across the whole case, so
// one that another project holds (or that an earlier element of this project holds) would make
// the insert a silent no-op and lose the page map: such an element gets this project's own form
// rev-{pid}-{revision}, or, when that is taken too, rev-{pid}-{revision}-{uuid}. Exports and this
// project's exhibits that pointed at the old id of a revision held elsewhere follow it.
std::vector<RevisionId> settle_revision_ids(json& value, const std::string& pid,
                                            const PlanContext& context,
                                            std::vector<std::string>& notes, bool& changed) {
  std::vector<RevisionId> ids;
  json* revisions = array_member(value, "productionRevisions");
  if (revisions == nullptr) return ids;
  std::set<std::string> taken;
  // An id is free when neither an earlier revision of this project nor another project holds it.
  auto is_free = [&](const std::string& id) {
    return taken.count(id) == 0 && context.foreign_revision_ids.count(id) == 0;
  };
  for (size_t i = 0; i < revisions->size(); ++i) {
    json& element = (*revisions)[i];
    // Without a revision number the place in the list is used, counted from 1, so the second
    // element gets 2.
    const int64_t number = integer_or(element, "revision", static_cast<int64_t>(i + 1));
    const std::string own_form = "rev-" + pid + "-" + std::to_string(number);
    std::string id = text_or(element, "id", own_form);
    if (!is_free(id)) {
      // Recorded before the id is replaced, because both the note and the pointer updates below
      // depend on it.
      const bool elsewhere = context.foreign_revision_ids.count(id) != 0;
      std::string replacement = own_form;
      while (!is_free(replacement)) replacement = own_form + "-" + context.new_uuid();
      if (element.is_object()) {
        notes.push_back("production revision '" + id + "' " +
                        (elsewhere ? "belongs to another project" : "kept once") +
                        "; this one stored as '" + replacement + "'");
        // Suppose revision 1 of project p1 has an id held by another project: it becomes rev-p1-1,
        // or rev-p1-1 with a dash and a uuid if that is taken as well.
        element["id"] = replacement;
        changed = true;
      }
      // Pointers move only when the id is held by another project. For a repeat within this
      // project the earlier revision keeps the id, and the pointers rightly stay with it.
      if (elsewhere) {
        if (json* exports = array_member(value, "exports")) {
          for (json& item : *exports) {
            if (text(item, "revisionId") == id) item["revisionId"] = replacement;
          }
        }
        if (json* exhibits = array_member(value, "exhibits")) {
          for (json& item : *exhibits) {
            // An exhibit can cite a production of another project. Checking the project id too
            // keeps such a citation pointing at the other project's revision.
            if (text(item, "productionRevisionId") == id &&
                text(item, "productionProjectId") == pid) {
              item["productionRevisionId"] = replacement;
            }
          }
        }
      }
      id = std::move(replacement);
    }
    // The final id is recorded, replaced or not, so later elements are tested against what is
    // really stored.
    taken.insert(id);
    ids.push_back({std::move(id), number});
  }
  return ids;
}

std::vector<PageMapRow> plan_page_map(const json& rows) {
  std::vector<PageMapRow> page_map;
  page_map.reserve(rows.size());
  for (const json& row : rows) {
    const auto output_index = integer(row, "outputIndex");
    const auto source_page = integer(row, "sourcePage");
    auto source_id = text(row, "sourceId");
    auto label = text(row, "batesLabel");
    // These four values are required and a row without one of them is left out; part number, part
    // file name and folder have defaults or may be empty.
    if (!output_index || !source_page || !source_id || !label) continue;
    page_map.push_back({*output_index, std::move(*source_id), *source_page, std::move(*label),
                        integer_or(row, "partNumber", 1), text_or(row, "partFileName", ""),
                        text(row, "folderId")});
  }
  return page_map;
}

// Moves each revision's page map out of the JSON, filling the members that summarise it.
std::vector<RevisionRow> plan_revisions(json& value, const std::vector<RevisionId>& ids,
                                        bool& changed) {
  std::vector<RevisionRow> rows;
  json* revisions = array_member(value, "productionRevisions");
  if (revisions == nullptr) return rows;
  for (size_t i = 0; i < revisions->size(); ++i) {
    json& element = (*revisions)[i];
    RevisionRow row;
    row.id = ids[i].id;
    row.revision = ids[i].revision;
    json* page_map = mutable_member(element, "pageMap");
    // A map that is missing or empty leaves the element untouched, so a record whose map was moved
    // out earlier keeps its summary members and yields no page rows.
    if (non_empty_array(page_map)) {
      // The rows have to be read before the array is emptied below.
      row.page_map = plan_page_map(*page_map);
      // The count is the length of the list in the JSON. Adding members does not invalidate
      // page_map, since the library's default object is a std::map, whose elements stay where they
      // are.
      if (absent(element, "pageCount")) element["pageCount"] = page_map->size();
      if (absent(element, "batesStartLabel")) {
        // The first listed page gives the start label and the last one the end label; a page
        // without a text label leaves the member unfilled.
        if (auto label = text(page_map->front(), "batesLabel")) element["batesStartLabel"] = *label;
      }
      if (absent(element, "batesEndLabel")) {
        if (auto label = text(page_map->back(), "batesLabel")) element["batesEndLabel"] = *label;
      }
      element["pageMap"] = json::array();
      changed = true;
    }
    row.created_at = text_or(element, "createdAtIso", "");
    row.finalized_at = text(element, "finalizedAtIso");
    // Written after the map was emptied and the summary filled, so the snapshot carries the
    // summary without the page list.
    row.snapshot_json = write_json(element);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Besides the status, there must be something that was produced: at least one part or a stored
// manifest file. A missing status does not count as finalized here, although plan_export uses that
// as the default for its row.
bool export_finished(const json& item) {
  if (text(item, "status") != "finalized") return false;
  return non_empty_array(member(item, "parts")) ||
         has_file_reference(member(item, "manifestBytes"));
}

// Splits the export's page list out of the JSON (finished exports only lose it from the JSON);
// returns the page rows when it had a list.
std::optional<std::vector<ExportPageRow>> split_export_pages(json& item, bool& changed) {
  // Stays empty when the export has no page list or an empty one, which lets the plan tell "no
  // list given" from a list of pages.
  std::optional<std::vector<ExportPageRow>> rows;
  // Determined once, before the item is changed, and used for both the page list and the members
  // removed at the end.
  const bool finished = export_finished(item);
  json* pages = mutable_member(item, "pages");
  if (non_empty_array(pages)) {
    rows.emplace();
    rows->reserve(pages->size());
    for (const json& page : *pages) {
      // The row keeps the page's complete JSON; outputIndex is taken out beside it and is 0 when
      // missing.
      rows->push_back({integer_or(page, "outputIndex", 0), write_json(page)});
    }
    // An unfinished export gets its page rows as well but keeps the list in its JSON.
    if (finished) {
      if (absent(item, "pageCount")) item["pageCount"] = pages->size();
      // These are the first and last labels found, not those of the first and last page: with
      // labels none, A1, A2, none the result is A1 and A2.
      std::optional<std::string> first, last;
      for (const json& page : *pages) {
        if (auto label = text(page, "batesLabel")) {
          if (!first) first = *label;
          last = std::move(label);
        }
      }
      if (absent(item, "firstBatesLabel") && first) item["firstBatesLabel"] = *first;
      if (absent(item, "lastBatesLabel") && last) item["lastBatesLabel"] = *last;
      // Comes last in this block because the count and labels above are read from the same array.
      item["pages"] = json::array();
      changed = true;
    }
  }
  if (!finished) return rows;
  // Reached even if the page list was already empty. A finished export is known to be an object,
  // since its status was read from it; erasing by name on another type would throw.
  if (item.erase("pageMap") != 0) changed = true;
  if (json* manifest = mutable_member(item, "manifest"); manifest && manifest->is_object()) {
    if (json* listed = mutable_member(*manifest, "pages"); non_empty_array(listed)) {
      *listed = json::array();
      changed = true;
    }
    // This shortens both the project record and the manifest text that plan_export writes, because
    // both are produced later.
    if (manifest->erase("inputDigests") != 0) changed = true;
  }
  return rows;
}

// Gives the JSON of a stored file reference. A value in another form gives none, so inline content
// does not end up in a reference column.
std::optional<std::string> reference_json(const json& item, const char* key) {
  const json* found = member(item, key);
  if (!has_file_reference(found)) return std::nullopt;
  return write_json(*found);
}

// Must run after split_export_pages, so that the manifest text is the reduced one. The page rows
// are not set here; plan_project adds them.
ExportRow plan_export(const json& item, std::string id) {
  ExportRow row;
  row.id = std::move(id);
  row.revision_id = text(item, "revisionId");
  row.version = integer_or(item, "version", 1);
  row.status = text_or(item, "status", "finalized");
  row.created_at = text_or(item, "createdAtIso", "");
  row.updated_at = text_or(item, "updatedAtIso", "");
  row.finalized_at = text(item, "finalizedAtIso");
  row.series_key = text_or(item, "seriesKey", "");
  row.range_start = integer(item, "rangeStart");
  row.range_end = integer(item, "rangeEnd");
  row.continuation = text(item, "continuation");
  row.pdf_sha256 = text(item, "pdfSha256");
  row.index_sha256 = text(item, "companionIndexSha256");
  // The default covers a missing member; one that is present is written as it is, whatever its
  // type.
  row.packet_json = json_text_of(item, "packet").value_or("{}");
  row.manifest_json = json_text_of(item, "manifest").value_or("{}");
  row.warnings_json = json_text_of(item, "warnings").value_or("[]");
  row.error = text(item, "error");
  row.pdf_ref_json = reference_json(item, "pdfBytes");
  row.index_ref_json = reference_json(item, "companionIndexBytes");
  return row;
}

// Each export is reserved at most once: with two series of the same key, the first holds it.
void plan_bates(const json& value, const std::string& pid, const json* exports,
                const std::vector<std::string>& export_ids, ProjectPlan& plan) {
  // Without a ledger that has a series array, the plan gets neither series nor reservations.
  const json* ledger = member(value, "batesLedger");
  const json* series = ledger != nullptr ? member(*ledger, "series") : nullptr;
  if (series == nullptr || !series->is_array()) return;
  std::set<std::string> reserved;
  for (size_t i = 0; i < series->size(); ++i) {
    const json& entry = (*series)[i];
    // The series id comes from its place in the ledger, so the first series of project p1 is
    // series-p1-0.
    SeriesRow row{"series-" + pid + "-" + std::to_string(i), text_or(entry, "prefix", ""),
                  text_or(entry, "suffix", ""), integer_or(entry, "nextNumber", 1)};
    // The separator keeps different splits apart: prefix A with suffix BC and prefix AB with
    // suffix C give different keys. An export belongs to the series when its seriesKey equals this
    // text exactly.
    const std::string key = row.prefix + '\x1f' + row.suffix;
    for (size_t u = 0; exports != nullptr && u < exports->size(); ++u) {
      const json& item = (*exports)[u];
      const auto start = integer(item, "rangeStart");
      const auto end = integer(item, "rangeEnd");
      if (text_or(item, "seriesKey", "") != key || !start || !end) continue;
      const std::string& export_id = export_ids[u];
      // Tested only after key and range have matched, so an export passed over for one series can
      // still be reserved by a later one.
      if (!reserved.insert(export_id).second) continue;
      std::string status = "consumed";
      // Voided takes precedence over reprint. For a reprint it is enough that reprintOfRevision is
      // a whole number, so 0 counts too.
      if (text(item, "status") == "voided") {
        status = "voided";
      } else if (integer(item, "reprintOfRevision")) {
        status = "reprint";
      }
      // Uses row.id, so it has to happen before the row is moved into the plan below.
      plan.reservations.push_back(
          {"reserve-" + pid + "-" + export_id, row.id, export_id, *start, *end, status});
    }
    plan.series.push_back(std::move(row));
  }
}

}  // namespace

std::optional<std::string> project_id_of(const json& value) { return text(value, "id"); }

// The id for an export that has none, built from its place in the array: the third export of
// project p1 becomes export-p1-2.
std::string fallback_export_id(const std::string& project_id, size_t position) {
  return "export-" + project_id + "-" + std::to_string(position);
}

// Makes repeated ids unique inside the array itself. The first holder keeps the id and later ones
// get a new one: of two exhibits with id e1 in project p1, the second becomes exhibit-p1- followed
// by a uuid. Returns whether an element was changed.
bool dedupe_array(json& array, const std::string& project_id, const std::string& kind,
                  std::vector<std::string>& notes, const std::function<std::string()>& new_uuid) {
  if (!array.is_array()) return false;
  const bool is_export = kind == "export";
  std::set<std::string> seen;
  bool changed = false;
  for (json& element : array) {
    auto id = text(element, "id");
    // Elements with a missing or empty id are left for settle_row_ids, which settles their row
    // keys.
    if (!id || id->empty()) continue;
    if (seen.insert(*id).second) continue;
    std::string replacement;
    do {
      replacement = is_export ? "exp-" + new_uuid() : kind + "-" + project_id + "-" + new_uuid();
    } while (seen.count(replacement) != 0);
    seen.insert(replacement);
    element["id"] = replacement;
    if (is_export) {
      if (json* manifest = mutable_member(element, "manifest"); manifest && manifest->is_object()) {
        (*manifest)["exportId"] = replacement;
      }
    }
    notes.push_back(kind + " '" + *id + "' kept once; later copy stored as '" + replacement + "'");
    changed = true;
  }
  return changed;
}

// Repairs value in place and then builds the rows from the repaired JSON, so the caller's value is
// changed afterwards. It must have a text id, because the result of project_id_of is used without
// a test.
ProjectPlan plan_project(json& value, std::string_view input_text, const PlanContext& context) {
  ProjectPlan plan;
  plan.id = *project_id_of(value);
  const std::string& pid = plan.id;
  bool changed = false;

  // Repeated ids, in the order the history notes list them.
  const std::array<std::pair<const char*, const char*>, 4> kArrays{
      {{"tasks", "task"}, {"exhibits", "exhibit"}, {"stamps", "record"}, {"sources", "source"}}};
  for (const auto& [key, kind] : kArrays) {
    if (json* array = array_member(value, key)) {
      changed |= dedupe_array(*array, pid, kind, plan.notes, context.new_uuid);
    }
  }
  if (json* exports = array_member(value, "exports")) {
    changed |= dedupe_array(*exports, pid, "export", plan.notes, context.new_uuid);
  }
  if (json* items = packet_items(value)) {
    changed |= dedupe_array(*items, pid, "entry", plan.notes, context.new_uuid);
  }

  // Row keys: fallback ids and repeated empty ids that would clash.
  auto fresh_for = [&](const std::string& kind) {
    // The kind is captured by value because the argument is a temporary, while the project id and
    // context are captured by reference and outlive the calls below.
    return [&context, &pid, kind]() { return kind + "-" + pid + "-" + context.new_uuid(); };
  };
  auto counted = [&pid](const std::string& prefix) {
    // Fallback ids for tasks, exhibits and entries include the project, as in task-p1-0; those for
    // records and sources do not, as in record-0.
    return [&pid, prefix](size_t i) { return prefix + pid + "-" + std::to_string(i); };
  };
  auto uncounted = [](const std::string& prefix) {
    return [prefix](size_t i) { return prefix + std::to_string(i); };
  };
  // Settling comes after the deduplication above, so that the ids it collects are repeated only
  // where they are empty.
  const auto task_ids = settle_row_ids(array_member(value, "tasks"), "task", counted("task-"),
                                       fresh_for("task"), plan.notes, changed);
  const auto exhibit_ids =
      settle_row_ids(array_member(value, "exhibits"), "exhibit", counted("exhibit-"),
                     fresh_for("exhibit"), plan.notes, changed);
  const auto record_ids =
      settle_row_ids(array_member(value, "stamps"), "record", uncounted("record-"),
                     fresh_for("record"), plan.notes, changed);
  const auto source_ids =
      settle_row_ids(array_member(value, "sources"), "source", uncounted("source-"),
                     fresh_for("source"), plan.notes, changed);
  const auto export_ids = settle_row_ids(
      array_member(value, "exports"), "export",
      [&pid](size_t i) { return fallback_export_id(pid, i); },
      [&context]() { return "exp-" + context.new_uuid(); }, plan.notes, changed);
  const auto entry_ids = settle_row_ids(packet_items(value), "entry", counted("entry-"),
                                        fresh_for("entry"), plan.notes, changed);
  // Exports and exhibits may get a new revision id here, so this has to precede the building of
  // their rows.
  const auto revision_ids = settle_revision_ids(value, pid, context, plan.notes, changed);

  // Page lists move out of the JSON before anything is written from it.
  plan.revisions = plan_revisions(value, revision_ids, changed);
  // Holds one slot per export, empty where there was no list, so that slot i can be matched with
  // export i below.
  std::vector<std::optional<std::vector<ExportPageRow>>> export_pages;
  if (json* exports = array_member(value, "exports")) {
    for (json& item : *exports) export_pages.push_back(split_export_pages(item, changed));
  }

  // With no repair and nothing moved out, the caller's text is stored exactly as it came,
  // including spacing and member order; otherwise it is written anew from the value.
  plan.record_json = changed || !plan.notes.empty() ? write_json(value) : std::string(input_text);
  plan.columns = plan_columns(value, context.now);

  const json* exports = array_member(value, "exports");
  // Passes the whole value as well, because entries of kind "record" look up their document among
  // the stamps.
  plan.entries = plan_entries(packet_items(value), entry_ids, value);
  plan.records = plan_records(array_member(value, "stamps"), record_ids);
  plan.sources = plan_bodies(array_member(value, "sources"), source_ids);
  plan_bates(value, pid, exports, export_ids, plan);
  if (const json* exhibits = array_member(value, "exhibits")) {
    for (size_t i = 0; i < exhibits->size(); ++i) {
      plan.exhibits.push_back(plan_exhibit((*exhibits)[i], exhibit_ids[i]));
    }
  }
  if (exports != nullptr) {
    // Set even if the array is empty, so a project with no exports array differs from one whose
    // list of exports is empty.
    plan.exports.emplace();
    for (size_t i = 0; i < exports->size(); ++i) {
      ExportRow row = plan_export((*exports)[i], export_ids[i]);
      row.pages = std::move(export_pages[i]);
      plan.exports->push_back(std::move(row));
    }
  }
  plan.tasks = plan_bodies(array_member(value, "tasks"), task_ids);
  return plan;
}

// Makes a random version 4 UUID in lower case. OpenSSL supplies the bytes, and if it reports a
// failure std::random_device fills them instead.
std::string random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  // Puts the version into the high half of byte 6, so 0xAB becomes 0x4B and the third group starts
  // with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // Sets the two top bits of byte 8 to the standard variant, so 0xFF becomes 0xBF and the fourth
  // group starts with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // dashes, the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace storage::project_tables
