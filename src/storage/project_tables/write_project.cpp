/*
 * Writing a planned project into the project tables (see write_project.h and project_plan.h).
 *
 * The parent row is an upsert ("ON CONFLICT(id) DO UPDATE"), never INSERT OR REPLACE: a replace
 * deletes the old row first, and the cascades would take every production revision, page map and
 * export with it. Production revisions are insert-only and page maps are written once; the
 * rebuilt children are deleted explicitly. Each row statement is prepared once per call.
 */
#include "storage/project_tables/write_project.h"

#include "storage/project_tables/json_read.h"
#include "storage/project_tables/project_plan.h"
#include "storage/project_tables/schema.h"

namespace storage::project_tables {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// Saves one project record by planning it in memory and then replacing or extending its rows.
// write_project parses the text and hands it to write_parsed_project, which reads what the plan
// and the revision number depend on, clears the rebuilt tables, stores the parent row and runs the
// table writers in turn. The writers share the plan and the project id, and the first error they
// return ends the save. No transaction is opened here, so the caller has to hold one and roll it
// back on failure; otherwise the deletions and earlier inserts would remain.
template <class T>
using Result = tl::expected<T, std::string>;

Result<void> run_once(Connection& conn, const char* sql, std::string_view pid) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  return stmt->bind(1, pid).run();
}

// Runs `stmt` with fresh bindings made by `bind`, then leaves it reset for the next row.
template <class Bind>
Result<void> run_row(Statement& stmt, Bind&& bind) {
  bind(stmt);
  // The outcome is taken before reset, which wipes the bindings and any remembered bind failure.
  // Resetting after a failed run as well leaves the statement ready for reuse.
  auto done = stmt.run();
  stmt.reset();
  return done;
}

// Collects the production revision ids held by other projects, for the planner.
// write_production_revisions resolves conflicts on the id alone, so a new revision whose id
// another project already holds would be skipped without an error.
Result<std::set<std::string>> foreign_revision_ids(Connection& conn, std::string_view pid) {
  auto stmt = conn.prepare("SELECT id FROM production_revisions WHERE project_id <> ?1");
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind(1, pid);
  std::set<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return ids;
    ids.insert(stmt->text(0));
  }
}

// Takes a given revision as it stands, without comparing it with the stored one. Otherwise the
// stored number goes up by one, 7 becoming 8, and a project with no row yet starts at 1. It must
// run before upsert_project overwrites the stored number.
Result<int64_t> next_revision(Connection& conn, std::string_view pid,
                              std::optional<int64_t> given) {
  if (given) return *given;
  auto stmt = conn.prepare("SELECT revision FROM projects WHERE id = ?1");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->bind(1, pid).step();
  if (!row) return tl::unexpected(row.error());
  return *row ? stmt->integer(0) + 1 : 1;
}

// Clears tables that are refilled with plain INSERTs, so that rows of the last save neither clash
// with the new ones nor linger beside them. Production revisions and exports are not listed
// because their writers work against the rows already stored.
Result<void> delete_rebuilt_children(Connection& conn, std::string_view pid) {
  for (const char* sql : {"DELETE FROM project_entries WHERE project_id = ?1",
                          "DELETE FROM project_records WHERE project_id = ?1",
                          "DELETE FROM project_sources WHERE project_id = ?1",
                          "DELETE FROM bates_series WHERE project_id = ?1",
                          "DELETE FROM exhibit_assignments WHERE project_id = ?1",
                          "DELETE FROM project_tasks WHERE project_id = ?1"}) {
    TVN_TRY(run_once(conn, sql, pid));
  }
  return {};
}

Result<void> upsert_project(Connection& conn, const ProjectPlan& plan, std::string_view case_id,
                            int64_t revision) {
  // "excluded" names the row the INSERT tried to add, so an existing project takes each new value
  // except the id. A further column has to be added in four places: the column list, the
  // placeholders, the update list and the binds. Left out of the update list, it would keep its
  // first value.
  auto stmt = conn.prepare(
      "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, archived_at, "
      "sequence, revision, notes, prep_revision, exhibit_revision, restore_review, "
      "packet_settings_json, document_order_json, document_folders_json, record_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
      "ON CONFLICT(id) DO UPDATE SET case_id = excluded.case_id, name = excluded.name, "
      "type = excluded.type, created_at = excluded.created_at, updated_at = excluded.updated_at, "
      "archived_at = excluded.archived_at, sequence = excluded.sequence, "
      "revision = excluded.revision, notes = excluded.notes, "
      "prep_revision = excluded.prep_revision, exhibit_revision = excluded.exhibit_revision, "
      "restore_review = excluded.restore_review, "
      "packet_settings_json = excluded.packet_settings_json, "
      "document_order_json = excluded.document_order_json, "
      "document_folders_json = excluded.document_folders_json, "
      "record_json = excluded.record_json");
  if (!stmt) return tl::unexpected(stmt.error());
  const ProjectColumns& c = plan.columns;
  // A bind that fails in this chain surfaces in run. restore_review is turned into 0 or 1 by hand
  // because the bool overload of bind is deleted.
  stmt->bind(1, plan.id)
      .bind(2, case_id)
      .bind(3, c.name)
      .bind(4, c.type)
      .bind(5, c.created_at)
      .bind(6, c.updated_at)
      .bind(7, c.archived_at)
      .bind(8, c.sequence)
      .bind(9, revision)
      .bind(10, c.notes)
      .bind(11, c.prep_revision)
      .bind(12, c.exhibit_revision)
      .bind(13, static_cast<int64_t>(c.restore_review ? 1 : 0))
      .bind(14, c.packet_settings_json)
      .bind(15, c.document_order_json)
      .bind(16, c.document_folders_json)
      .bind(17, plan.record_json);
  return stmt->run();
}

Result<void> write_entries(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto entry = conn.prepare(
      "INSERT INTO project_entries (id, project_id, position, kind, document_id, record_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!entry) return tl::unexpected(entry.error());
  auto range = conn.prepare(
      "INSERT INTO project_entry_ranges (project_id, entry_id, position, start_page, end_page) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!range) return tl::unexpected(range.error());
  for (const EntryRow& row : plan.entries) {
    TVN_TRY(run_row(*entry, [&](Statement& s) {
      s.bind(1, row.id)
          .bind(2, pid)
          .bind(3, row.position)
          .bind(4, row.kind)
          .bind(5, row.document_id)
          .bind(6, row.record_id);
    }));
    // The entry's own row is already in place here, since its ranges refer to it by project and
    // entry id. An entry without ranges adds nothing.
    for (const EntryRange& r : row.ranges) {
      TVN_TRY(run_row(*range, [&](Statement& s) {
        s.bind(1, pid)
            .bind(2, row.id)
            .bind(3, r.position)
            .bind(4, r.start_page)
            .bind(5, r.end_page);
      }));
    }
  }
  return {};
}

Result<void> write_records(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto stmt = conn.prepare(
      "INSERT INTO project_records (id, project_id, position, document_id, body_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return tl::unexpected(stmt.error());
  for (const RecordRow& row : plan.records) {
    TVN_TRY(run_row(*stmt, [&](Statement& s) {
      s.bind(1, row.id)
          .bind(2, pid)
          .bind(3, row.position)
          .bind(4, row.document_id)
          .bind(5, row.body_json);
    }));
  }
  return {};
}

Result<void> write_sources(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto stmt = conn.prepare(
      "INSERT INTO project_sources (project_id, source_id, position, body_json) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return tl::unexpected(stmt.error());
  // BodyRow serves both sources and tasks, but the two tables list the ids in opposite order: here
  // the project id is ?1 and the row id ?2, in write_tasks the reverse. Both are text, so bind
  // would not notice a swap.
  for (const BodyRow& row : plan.sources) {
    TVN_TRY(run_row(*stmt, [&](Statement& s) {
      s.bind(1, pid).bind(2, row.id).bind(3, row.position).bind(4, row.body_json);
    }));
  }
  return {};
}

Result<void> write_tasks(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto stmt = conn.prepare(
      "INSERT INTO project_tasks (id, project_id, position, body_json) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return tl::unexpected(stmt.error());
  for (const BodyRow& row : plan.tasks) {
    TVN_TRY(run_row(*stmt, [&](Statement& s) {
      s.bind(1, row.id).bind(2, pid).bind(3, row.position).bind(4, row.body_json);
    }));
  }
  return {};
}

Result<void> write_bates(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto series = conn.prepare(
      "INSERT INTO bates_series (id, project_id, prefix, suffix, next_number) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!series) return tl::unexpected(series.error());
  auto reservation = conn.prepare(
      "INSERT INTO bates_reservations (project_id, id, series_id, export_id, start_number, "
      "end_number, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!reservation) return tl::unexpected(reservation.error());
  // The series all go in before the first reservation, because a reservation names its series by
  // series_id and may point to any of them.
  for (const SeriesRow& row : plan.series) {
    TVN_TRY(run_row(*series, [&](Statement& s) {
      s.bind(1, row.id)
          .bind(2, pid)
          .bind(3, row.prefix)
          .bind(4, row.suffix)
          .bind(5, row.next_number);
    }));
  }
  for (const ReservationRow& row : plan.reservations) {
    TVN_TRY(run_row(*reservation, [&](Statement& s) {
      s.bind(1, pid)
          .bind(2, row.id)
          .bind(3, row.series_id)
          .bind(4, row.export_id)
          .bind(5, row.start_number)
          .bind(6, row.end_number)
          .bind(7, row.status);
    }));
  }
  return {};
}

Result<void> write_exhibits(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  auto stmt = conn.prepare(
      "INSERT INTO exhibit_assignments (project_id, id, document_id, page_start, page_end, "
      "designation, description, party, case_name, case_number, placement, color, offsets_json, "
      "production_project_id, production_revision_id, production_revision, bates_start_label, "
      "bates_end_label, position, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
  if (!stmt) return tl::unexpected(stmt.error());
  // The project's exhibit rows were deleted earlier in the save, so created_at survives only
  // because the plan carries it; no stored value is looked up. The binds follow the column list by
  // number, so a column added in the middle shifts those after it.
  for (const ExhibitRow& row : plan.exhibits) {
    TVN_TRY(run_row(*stmt, [&](Statement& s) {
      s.bind(1, pid)
          .bind(2, row.id)
          .bind(3, row.document_id)
          .bind(4, row.page_start)
          .bind(5, row.page_end)
          .bind(6, row.designation)
          .bind(7, row.description)
          .bind(8, row.party)
          .bind(9, row.case_name)
          .bind(10, row.case_number)
          .bind(11, row.placement)
          .bind(12, row.color)
          .bind(13, row.offsets_json)
          .bind(14, row.production_project_id)
          .bind(15, row.production_revision_id)
          .bind(16, row.production_revision)
          .bind(17, row.bates_start_label)
          .bind(18, row.bates_end_label)
          .bind(19, row.position)
          .bind(20, row.created_at)
          .bind(21, row.updated_at);
    }));
  }
  return {};
}

// A failure of the count counts as "no rows": the inserts that follow skip existing rows anyway.
bool has_rows(Connection& conn, const char* sql, std::string_view a,
              std::optional<std::string_view> b = std::nullopt) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return false;
  stmt->bind(1, a);
  // The SQL must use ?2 exactly when b is given. An unbound ?2 would be NULL and match nothing in
  // an equality test, and a surplus bind would make step fail; has_rows would answer false either
  // way.
  if (b) stmt->bind(2, *b);
  auto row = stmt->step();
  return row && *row && stmt->integer(0) > 0;
}

// Adds revisions not stored yet and leaves a stored one unchanged, even if the plan now holds
// other values for it. The page map is handled separately, since it may arrive in a later save
// than its revision.
Result<void> write_production_revisions(Connection& conn, const std::string& pid,
                                        const ProjectPlan& plan) {
  auto revision = conn.prepare(
      "INSERT INTO production_revisions (id, project_id, revision, created_at, finalized_at, "
      "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO NOTHING");
  if (!revision) return tl::unexpected(revision.error());
  auto page = conn.prepare(
      "INSERT INTO production_page_map (revision_id, project_id, revision, output_index, "
      "document_id, source_page, bates_label, part_number, part_file_name, folder_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT(revision_id, output_index) DO NOTHING");
  if (!page) return tl::unexpected(page.error());
  for (const RevisionRow& row : plan.revisions) {
    TVN_TRY(run_row(*revision, [&](Statement& s) {
      s.bind(1, row.id)
          .bind(2, pid)
          .bind(3, row.revision)
          .bind(4, row.created_at)
          .bind(5, row.finalized_at)
          .bind(6, row.snapshot_json);
    }));
    // The insert reports 1 change for a new row and 0 when the id already existed. This must be
    // read before the page inserts below, which would replace the count.
    const bool created = conn.changes() > 0;
    if (!row.page_map) continue;
    // Say a revision is first saved without a map, then twice with one. The second save finds
    // created false and a count of 0 and writes the pages; the third finds them there and skips.
    if (!created &&
        has_rows(conn, "SELECT COUNT(*) FROM production_page_map WHERE revision_id = ?1", row.id)) {
      continue;
    }
    for (const PageMapRow& map : *row.page_map) {
      TVN_TRY(run_row(*page, [&](Statement& s) {
        s.bind(1, row.id)
            .bind(2, pid)
            .bind(3, row.revision)
            .bind(4, map.output_index)
            .bind(5, map.document_id)
            .bind(6, map.source_page)
            .bind(7, map.bates_label)
            .bind(8, map.part_number)
            .bind(9, map.part_file_name)
            .bind(10, map.folder_id);
      }));
    }
  }
  return {};
}

// Removes stored exports that the plan no longer has. With A, B and C stored and B and D planned,
// A and C go; D is inserted later by write_exports.
Result<void> delete_dropped_exports(Connection& conn, const std::string& pid,
                                    const std::vector<ExportRow>& exports) {
  std::set<std::string> kept;
  for (const ExportRow& row : exports) kept.insert(row.id);
  auto stored = conn.prepare("SELECT id FROM export_artifacts WHERE project_id = ?1");
  if (!stored) return tl::unexpected(stored.error());
  stored->bind(1, pid);
  // The ids are gathered first and deleted in a second pass, so the table does not change under
  // the SELECT that is reading it.
  std::vector<std::string> dropped;
  while (true) {
    auto row = stored->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    std::string id = stored->text(0);
    if (kept.count(id) == 0) dropped.push_back(std::move(id));
  }
  auto remove = conn.prepare("DELETE FROM export_artifacts WHERE project_id = ?1 AND id = ?2");
  if (!remove) return tl::unexpected(remove.error());
  for (const std::string& id : dropped) {
    TVN_TRY(run_row(*remove, [&](Statement& s) { s.bind(1, pid).bind(2, id); }));
  }
  return {};
}

Result<void> write_exports(Connection& conn, const std::string& pid, const ProjectPlan& plan) {
  // A plan without an export list clears the project's exports. An empty list ends the same way,
  // with each stored id dropped one by one.
  if (!plan.exports) {
    return run_once(conn, "DELETE FROM export_artifacts WHERE project_id = ?1", pid);
  }
  TVN_TRY(delete_dropped_exports(conn, pid, *plan.exports));
  // An export that stays is updated in place, which keeps the pages stored for it. created_at is
  // bound for a new row but missing from the update list, so the first stored time holds while
  // updated_at moves on.
  auto upsert = conn.prepare(
      "INSERT INTO export_artifacts (project_id, id, revision_id, version, status, created_at, "
      "updated_at, finalized_at, series_key, range_start, range_end, continuation, pdf_sha256, "
      "index_sha256, packet_json, manifest_json, warnings_json, error, pdf_ref_json, "
      "index_ref_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20) ON CONFLICT(project_id, id) DO UPDATE SET "
      "revision_id = excluded.revision_id, version = excluded.version, status = excluded.status, "
      "updated_at = excluded.updated_at, finalized_at = excluded.finalized_at, "
      "series_key = excluded.series_key, range_start = excluded.range_start, "
      "range_end = excluded.range_end, continuation = excluded.continuation, "
      "pdf_sha256 = excluded.pdf_sha256, index_sha256 = excluded.index_sha256, "
      "packet_json = excluded.packet_json, manifest_json = excluded.manifest_json, "
      "warnings_json = excluded.warnings_json, error = excluded.error, "
      "pdf_ref_json = excluded.pdf_ref_json, index_ref_json = excluded.index_ref_json");
  if (!upsert) return tl::unexpected(upsert.error());
  auto page = conn.prepare(
      "INSERT INTO export_page_map (project_id, artifact_id, output_index, body_json) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(project_id, artifact_id, output_index) DO NOTHING");
  if (!page) return tl::unexpected(page.error());
  for (const ExportRow& row : *plan.exports) {
    TVN_TRY(run_row(*upsert, [&](Statement& s) {
      s.bind(1, pid)
          .bind(2, row.id)
          .bind(3, row.revision_id)
          .bind(4, row.version)
          .bind(5, row.status)
          .bind(6, row.created_at)
          .bind(7, row.updated_at)
          .bind(8, row.finalized_at)
          .bind(9, row.series_key)
          .bind(10, row.range_start)
          .bind(11, row.range_end)
          .bind(12, row.continuation)
          .bind(13, row.pdf_sha256)
          .bind(14, row.index_sha256)
          .bind(15, row.packet_json)
          .bind(16, row.manifest_json)
          .bind(17, row.warnings_json)
          .bind(18, row.error)
          .bind(19, row.pdf_ref_json)
          .bind(20, row.index_ref_json);
    }));
    if (!row.pages) continue;
    // The count runs for new exports too: the upsert reports a change for an insert and an update
    // alike, so changes() could not tell them apart as it does for revisions. Once an export has a
    // page stored, later saves that keep the export leave its page map as it is.
    if (has_rows(conn,
                 "SELECT COUNT(*) FROM export_page_map WHERE project_id = ?1 AND artifact_id = ?2",
                 pid, row.id)) {
      continue;
    }
    for (const ExportPageRow& p : *row.pages) {
      TVN_TRY(run_row(*page, [&](Statement& s) {
        s.bind(1, pid).bind(2, row.id).bind(3, p.output_index).bind(4, p.body_json);
      }));
    }
  }
  return {};
}

// Adds one history row per save for all the plan's notes, joined as "a; b", and none when there
// are no notes.
Result<void> add_adjusted_history(Connection& conn, const ProjectPlan& plan, std::string_view now) {
  if (plan.notes.empty()) return {};
  std::string detail;
  for (const std::string& note : plan.notes) {
    if (!detail.empty()) detail += "; ";
    detail += note;
  }
  auto stmt =
      conn.prepare("INSERT INTO history (at, action, detail) VALUES (?1, 'ids-adjusted', ?2)");
  if (!stmt) return tl::unexpected(stmt.error());
  return stmt->bind(1, now).bind(2, detail).run();
}

}  // namespace

// Whatever made the parse fail, the caller gets one fixed sentence. The text goes on beside the
// parsed value because the planner takes both.
tl::expected<int64_t, std::string> write_project(Connection& conn, std::string_view json,
                                                 std::string_view now,
                                                 std::optional<int64_t> revision) {
  auto value = read_json(json);
  if (!value) return tl::unexpected(std::string("The project record could not be read."));
  return write_parsed_project(conn, *value, json, now, revision);
}

// Hands value to the planner by way of a non-const reference, so callers should not count on it
// being unchanged afterwards. The number returned is the revision stored in the project row.
tl::expected<int64_t, std::string> write_parsed_project(Connection& conn, nlohmann::json& value,
                                                        std::string_view text, std::string_view now,
                                                        std::optional<int64_t> revision) {
  const auto pid = project_id_of(value);
  if (!pid) return tl::unexpected(std::string("The project record has no id."));

  auto foreign = foreign_revision_ids(conn, *pid);
  if (!foreign) return tl::unexpected(foreign.error());
  // The ids are moved into the context, so foreign must not be read after this. Planning is
  // finished before the first write, and the plan stays constant while the writers use it.
  const PlanContext context{std::string(now), std::move(*foreign), random_uuid};
  const ProjectPlan plan = plan_project(value, text, context);

  // A database that records no case_id is no error: the project's own id stands in for it in the
  // upsert below. This read and the next come before the first write, so a failure in either
  // changes nothing.
  auto case_id = meta(conn, "case_id");
  if (!case_id) return tl::unexpected(case_id.error());
  auto stored_revision = next_revision(conn, *pid, revision);
  if (!stored_revision) return stored_revision;

  // Order matters from here on. The old children go first, and the parent row is stored before the
  // new children, which carry its id.
  TVN_TRY(delete_rebuilt_children(conn, *pid));
  TVN_TRY(upsert_project(conn, plan, case_id->value_or(*pid), *stored_revision));
  TVN_TRY(write_entries(conn, *pid, plan));
  TVN_TRY(write_records(conn, *pid, plan));
  TVN_TRY(write_sources(conn, *pid, plan));
  TVN_TRY(write_bates(conn, *pid, plan));
  TVN_TRY(write_exhibits(conn, *pid, plan));
  TVN_TRY(write_production_revisions(conn, *pid, plan));
  TVN_TRY(write_exports(conn, *pid, plan));
  TVN_TRY(write_tasks(conn, *pid, plan));
  TVN_TRY(add_adjusted_history(conn, plan, now));

  auto active = meta(conn, "active_project_id");
  if (!active) return tl::unexpected(active.error());
  // The project becomes active when no active one is recorded, so saving a second project leaves
  // the choice alone. A stored empty string counts as recorded, since the test is for presence.
  if (!*active) TVN_TRY(set_meta(conn, "active_project_id", *pid));
  return *stored_revision;
}

}  // namespace storage::project_tables
