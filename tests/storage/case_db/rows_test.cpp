/*
 * Reading the rows of a save from JSON: what is required, what may be null, and strict numbers.
 */
#include <gtest/gtest.h>

#include "storage/case_db/rows.h"
#include "storage/project_tables/json_read.h"

namespace {

using nlohmann::json;
using namespace storage::case_db;

// Dereferences the result unchecked, so the text must be well-formed JSON. The refusals tested
// below therefore come from the row readers and not from the parser.
json parse(const char* text) { return *storage::project_tables::read_json(text); }

TEST(Rows, FileRowRoundTripsInMemberOrder) {
  const FileRow row{"Exports/a.pdf", "export", "ab", 12};
  // Comparing the dumped text, not the parsed value, makes the member order part of the check.
  EXPECT_EQ(to_json(row).dump(),
            R"({"path":"Exports/a.pdf","role":"export","sha256":"ab","byteSize":12})");
  auto read = file_row_from_json(parse(to_json(row).dump().c_str()));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, row);
}

// In turn: byteSize is absent, is a float although whole, is one above the largest signed 64-bit
// value, the path is a number, and the row is an array.
TEST(Rows, FileRowRefusals) {
  for (const char* text :
       {R"({"path":"a","role":"original","sha256":"x"})",
        R"({"path":"a","role":"original","sha256":"x","byteSize":1.0})",
        R"({"path":"a","role":"original","sha256":"x","byteSize":9223372036854775808})",
        R"({"path":1,"role":"original","sha256":"x","byteSize":1})", R"([])"}) {
    EXPECT_FALSE(file_row_from_json(parse(text))) << text;
  }
}

TEST(Rows, DocumentRowOptionalMembers) {
  auto minimal = document_row_from_json(
      parse(R"({"id":"s","fileName":"a.pdf","storage":"linked","location":null,"pageCount":3,)"
            R"("status":"missing","importedAt":"t","extra":true})"));
  ASSERT_TRUE(minimal) << minimal.error();
  // A null location and an absent byteSize both read as no value, and the unknown member "extra"
  // does not cause a refusal.
  EXPECT_EQ(minimal->location, std::nullopt);
  EXPECT_EQ(minimal->byteSize, std::nullopt);
  EXPECT_EQ(minimal->pageCount, 3);
  // In turn: a storage word that is not accepted, no importedAt, and a byteSize sent as text. An
  // optional member may be left out but must have the right type when present.
  for (
      const char* text :
      {R"({"id":"s","fileName":"a","storage":"moved","pageCount":1,"status":"r","importedAt":"t"})",
       R"({"id":"s","fileName":"a","storage":"copy","pageCount":1,"status":"r"})",
       R"({"id":"s","fileName":"a","storage":"copy","pageCount":1,"status":"r","importedAt":"t","byteSize":"9"})"}) {
    EXPECT_FALSE(document_row_from_json(parse(text))) << text;
  }
}

TEST(Rows, HistoryEventAndRole) {
  auto event = history_event_from_json(parse(R"({"action":"project-updated","detail":"d"})"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, "project-updated");
  EXPECT_FALSE(history_event_from_json(parse(R"({"action":"a"})")));
  // The role is worked out from the path alone; a file in a folder below Exports is still an
  // export.
  EXPECT_EQ(file_role("Originals/a.pdf"), "original");
  EXPECT_EQ(file_role("Exports/Packets/a.pdf"), "export");
  EXPECT_EQ(file_role("Case data (managed by Tessivane)/Thumbnails/a/1.png"), "case-data");
}

}  // namespace
