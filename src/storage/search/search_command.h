// The body of tvn_search_cases: a copy of the known cases, searched outside the store's lock.
#pragma once

#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::search {

// tvn_search_cases (query): SearchResults.
commands::JsonReply search_cases_command(store::CaseStore& store, const commands::Args& args);

}  // namespace storage::search
