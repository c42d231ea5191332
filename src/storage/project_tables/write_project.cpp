/*
 * Placeholder until the project writer lands.
 */
#include "storage/project_tables/write_project.h"

namespace storage::project_tables {

tl::expected<int64_t, std::string> write_project(sqlite::Connection&, std::string_view,
                                                 std::string_view, std::optional<int64_t>) {
  return tl::unexpected(std::string("The project record could not be read."));
}

}  // namespace storage::project_tables
