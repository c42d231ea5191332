/*
 * Answers two questions about a production revision's stored page map: all its rows, or the labels
 * for a range of one document's source pages. Each command reads its arguments, asks the store and
 * turns the rows into a JSON array, passing a store error on unchanged.
 */
#include "storage/commands/page_map_commands.h"

namespace storage::commands {

using Json = nlohmann::ordered_json;

Json to_json(const case_db::PageMapRow& row) {
  Json out = {{"outputIndex", row.outputIndex}, {"sourceId", row.sourceId},
              {"sourcePage", row.sourcePage},   {"batesLabel", row.batesLabel},
              {"partNumber", row.partNumber},   {"partFileName", row.partFileName}};
  // A row without a folder omits the member altogether, so readers must test for its absence and
  // not for null.
  if (row.folderId) out["folderId"] = *row.folderId;
  return out;
}

JsonReply production_page_map_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(revision_id, args.text("revisionId"));
  auto rows = store.production_page_map(*case_id, *revision_id);
  if (!rows) return tl::unexpected(rows.error());
  // A revision without rows answers [], because the list starts as an array.
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(to_json(row));
  return list;
}

JsonReply bates_labels_for_source_pages_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(revision_id, args.text("revisionId"));
  TVN_TRY_ARG(document_id, args.text("documentId"));
  TVN_TRY_ARG(start_page, args.integer("startPage"));
  TVN_TRY_ARG(end_page, args.integer("endPage"));
  auto labels = store.bates_labels_for_source_pages(*case_id, *revision_id, *document_id,
                                                    *start_page, *end_page);
  if (!labels) return tl::unexpected(labels.error());
  // The vector converts directly to an array of strings in the store's order; no labels give [].
  return Json(*labels);
}

}  // namespace storage::commands
