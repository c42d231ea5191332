/*
 * Switching linked originals to copies: which originals are copied (once each, under free names),
 * which stay linked and why, and what the documents and files tables hold afterwards.
 */
#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/switch_copies.h"

namespace save_test {
namespace {

using storage::case_db::DocumentRow;

// `digest` and `size` are what the record claims, taken as given and not measured from the file,
// so a test can describe bytes that differ from those on disk.
Json linked(const fs::path& path, const std::string& digest, std::size_t size) {
  return {{"$linked", path.string()}, {"sha256", digest}, {"size", size}};
}

DocumentRow linked_row(const std::string& id, const fs::path& path, const std::string& digest) {
  return DocumentRow{id,   path.filename().string(),  "linked", path.string(), digest, 1, 1,
                     "ok", "2026-01-01T00:00:00.000Z"};
}

Json source(const std::string& id, Json bytes) {
  return {{"id", id}, {"original", {{"bytes", std::move(bytes)}}}};
}

// Takes the first column of each row as text, in the order the statement yields them. Callers that
// compare whole lists therefore put ORDER BY in `sql`.
std::vector<std::string> column(SaveCase& c, const std::string& sql) {
  std::vector<std::string> values;
  auto stmt = c.db().conn().prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  while (*stmt->step()) values.push_back(stmt->text(0));
  return values;
}

TEST(SwitchToCopies, CopiesWhatIsPresentAndUnchangedAndKeepsTheRestLinked) {
  SaveCase c;
  ASSERT_TRUE(c.db().set_meta("storage_mode", "linked"));
  const fs::path user = c.tmp.path() / "user";
  // `one` and `two` share the file name a.pdf in different folders, so copying both into one
  // Originals folder forces a name clash.
  const fs::path one = user / "one/a.pdf", two = user / "two/a.pdf", changed = user / "c.pdf",
                 upper_case = user / "upper.pdf", secret = user / "secret.txt";
  // `changed` holds 7 bytes here, while its record below claims 11 bytes and the digest of "as
  // imported", so it counts as altered since import.
  for (const auto& [path, bytes] :
       std::vector<std::pair<fs::path, std::string>>{{one, "first a"},
                                                     {two, "second a"},
                                                     {changed, "changed"},
                                                     {upper_case, "upper"},
                                                     {secret, "not a document"}}) {
    write_file(path, bytes);
  }
  // The digest of the right bytes in capitals. The source is expected to stay linked, so digests
  // must match letter for letter, not just as hex values.
  std::string upper_digest = sha("upper");
  for (char& ch : upper_digest)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  write_file(c.at("Originals/existing.pdf"), "existing");

  const Json first = {{"id", "proj-1"},
                      {"name", "One"},
                      // Not a document of the case: never read, even with its digest right.
                      {"attachment", linked(secret, sha("not a document"), 14)},
                      {"sources",
                       {source("src-a", linked(one, sha("first a"), 7)),
                        source("src-b", linked(two, sha("second a"), 8)),
                        source("src-c", linked(changed, sha("as imported"), 11)),
                        source("src-u", linked(upper_case, upper_digest, 5)),
                        source("src-e", {{"$file", "Originals/existing.pdf"}, {"size", 8}})}}};
  // The second project links the same src-a. It must be copied once and counted once, yet both
  // records have to point at the copy.
  const Json second = {{"id", "proj-2"},
                       {"name", "Two"},
                       {"sources", {source("src-a", linked(one, sha("first a"), 7))}}};
  const std::vector<DocumentRow> documents = {
      linked_row("src-a", one, sha("first a")), linked_row("src-b", two, sha("second a")),
      linked_row("src-c", changed, sha("as imported")),
      linked_row("src-u", upper_case, upper_digest),
      DocumentRow{"src-e", "existing.pdf", "copy", "Originals/existing.pdf", std::nullopt,
                  std::nullopt, 1, "ok", "2026-01-01T00:00:00.000Z"}};
  // The attachment has no row in `documents`; that is what sets it apart from the sources. The
  // second commit passes src-a alone, and the rows of the first commit must outlive it.
  ASSERT_TRUE(c.db().commit(first.dump(), "{}", documents, {}, {}, "2026-01-01T00:00:01.000Z"));
  ASSERT_TRUE(
      c.db().commit(second.dump(), "{}", {documents[0]}, {}, {}, "2026-01-01T00:00:02.000Z"));

  auto switched = storage::store::switch_to_copies(*c.store, c.id);
  ASSERT_TRUE(switched) << switched.error();
  // Two conversions are src-a, shared by both projects, and src-b. The rest are given by file name
  // in the order the record holds them, with the attachment ahead of the sources; src-e was a copy
  // already and appears in neither figure.
  EXPECT_EQ(storage::store::to_json(*switched).dump(),
            R"({"converted":2,"notConverted":["secret.txt","c.pdf","upper.pdf"]})");
  // The index -1 means no such call was logged. Being listed as not converted would not prove
  // this, since the file could have been read first and refused later.
  EXPECT_EQ(c.seam.index_of("read " + secret.string()), -1);
  EXPECT_EQ(read_file(c.at("Originals/a.pdf")), "first a");
  EXPECT_EQ(read_file(c.at("Originals/a (2).pdf")), "second a");

  // A converted row changes both storage and location, from an absolute path to one relative to
  // the case folder. Rows left linked keep their absolute path.
  EXPECT_EQ(column(c, "SELECT id || '|' || storage || '|' || location FROM documents ORDER BY id"),
            (std::vector<std::string>{
                "src-a|copy|Originals/a.pdf", "src-b|copy|Originals/a (2).pdf",
                "src-c|linked|" + changed.string(), "src-e|copy|Originals/existing.pdf",
                "src-u|linked|" + upper_case.string()}));
  // Files still linked get no row here. "a (2).pdf" sorts before "a.pdf" because a space comes
  // before a full stop in byte order.
  EXPECT_EQ(column(c, "SELECT path || '|' || sha256 FROM files ORDER BY path"),
            (std::vector<std::string>{"Originals/a (2).pdf|" + sha("second a"),
                                      "Originals/a.pdf|" + sha("first a"),
                                      "Originals/existing.pdf|" + sha("existing")}));
  const auto records = column(c, "SELECT record_json FROM projects ORDER BY id");
  ASSERT_EQ(records.size(), 2u);
  // Index 1 is proj-2, which shows that the shared source was rewritten in the second record as
  // well.
  EXPECT_NE(records[1].find(R"("$file":"Originals/a.pdf")"), std::string::npos) << records[1];
  EXPECT_NE(records[0].find(R"("$linked":")" + changed.string()), std::string::npos);
  // Three links remain, so the mode must not change; the next test shows it changing once none are
  // left.
  EXPECT_EQ(*c.db().meta("storage_mode"), "linked");
  EXPECT_EQ(c.history().back(), "switched-to-copies|2 copied; 3 not copied");
}

TEST(SwitchToCopies, ACaseWithNothingLinkedBecomesACopyCase) {
  SaveCase c;
  ASSERT_TRUE(c.db().set_meta("storage_mode", "linked"));
  auto switched = storage::store::switch_to_copies(*c.store, c.id);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->converted, 0u);
  EXPECT_TRUE(switched->notConverted.empty());
  EXPECT_EQ(*c.db().meta("storage_mode"), "copy");
  EXPECT_EQ(c.history().back(), "switched-to-copies|0 copied; 0 not copied");

  // Each refusal needs its own cause: the id is removed first, then put back, so that the second
  // error can come from the cut-off JSON alone.
  ASSERT_TRUE(c.db().conn().exec("DELETE FROM case_meta WHERE key = 'active_project_id'"));
  EXPECT_EQ(storage::store::switch_to_copies(*c.store, c.id).error(),
            "This case has no project record.");
  ASSERT_TRUE(c.db().set_meta("active_project_id", "proj-1"));
  ASSERT_TRUE(c.db().conn().exec("UPDATE projects SET record_json = '{'"));
  EXPECT_EQ(storage::store::switch_to_copies(*c.store, c.id).error(),
            "The project record is damaged.");
}

}  // namespace
}  // namespace save_test
