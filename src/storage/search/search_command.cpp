#include "storage/search/search_command.h"

#include <exception>

#include "storage/search/search.h"

namespace storage::search {
namespace {

// The names of the known cases, kept between the searches of this run of the shell.
SearchCache& kept_names() {
  static SearchCache cache;
  return cache;
}

}  // namespace

commands::JsonReply search_cases_command(store::CaseStore& store, const commands::Args& args) {
  TVN_TRY_ARG(query, args.text("query"));
  // known_cases takes the lock only for the copy; the search itself runs without it.
  const std::vector<config::KnownCase> cases = store.known_cases();
  try {
    return to_json(search_cases(cases, *query, &kept_names()));
  } catch (const std::exception&) {
    return tl::make_unexpected(std::string("The search could not finish."));
  }
}

}  // namespace storage::search
