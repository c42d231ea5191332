/*
 * The stored page maps of production revisions, read back for the page. The rows were written
 * once at the save that finalized the revision (project_tables::write_project); both queries are
 * keyed by the table's primary-key prefix, so a lookup never scans other revisions' rows.
 */
#include "storage/case_db/case_db.h"

namespace storage::case_db {

Result<std::vector<PageMapRow>> CaseDb::production_page_map(std::string_view revision_id) {
  auto stmt = conn_.prepare(
      "SELECT output_index, document_id, source_page, bates_label, part_number, part_file_name, "
      "folder_id FROM production_page_map WHERE revision_id = ?1 ORDER BY output_index");
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind(1, revision_id);
  std::vector<PageMapRow> rows;
  for (;;) {
    auto ready = stmt->step();
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return rows;
    rows.push_back({stmt->integer(0), stmt->text(1), stmt->integer(2), stmt->text(3),
                    stmt->integer(4), stmt->text(5), stmt->optional_text(6)});
  }
}

Result<std::vector<std::string>> CaseDb::bates_labels_for_source_pages(std::string_view revision_id,
                                                                       std::string_view document_id,
                                                                       int64_t start_page,
                                                                       int64_t end_page) {
  auto stmt = conn_.prepare(
      "SELECT bates_label FROM production_page_map WHERE revision_id = ?1 AND document_id = ?2 "
      "AND source_page >= ?3 AND source_page <= ?4 ORDER BY output_index");
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind(1, revision_id).bind(2, document_id).bind(3, start_page).bind(4, end_page);
  std::vector<std::string> labels;
  for (;;) {
    auto ready = stmt->step();
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return labels;
    labels.push_back(stmt->text(0));
  }
}

}  // namespace storage::case_db
