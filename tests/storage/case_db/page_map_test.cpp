/*
 * Reading stored production page maps back from a real case database: rows in output order with
 * the folder left out when there is none, and labels of a source page produced twice.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/project_tables/write_project.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using storage::case_db::CaseDb;
using storage::case_db::PageMapRow;

// Builds one page map entry in the shape it is stored. The part file name follows from the part
// number, so part 2 gives "Part 2.pdf". Without a folder the folderId key is absent, not null.
json row(int output, const std::string& source, int page, const std::string& label, int part,
         const char* folder = nullptr) {
  json r = {{"outputIndex", output}, {"sourceId", source},
            {"sourcePage", page},    {"batesLabel", label},
            {"partNumber", part},    {"partFileName", "Part " + std::to_string(part) + ".pdf"}};
  if (folder) r["folderId"] = folder;
  return r;
}

class PageMapQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CaseDb::connect(dir_ / "case.sqlite", true);
    ASSERT_TRUE(opened) << opened.error();
    // The case database is held in an optional because it exists only after a successful connect.
    db_.emplace(std::move(*opened));
    // Stored out of output order on purpose: the reply must be sorted by output index.
    json map =
        json::array({row(3, "src-b", 5, "AB 0003", 2, "fld-1"), row(1, "src-a", 5, "AB 0001", 1),
                     row(2, "src-a", 6, "AB 0002", 1), row(4, "src-a", 5, "AB 0004", 2)});
    json project = {{"id", "P"},
                    {"name", "Smith production"},
                    {"productionRevisions",
                     json::array({{{"id", "rev-P-1"}, {"revision", 1}, {"pageMap", map}}})}};
    // The map goes in as project JSON through the same writer the application code offers, so
    // these tests cover storing as well as reading.
    auto saved = storage::project_tables::write_project(db_->conn(), project.dump(),
                                                        "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(saved) << saved.error();
  }

  test_support::TempFolder dir_;
  // Declared after the folder so that it is destroyed first: the database goes away before its
  // folder is removed.
  std::optional<CaseDb> db_;
};

TEST_F(PageMapQueries, AnswersRowsInOutputOrder) {
  auto rows = db_->production_page_map("rev-P-1");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 4u);
  // The entry was stored second and without a folderId, so it must come first and read back with
  // no folder.
  EXPECT_EQ((*rows)[0], (PageMapRow{1, "src-a", 5, "AB 0001", 1, "Part 1.pdf", std::nullopt}));
  EXPECT_EQ((*rows)[2], (PageMapRow{3, "src-b", 5, "AB 0003", 2, "Part 2.pdf", "fld-1"}));
  EXPECT_EQ((*rows)[3].outputIndex, 4);
}

TEST_F(PageMapQueries, UnknownRevisionIsEmptyNotAnError) {
  // The fixture stores rev-P-1 alone, so this id matches nothing.
  auto rows = db_->production_page_map("rev-P-9");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
}

TEST_F(PageMapQueries, LabelsOfSourcePages) {
  struct Case {
    const char* document;
    int64_t start, end;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"src-a", 5, 5, {"AB 0001", "AB 0004"}},  // page 5 produced twice
      {"src-a", 5, 6, {"AB 0001", "AB 0002", "AB 0004"}},
      {"src-b", 1, 9, {"AB 0003"}},
      {"src-a", 6, 5, {}},  // reversed range
      {"src-c", 1, 9, {}},
  };
  for (const auto& c : cases) {
    // Both ends of the range count: pages 5 to 6 of src-a match outputs 1, 2 and 4. The labels do
    // not follow the source page, as AB 0004 shows page 5 yet comes after AB 0002 of page 6.
    auto labels = db_->bates_labels_for_source_pages("rev-P-1", c.document, c.start, c.end);
    ASSERT_TRUE(labels) << labels.error();
    EXPECT_EQ(*labels, c.labels) << c.document << " " << c.start << ".." << c.end;
  }
}

}  // namespace
