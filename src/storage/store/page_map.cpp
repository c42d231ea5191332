/*
 * Page-map queries on an open case. They hold the store's lock for the one SELECT: the case's
 * connection is used by one thread at a time, and a query is short because it reads only the
 * asked revision's rows.
 */
#include "storage/store/case_store.h"

namespace storage::store {

Result<std::vector<case_db::PageMapRow>> CaseStore::production_page_map(
    std::string_view case_id, std::string_view revision_id) {
  auto locked = lock();
  auto open = locked->open_cases.find(std::string(case_id));
  if (open == locked->open_cases.end()) return tl::unexpected(std::string(kNotOpen));
  return open->second.db.production_page_map(revision_id);
}

Result<std::vector<std::string>> CaseStore::bates_labels_for_source_pages(
    std::string_view case_id, std::string_view revision_id, std::string_view document_id,
    int64_t start_page, int64_t end_page) {
  auto locked = lock();
  auto open = locked->open_cases.find(std::string(case_id));
  if (open == locked->open_cases.end()) return tl::unexpected(std::string(kNotOpen));
  return open->second.db.bates_labels_for_source_pages(revision_id, document_id, start_page,
                                                       end_page);
}

}  // namespace storage::store
