/*
 * The bodies of the production page-map commands: a revision's whole page map, and the Bates
 * labels of a range of one document's pages. Each replies JSON or the store's sentence unchanged.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

// {"outputIndex", "sourceId", "sourcePage", "batesLabel", "partNumber", "partFileName",
//  "folderId"}, the last left out when the row has no folder.
nlohmann::ordered_json to_json(const case_db::PageMapRow& row);

// tvn_production_page_map (caseId, revisionId): the rows in output order.
JsonReply production_page_map_command(store::CaseStore& store, const Args& args);
// tvn_bates_labels_for_source_pages (caseId, revisionId, documentId, startPage, endPage): labels.
JsonReply bates_labels_for_source_pages_command(store::CaseStore& store, const Args& args);

}  // namespace storage::commands
