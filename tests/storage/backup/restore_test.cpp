/*
 * Restoring: a new case byte for byte, new ids everywhere ids are carried, a case replaced with
 * its old folder set aside, and a table of damaged backups that are refused leaving nothing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "backup_fixture.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/backups.h"
#include "storage/store/paths.h"
#include "storage/store/restore.h"
#include "support/hostile_db.h"

namespace backup_test {
namespace {

namespace store = storage::store;
using store::read_backup_manifest;

// An absent key and a failed read both come back as nullopt, so an expectation of nullopt alone
// would not tell them apart. The database is opened read-only, so looking does not change the case
// under test.
std::optional<std::string> meta_of(const fs::path& case_folder, const std::string& key) {
  auto db = storage::case_db::CaseDb::open_read_only(SaveCase::database(case_folder));
  EXPECT_TRUE(db);
  auto value = db->meta(key);
  return value ? *value : std::nullopt;
}

// The records come back as stored text, so a test that looks inside one has to parse recordJson
// first. A failed listing is reported as a test failure and gives an empty list.
std::vector<storage::project_tables::ProjectRecord> projects_of(const fs::path& case_folder) {
  auto db = storage::case_db::CaseDb::open_read_only(SaveCase::database(case_folder));
  EXPECT_TRUE(db);
  auto listed = db->list_projects();
  EXPECT_TRUE(listed);
  return listed ? *listed : std::vector<storage::project_tables::ProjectRecord>{};
}

// Every regular file below a folder by relative path, with its bytes; links are listed as such.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // The link test has to come first: is_regular_file follows a link, so a link to a file would
  // otherwise be listed with its target's bytes. Folders themselves are left out, so an empty one
  // does not show.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_symlink()) {
      files[relative] = "(link)";
    } else if (entry.is_regular_file()) {
      files[relative] = read_file(entry.path());
    }
  }
  return files;
}

// Writes through the store's own to_json, so an altered manifest stays well formed and a refusal
// is about the altered value, not about its syntax.
void write_manifest(const fs::path& backup, const store::BackupManifest& manifest) {
  write_file(backup / "manifest.json", store::to_json(manifest).dump(2));
}

// A backup of the filled case, made once per test.
struct Restore : BackupCase {
  // The manifest is read back from the finished backup into a copy. A test can change that copy
  // freely; the backup sees the change once write_manifest puts it in place.
  Restore() {
    fill();
    made = backup(chosen("Drive"));
    auto read = read_backup_manifest(made.path);
    EXPECT_TRUE(read);
    manifest = *read;
  }
  store::BackupResult made;
  store::BackupManifest manifest;
};

TEST(Restore, AsANewCaseGivesNewIdsAndTheSameBytes) {
  Restore r;
  const fs::path destination = r.chosen("Restored here");
  auto info = store::restore_case(*r.c.store, r.made.path, destination);
  ASSERT_TRUE(info) << info.error();

  EXPECT_NE(info->id, "case-1");
  EXPECT_TRUE(info->id.starts_with("case-"));
  EXPECT_EQ(info->name, "Case");
  EXPECT_EQ(info->path, destination / "Case");
  // The destination holds the finished case and nothing else, so the folder it was built in is
  // gone too.
  EXPECT_EQ(names_in(destination), std::vector<std::string>{"Case"});
  // The linked original the backup held is a copy now; the one it lacked stays linked.
  EXPECT_EQ(read_file(info->path / "Originals/scan.pdf"), "scanned original");
  // One linked original was missing when the backup was made and still lies outside the case, so
  // the case as a whole stays linked. The next test shows the other outcome.
  EXPECT_EQ(info->storageMode, storage::config::StorageMode::linked);

  auto original = tree(r.c.folder);
  auto restored = tree(info->path);
  // These are compared with the live case, not with the backup, so the check covers the whole way
  // there and back, including a removed file.
  for (const std::string& path :
       std::vector<std::string>{"Originals/a.pdf", "Originals/sub/b.pdf", "Exports/Packets/p.pdf",
                                "Originals/only-referenced.pdf", kRemoved + "/old.pdf"}) {
    EXPECT_EQ(restored[path], original[path]) << path;
  }
  // The backup keeps linked originals in a folder of their own. A restore moves them into
  // Originals, and neither that folder nor a dot-named one may stay behind in the case.
  EXPECT_FALSE(restored.contains("Linked originals/doc-scan scan.pdf"));
  EXPECT_FALSE(restored.contains(".linked originals/doc-scan scan.pdf"));
  EXPECT_TRUE(restored.contains("READ ME FIRST.txt"));

  // The id is held in the database as well as in the store's list, and the two must agree. The id
  // the backup carried is not lost: it moves into the lineage, which is how a later inspection
  // recognises the case.
  EXPECT_EQ(meta_of(info->path, "case_id"), info->id);
  EXPECT_EQ(meta_of(info->path, "lineage"), std::optional<std::string>(R"(["case-1"])"));
  EXPECT_EQ(meta_of(info->path, "needs_restore_review"), std::optional<std::string>("1"));
  const auto projects = projects_of(info->path);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_NE(projects[0].id, "proj-1");
  const auto record = storage::project_tables::read_json(projects[0].recordJson);
  ASSERT_TRUE(record);
  // The project id stands both in its row and inside the record's JSON, so a restore has to
  // rewrite both, along with the case id the record carries.
  EXPECT_EQ((*record)["id"], projects[0].id);
  EXPECT_EQ((*record)["caseId"], info->id);
  // Source 3 was linked and its bytes were in the backup, so its reference becomes a file of the
  // case. Source 4 was not there to back up, so it keeps its link.
  EXPECT_EQ((*record)["sources"][3]["original"]["bytes"]["$file"], "Originals/scan.pdf");
  EXPECT_TRUE((*record)["sources"][4]["original"]["bytes"].contains("$linked"));
  // The active project follows the new id; left at proj-1 it would name a project that this case
  // does not have.
  EXPECT_EQ(meta_of(info->path, "active_project_id"), projects[0].id);

  auto db = storage::case_db::CaseDb::open_read_only(SaveCase::database(info->path));
  ASSERT_TRUE(db);
  auto history = db->conn().prepare("SELECT detail FROM history WHERE action = 'restored'");
  ASSERT_TRUE(history);
  ASSERT_TRUE(*history->step());
  // The history line keeps the old and new project ids side by side, and counts the linked
  // originals: scan.pdf became a copy, and one link was left as it was.
  EXPECT_EQ(history->text(0), "from " + r.made.path.string() +
                                  " (1 linked originals kept as copies, 1 links left to "
                                  "originals); project ids: proj-1 -> " +
                                  projects[0].id);
  auto files = db->files();
  ASSERT_TRUE(files);
  std::vector<std::string> paths;
  for (const auto& row : *files) paths.push_back(row.path);
  // The table gains Originals/scan.pdf, which was a link in the source case. The removed file and
  // the read-me are on disk but are not recorded here.
  EXPECT_EQ(paths, (std::vector<std::string>{"Exports/Packets/p.pdf", "Originals/a.pdf",
                                             "Originals/only-referenced.pdf", "Originals/scan.pdf",
                                             "Originals/sub/b.pdf"}));

  const auto known = r.c.store->known_cases();
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known[1].id, info->id);
  EXPECT_EQ(known[1].summary.pageCount, 7u);

  // The same backup again: another case, other ids, the next free folder name, one lineage id.
  auto again = store::restore_case(*r.c.store, r.made.path, destination);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->id, info->id);
  EXPECT_EQ(again->path, destination / "Case (2)");
  EXPECT_NE(projects_of(again->path)[0].id, projects[0].id);
  // The lineage comes from the backup, not from the case restored a moment ago, so the first
  // restore's id does not appear in it.
  EXPECT_EQ(meta_of(again->path, "lineage"), std::optional<std::string>(R"(["case-1"])"));
}

TEST(Restore, WithEveryLinkedOriginalHeldTheCaseBecomesACopyCase) {
  BackupCase b;
  b.fill();
  // Puts the missing linked original back before the backup is made. Nothing is skipped then, each
  // link can become a file of the case, and the storage mode changes from linked to copy.
  write_file(b.gone, "gone away");
  const auto made = b.backup(b.chosen("Drive"));
  EXPECT_TRUE(made.skipped.empty());
  auto info = store::restore_case(*b.c.store, made.path, b.chosen("Restored"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->storageMode, storage::config::StorageMode::copy);
  EXPECT_EQ(read_file(info->path / "Originals/gone.pdf"), "gone away");
}

TEST(Restore, GivesEveryProjectReferenceItsNewIds) {
  BackupCase b;
  // The entries cover what a rewrite can meet: a numbered revision, one with no number, one that
  // is not an object, and exports that give their number as revision, as version or not at all.
  const Json production = {
      {"id", "proj-prod"},
      {"name", "Production"},
      {"productionRevisions",
       {{{"id", "rev-proj-prod-1"}, {"projectId", "proj-prod"}, {"revision", 1}},
        {{"id", "old"}, {"projectId", "proj-prod"}},
        "not an object"}},
      {"exports",
       {{{"revisionId", "rev-proj-prod-1"}, {"revision", 1}},
        {{"revisionId", "x"}, {"version", 4}},
        {{"name", "no revision keys"}}}}};
  // This project refers to the other one, so rewriting it needs the new id of Production as well
  // as its own. One exhibit points to a project outside the case, which has no new id to take.
  const Json hearing = {
      {"id", "proj-1"},
      {"name", "Hearing"},
      {"exhibits",
       {{{"productionProjectId", "proj-prod"}, {"productionRevision", 2}},
        {{"productionProjectId", "proj-prod"}, {"productionRevisionId", "rev-proj-prod-3"}},
        {{"productionProjectId", "proj-elsewhere"}, {"productionRevisionId", "rev-x-1"}}}},
      {"hearingSetVersions",
       {{{"version", 1}},
        {{"version", 2},
         {"supersedesVersion", 1},
         {"exhibits", {{{"productionProjectId", "proj-prod"}, {"productionRevision", 5}}}}}}}};
  ASSERT_TRUE(b.c.db().commit(hearing.dump(), "{}", {}, {}, {}, "2026-01-01T00:00:01.000Z"));
  ASSERT_TRUE(b.c.db().commit(production.dump(), "{}", {}, {}, {}, "2026-01-01T00:00:02.000Z"));
  const auto made = b.backup(b.chosen("Drive"));
  auto info = store::restore_case(*b.c.store, made.path, b.chosen("Restored"));
  ASSERT_TRUE(info) << info.error();

  // The new ids cannot be known in advance, so the projects are looked up by name, which a restore
  // leaves alone.
  std::map<std::string, Json> by_name;
  for (const auto& project : projects_of(info->path)) {
    by_name[project.name] = *storage::project_tables::read_json(project.recordJson);
  }
  ASSERT_EQ(by_name.size(), 2u);
  const std::string p = by_name["Production"]["id"];
  const std::string h = by_name["Hearing"]["id"];
  EXPECT_TRUE(p.starts_with("proj-"));
  EXPECT_NE(p, "proj-prod");
  const Json& revisions = by_name["Production"]["productionRevisions"];
  // A revision id is built from the project's new id and the revision's number: revision 1 of
  // project p becomes rev-p-1.
  EXPECT_EQ(revisions[0]["id"], "rev-" + p + "-1");
  EXPECT_EQ(revisions[1]["id"], "rev-" + p + "-2");  // no number: its position
  EXPECT_EQ(revisions[1]["projectId"], p);
  EXPECT_EQ(revisions[2], "not an object");
  const Json& exports = by_name["Production"]["exports"];
  EXPECT_EQ(exports[0]["revisionId"], "rev-" + p + "-1");
  // The old id x holds no number, so the 4 comes from version. The export with neither key is
  // given no revision id.
  EXPECT_EQ(exports[1]["revisionId"], "rev-" + p + "-4");
  EXPECT_FALSE(exports[2].contains("revisionId"));
  const Json& exhibits = by_name["Hearing"]["exhibits"];
  EXPECT_EQ(exhibits[0]["productionProjectId"], p);
  // The first exhibit had just the number 2, and its id is built from that. The second had just
  // the id rev-proj-prod-3; the project part is replaced and the 3 is kept.
  EXPECT_EQ(exhibits[0]["productionRevisionId"], "rev-" + p + "-2");
  EXPECT_EQ(exhibits[1]["productionRevisionId"], "rev-" + p + "-3");
  EXPECT_EQ(exhibits[2]["productionProjectId"], "proj-elsewhere");
  const Json& versions = by_name["Hearing"]["hearingSetVersions"];
  // Hearing set versions had no ids before and get them from their version numbers.
  // supersedesVersion 1 is turned into the id of version 1 in the same way.
  EXPECT_EQ(versions[0]["id"], "hsv-" + h + "-1");
  EXPECT_EQ(versions[1]["id"], "hsv-" + h + "-2");
  EXPECT_EQ(versions[1]["supersedesVersionId"], "hsv-" + h + "-1");
  // Exhibits nested inside a version are rewritten by the same rule as those at the top: number 5
  // gives an id ending in 5.
  EXPECT_EQ(versions[1]["exhibits"][0]["productionRevisionId"], "rev-" + p + "-5");
  // Production was committed later, yet the active project is Hearing under its new id.
  EXPECT_EQ(meta_of(info->path, "active_project_id"), h);
}

// A damaged or hostile backup: each is refused with its sentence, and neither the destination
// (here not yet made) nor a hidden folder is left.
TEST(Restore, RefusesADamagedBackupAndLeavesNothing) {
  // A row can damage the files on disk, the manifest or both. The manifest it receives is a copy
  // that is written into the backup after the damage is done.
  struct Row {
    const char* what;
    std::function<void(const fs::path& backup, store::BackupManifest& manifest)> damage;
    std::string sentence;
  };
  // The path is captured by value because the returned function outlives this call. The entry's
  // size and digest are right for an empty file, so what is wrong with it is its path.
  const auto add_entry = [](const std::string& path) {
    return [path](const fs::path&, store::BackupManifest& m) {
      m.files.push_back({path, 0, sha("")});
    };
  };
  // The return type is spelled out so that the caller gets the entry itself and can change it; a
  // deduced type would give a copy. A missing entry throws, so a row cannot pass on to the restore
  // with nothing damaged.
  const auto entry = [](store::BackupManifest& m, const std::string& path) -> store::ManifestFile& {
    for (auto& file : m.files) {
      if (file.path == path) return file;
    }
    throw std::runtime_error("no entry " + path);
  };
  const std::string outside = "That backup lists a file outside itself.";
  const std::string mismatch =
      "Originals/sub/b.pdf in the backup does not match its checksum. Nothing was restored.";
  // Not all of the refused paths leave the folder. Names the backup keeps for itself, a top folder
  // it does not know and a linked original below a subfolder get the same sentence.
  // Originals/../../escape.pdf goes down one level and up two, so it ends beside the backup. The
  // journal is written in capitals because a file system that ignores case would take it for the
  // real one.
  const Row rows[] = {
      {"an entry climbing out", add_entry("../escape.pdf"), outside},
      {"an entry climbing out halfway", add_entry("Originals/../../escape.pdf"), outside},
      {"an absolute entry", add_entry("/etc/hostname"), outside},
      {"the manifest as an entry", add_entry("manifest.json"), outside},
      {"the read-me as an entry", add_entry("Read me.txt"), outside},
      {"the checkout as an entry", add_entry(kCaseData + "/checkout.json"), outside},
      {"a folder of its own", add_entry("Elsewhere/x.pdf"), outside},
      {"a linked original below a folder", add_entry("Linked originals/a/b.pdf"), outside},
      {"the database's journal in capitals",
       add_entry("CASE DATA (MANAGED BY TESSIVANE)/CASE.SQLITE-WAL"),
       "That backup holds a database side file, so it was not restored."},
      {"one changed byte",
       [](const fs::path& backup, store::BackupManifest&) {
         // The new text has the same ten bytes of length as the old, so comparing sizes would not
         // notice it; the digest has to.
         write_file(backup / "Originals/sub/b.pdf", "original b");
       },
       mismatch},
      {"a changed length",
       [](const fs::path& backup, store::BackupManifest&) {
         write_file(backup / "Originals/sub/b.pdf", "original B!");
       },
       mismatch},
      {"a changed linked original",
       [](const fs::path& backup, store::BackupManifest&) {
         // Again the length is unchanged, with a zero in place of a letter, so linked originals
         // are held to their digests as well.
         write_file(backup / "Linked originals/doc-scan scan.pdf", "scanned 0riginal");
       },
       "Linked originals/doc-scan scan.pdf in the backup does not match its checksum. Nothing "
       "was restored."},
      {"a file gone",
       [](const fs::path& backup, store::BackupManifest&) {
         fs::remove(backup / "Originals/sub/b.pdf");
       },
       "The backup is missing Originals/sub/b.pdf."},
      {"a folder where a file was",
       [](const fs::path& backup, store::BackupManifest&) {
         fs::remove(backup / "Originals/sub/b.pdf");
         // Something does exist at the path here, so a check for existence would be satisfied; the
         // entry has to be a regular file.
         fs::create_directory(backup / "Originals/sub/b.pdf");
       },
       "The backup is missing Originals/sub/b.pdf."},
      {"a file that is a link to the same bytes elsewhere",
       [](const fs::path& backup, store::BackupManifest&) {
         // The planted file holds exactly the bytes the manifest expects, so size and digest would
         // both match. The link itself is the reason for the refusal.
         write_file(backup.parent_path() / "planted.pdf", "original B");
         fs::remove(backup / "Originals/sub/b.pdf");
         fs::create_symlink(backup.parent_path() / "planted.pdf", backup / "Originals/sub/b.pdf");
       },
       outside},
      {"a folder that is a link",
       [](const fs::path& backup, store::BackupManifest&) {
         // The file at the end of the path is a regular one with the right bytes; the link is a
         // folder on the way to it. Checking the last part of a path would therefore not be
         // enough.
         fs::rename(backup / "Originals/sub", backup.parent_path() / "sub");
         fs::create_directory_symlink(backup.parent_path() / "sub", backup / "Originals/sub");
       },
       outside},
      {"a snapshot entry that is not the listed database",
       [&](const fs::path&, store::BackupManifest& m) { entry(m, kDatabase).sha256 = sha("x"); },
       kDatabase + " in the backup does not match its checksum. Nothing was restored."},
  };
  for (const auto& row : rows) {
    // Each row gets a case and backup of its own, because the damage is done to real files and
    // would carry over into the next row.
    Restore r;
    store::BackupManifest manifest = r.manifest;
    row.damage(r.made.path, manifest);
    write_manifest(r.made.path, manifest);
    // Two levels are missing, so checking for the upper one afterwards shows that not even a
    // parent folder was made before the refusal.
    const fs::path destination = r.c.tmp.path() / "Not yet made" / "Restored";
    EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, destination)), row.sentence)
        << row.what;
    EXPECT_FALSE(present(r.c.tmp.path() / "Not yet made")) << row.what;
    EXPECT_EQ(r.c.store->known_cases().size(), 1u) << row.what;

    // The same damaged backup is tried once more with a folder that exists. Here the restore has
    // somewhere to build, so an empty folder afterwards shows that it cleaned up or never began.
    const fs::path existing = r.chosen("Existing");
    EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, existing)), row.sentence)
        << row.what;
    EXPECT_TRUE(names_in(existing).empty()) << row.what;
  }
}

// A backup whose snapshot was made hostile, its manifest made to match: inspecting it answers by
// the manifest's case id alone, and a restore is refused at once, leaving no hidden folder.
TEST(Restore, RefusesASnapshotWhoseTablesBecameViewsOrCarryATrigger) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> hostile{
      {"case_meta", [](const fs::path& db) { test_support::endless_view_for(db, "case_meta"); }},
      {"projects", [](const fs::path& db) { test_support::endless_view_for(db, "projects"); }},
      {"a trigger", [](const fs::path& db) { test_support::trigger_on(db, "files"); }},
  };
  for (const auto& [what, make] : hostile) {
    Restore r;
    const fs::path snapshot = r.made.path / kDatabase;
    make(snapshot);
    // The snapshot's size and digest are taken again after the change. Without this the restore
    // would stop at the checksum, and the check of the tables would not be reached.
    for (auto& file : r.manifest.files) {
      if (file.path != kDatabase) continue;
      const std::string bytes = read_file(snapshot);
      file.size = bytes.size();
      file.sha256 = sha(bytes);
    }
    write_manifest(r.made.path, r.manifest);

    // Inspection still succeeds, since the manifest is readable and names case-1; a snapshot that
    // cannot be used does not make the backup unlisted.
    auto inspected = store::inspect_backup(*r.c.store, r.made.path);
    ASSERT_TRUE(inspected) << what << ": " << inspected.error();
    EXPECT_EQ(inspected->sameCaseId, std::optional<std::string>("case-1")) << what;
    const fs::path destination = r.chosen("Restored");
    EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, destination)),
              "The case database could not be used: its tables were replaced with views or given "
              "triggers")
        << what;
    EXPECT_TRUE(names_in(destination).empty()) << what;
    EXPECT_EQ(r.c.store->known_cases().size(), 1u) << what;
  }
}

TEST(Restore, RefusesAManifestItCannotTrust) {
  Restore r;
  const fs::path destination = r.chosen("Restored");
  const std::string planted = r.c.tmp.path() / "planted.json";
  // The manifest's content stays valid and is reached through a link, so the link alone makes the
  // folder count as no backup.
  fs::rename(r.made.path / "manifest.json", planted);
  fs::create_symlink(planted, r.made.path / "manifest.json");
  EXPECT_TRUE(only_error(store::restore_case(*r.c.store, r.made.path, destination))
                  .starts_with("That folder is not a Tessivane backup."));

  // Removing the link leaves the planted file alone. The manifest written next is valid JSON with
  // one required field missing, which is a different refusal from having no manifest.
  fs::remove(r.made.path / "manifest.json");
  Json without = store::to_json(r.manifest);
  without.erase("storageMode");
  write_file(r.made.path / "manifest.json", without.dump());
  EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, destination)),
            "That backup's manifest could not be read.");
  EXPECT_TRUE(names_in(destination).empty());

  // A whole manifest padded out to the size cap still reads; one byte more is not read at all.
  std::string padded = store::to_json(r.manifest).dump(2);
  // JSON allows spaces after the last bracket, so the padding changes the length and not the
  // meaning. At exactly kMaxManifestBytes the manifest reads; with one more space it is refused by
  // its size.
  padded.resize(store::kMaxManifestBytes, ' ');
  write_file(r.made.path / "manifest.json", padded);
  EXPECT_TRUE(store::inspect_backup(*r.c.store, r.made.path));
  write_file(r.made.path / "manifest.json", padded + " ");
  EXPECT_EQ(only_error(store::inspect_backup(*r.c.store, r.made.path)),
            "That backup's manifest could not be read.");
  EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, destination)),
            "That backup's manifest could not be read.");
  EXPECT_TRUE(names_in(destination).empty());
}

TEST(Restore, ComparesTheBytesItCopiesRatherThanAnEarlierRead) {
  Restore r;
  const fs::path source = r.made.path / "Originals/sub/b.pdf";
  // The backup's file changes after it was checked and opened, before its copy is written.
  r.c.seam.before_create = [&](const storage::layout::Beneath& at) {
    // The replacement has the same length as the original, so the change shows up only if the
    // digest is taken over the bytes that were actually copied.
    if (at.name == "b.pdf") write_file(source, "original b");
  };
  const fs::path destination = r.chosen("Restored");
  EXPECT_EQ(only_error(store::restore_case(*r.c.store, r.made.path, destination)),
            "Originals/sub/b.pdf in the backup does not match its checksum. Nothing was restored.");
  EXPECT_TRUE(names_in(destination).empty());
}

TEST(Restore, IsSyncedOnceAndTakesTheNextFreeNameWhenTheFinalNameIsTakenMeanwhile) {
  Restore r;
  const fs::path destination = r.chosen("Restored");
  r.c.seam.block_moves = 1;
  // The backup made in the constructor went through the same seam, so the log is emptied to leave
  // the restore's own steps for the counts below.
  r.c.seam.log.clear();
  auto info = store::restore_case(*r.c.store, r.made.path, destination);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, destination / "Case (2)");
  // The folder that took the name first is left as it was: it is not filled, merged into or
  // removed. The restored case goes to the next free name instead.
  EXPECT_TRUE(fs::is_empty(destination / "Case"));

  const auto& log = r.c.seam.log;
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("syncfs "); }),
            1);
  const auto sync_at = std::find_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.starts_with("syncfs "); });
  const auto move_at = std::find_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.starts_with("move "); });
  // The sync has to come before the move: once the case has its final name, its files should
  // already be on disk, or a power cut could leave a finished-looking case with missing contents.
  EXPECT_LT(sync_at, move_at);
  // No step in the log names this copied file by itself; the single sync of the file system covers
  // the copies together.
  for (const auto& line : log) EXPECT_FALSE(line.ends_with("Originals/a.pdf")) << line;
}

TEST(Replace, PutsTheBackupInTheCasesPlaceAndSetsTheOldFolderAside) {
  Restore r;
  r.c.store->lock()->app_config.activeCaseId = "case-1";
  // One file is changed and one added after the backup, so the two folders can be told apart: both
  // edits belong in the folder set aside and neither in the restored case.
  write_file(r.c.at("Originals/a.pdf"), "edited after the backup");
  write_file(r.c.at("Originals/new.pdf"), "added after the backup");

  auto info = store::replace_case_from_backup(*r.c.store, "case-1", r.made.path);
  ASSERT_TRUE(info) << info.error();
  const std::string date = store::chrono_like_stamp().substr(0, 10);
  const fs::path cases = r.c.tmp.path() / "Cases";
  EXPECT_EQ(info->path, r.c.folder);
  EXPECT_NE(info->id, "case-1");
  // The two names are the whole content of the folder, so nothing used while building the
  // replacement is left beside them.
  EXPECT_EQ(names_in(cases), (std::vector<std::string>{"Case", "Case (replaced " + date + ")"}));
  EXPECT_EQ(read_file(cases / ("Case (replaced " + date + ")") / "Originals/a.pdf"),
            "edited after the backup");
  EXPECT_EQ(read_file(r.c.folder / "Originals/a.pdf"), "original A");
  EXPECT_FALSE(present(r.c.folder / "Originals/new.pdf"));
  EXPECT_EQ(meta_of(r.c.folder, "case_id"), info->id);

  // The known case keeps its slot, name, remembered backups and active role; it is closed here.
  {
    auto locked = r.c.store->lock();
    ASSERT_EQ(locked->app_config.cases.size(), 1u);
    // The entry is changed in place, not removed and added again, so the remembered backup stays
    // with it. The active case id has to follow the new id, and no open case may remain for the
    // folder that was set aside.
    EXPECT_EQ(locked->app_config.cases[0].id, info->id);
    EXPECT_EQ(locked->app_config.cases[0].backups.size(), 1u);
    EXPECT_EQ(locked->app_config.activeCaseId, info->id);
    EXPECT_TRUE(locked->open_cases.empty());
  }

  // Replacing again the same day: the second old copy takes the next free name. The restored
  // case's lineage holds the backed-up id, so the backup still belongs to it.
  auto twice = store::replace_case_from_backup(*r.c.store, info->id, r.made.path);
  ASSERT_TRUE(twice) << twice.error();
  // The number goes after the closing bracket of the dated name, since the first old copy already
  // holds the name without it.
  EXPECT_TRUE(present(cases / ("Case (replaced " + date + ") (2)")));
}

TEST(Replace, RefusesABackupOfAnotherCaseOrACaseHeldElsewhereBeforeStaging) {
  Restore r;
  const fs::path cases = r.c.tmp.path() / "Cases";
  // Changing the manifest alone would not be enough: a backup is also matched by the id in its
  // snapshot, which still says case-1. Both are changed, in a copy of the backup.
  store::BackupManifest other = r.manifest;
  other.caseId = "case-other";
  const fs::path other_backup = r.c.tmp.path() / "Other backup";
  fs::copy(r.made.path, other_backup, fs::copy_options::recursive);
  write_manifest(other_backup, other);
  {
    // Its snapshot names another case too.
    auto db = storage::case_db::CaseDb::connect(other_backup / kDatabase, false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_meta("case_id", "case-other"));
  }
  // Writing to the snapshot also left it different from the digest in the manifest, yet the answer
  // is about the case. Whose backup it is gets settled before the files are checked.
  EXPECT_EQ(only_error(store::replace_case_from_backup(*r.c.store, "case-1", other_backup)),
            "That backup is of a different case. Nothing was changed.");

  storage::store::Checkout elsewhere{"computer-elsewhere", "Front desk Mac",
                                     "2026-01-01T00:00:00.000Z", std::nullopt, std::nullopt};
  // The checkout file in the case's folder is what says that another computer holds the case, and
  // the name in the refusal is read from it.
  ASSERT_TRUE(
      storage::store::write_checkout(storage::layout::checkout_path(r.c.folder), elsewhere));
  EXPECT_EQ(only_error(store::replace_case_from_backup(*r.c.store, "case-1", r.made.path)),
            "This case is open on Front desk Mac. Wait until it is closed there, then restore the "
            "backup here. Nothing was changed.");
  // Neither refusal left a trace: no dated copy, no half-built folder, and the case still under
  // its own name.
  EXPECT_EQ(names_in(cases), std::vector<std::string>{"Case"});

  // Released there: replaced.
  elsewhere.releasedAtIso = "2026-01-01T01:00:00.000Z";
  // The same computer is still named in the file; the release time is what lets the replacement go
  // ahead.
  ASSERT_TRUE(
      storage::store::write_checkout(storage::layout::checkout_path(r.c.folder), elsewhere));
  EXPECT_TRUE(store::replace_case_from_backup(*r.c.store, "case-1", r.made.path));
}

TEST(Replace, ACaseWhoseFolderParentIsGoneComesBackInTheCasesFolder) {
  Restore r;
  const fs::path moved = r.c.tmp.path() / "Gone" / "Case";
  // The store's entry now points below a folder that does not exist, while the real case folder
  // stays in Cases. That is why the name Case is taken there and the restored case becomes Case
  // (2).
  r.c.store->lock()->app_config.cases[0].path = moved;
  auto info = store::replace_case_from_backup(*r.c.store, "case-1", r.made.path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, r.c.tmp.path() / "Cases" / "Case (2)");
  // The missing parent is not made again just to put the case back at its recorded path.
  EXPECT_FALSE(present(r.c.tmp.path() / "Gone"));
}

}  // namespace
}  // namespace backup_test
