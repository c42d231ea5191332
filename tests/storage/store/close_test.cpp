/*
 * Closing cases (the released checkout), the upload count of a closing case, and the upload
 * question that never waits for the store's lock.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "storage/store/checkout.h"
#include "storage/store/manifest.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using storage::store::CaseStore;
using storage::store::Checkout;
using storage::store::OpenCase;

// Drives closing and the two upload questions against a store in a temporary folder. The fixture
// starts the store and lays out one case folder; open() then writes the checkout file and puts the
// OpenCase straight into the store's map, so the store's own open command is not involved. A test
// next changes files, probe answers or the lock, and calls the store. Results are judged by the
// checkout text on disk, the map of open cases and the returned status or message.
struct OpenFixture {
  // Declared first because mac is initialised from its path. Members are destroyed in reverse
  // order, so the folder outlives both mac and the fixture's hold on the store.
  TempFolder tmp;
  Computer mac{tmp.path()};
  std::shared_ptr<CaseStore> store;
  fs::path folder;
  std::string our_id;
  const std::string opened = "2026-02-03T04:05:06.007Z";

  // An empty argument means the folder "Case" inside tmp; a test passes its own path when the
  // location matters, as for a synced folder. Checks here are EXPECT because gtest's ASSERT macros
  // return, which a constructor cannot do with a value.
  explicit OpenFixture(const fs::path& case_folder = {}) {
    auto made = mac.start();
    EXPECT_TRUE(made) << made.error();
    store = *made;
    folder = case_folder.empty() ? tmp.path() / "Case" : case_folder;
    make_case_folder(folder, {.id = "case-1", .name = "Case"});
    our_id = store->lock()->app_config.computerId;
  }
  fs::path checkout_file() const { return storage::layout::checkout_path(folder); }
  fs::path database() const {
    return folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;
  }
  // Returns void so that ASSERT can be used; a failed ASSERT leaves only this function, not the
  // calling test. Read-only mode writes no checkout and records no opened time.
  void open(bool read_only = false) {
    if (!read_only) {
      ASSERT_TRUE(storage::store::write_checkout(
          checkout_file(), Checkout{our_id, "Test Mac", opened, std::nullopt, std::nullopt}));
    }
    auto db = storage::case_db::CaseDb::connect(database(), false);
    ASSERT_TRUE(db);
    // Replaces an entry already under this id, so a test may open the case again in another mode.
    store->lock()->open_cases.insert_or_assign(
        "case-1", OpenCase{folder, read_only ? std::nullopt : std::optional(opened), std::move(*db),
                           read_only});
  }
};

TEST(CloseCase, ReleasesOurCheckoutWithTheDatabaseDigest) {
  OpenFixture f;
  f.open();
  ASSERT_TRUE(f.store->close_case("case-1"));
  const auto checkout = storage::store::read_checkout(f.checkout_file());
  ASSERT_TRUE(checkout);
  EXPECT_EQ(checkout->computerId, f.our_id);
  EXPECT_EQ(checkout->openedAtIso, f.opened);
  ASSERT_TRUE(checkout->releasedAtIso);
  // The digest is taken again after the close, so this also fails if the database file changes
  // once its digest has been recorded.
  EXPECT_EQ(checkout->databaseSha256, storage::store::sha256_file(f.database())->sha256);
  // Keys in the file's order, released ones last.
  EXPECT_LT(read_file(f.checkout_file()).find("openedAtIso"),
            read_file(f.checkout_file()).find("releasedAtIso"));

  const std::string after_first = read_file(f.checkout_file());
  ASSERT_TRUE(f.store->close_case("case-1")) << "closing twice succeeds";
  EXPECT_EQ(read_file(f.checkout_file()), after_first) << "and writes nothing";
}

TEST(CloseCase, LeavesOtherComputersCheckoutsAlone) {
  OpenFixture f;
  const std::string theirs = storage::store::to_json(Checkout{"computer-other", "Other Mac", "t",
                                                              std::nullopt, std::nullopt})
                                 .dump(2);
  f.open(/*read_only=*/true);
  // Written after open(), which leaves the checkout file alone in read-only mode. The comparison
  // below is of the whole text, so even a rewrite with equal values in another layout would fail.
  write_file(f.checkout_file(), theirs);
  ASSERT_TRUE(f.store->close_case("case-1"));
  EXPECT_EQ(read_file(f.checkout_file()), theirs);

  f.open();
  // The store still holds our opened time in memory, so the close must go by what the file says
  // now.
  write_file(f.checkout_file(), theirs);  // taken over while open here
  ASSERT_TRUE(f.store->close_case("case-1"));
  EXPECT_EQ(read_file(f.checkout_file()), theirs);
  EXPECT_TRUE(f.store->lock()->open_cases.empty());
}

TEST(CloseCase, DeletesTheCheckoutWhenTheDatabaseIsGone) {
  OpenFixture f;
  f.open();
  fs::remove(f.database());
  ASSERT_TRUE(f.store->close_case("case-1"));
  EXPECT_FALSE(fs::exists(f.checkout_file()));
}

TEST(CloseCase, AFailedReleaseIsReportedAndTheCaseIsClosedAnyway) {
  OpenFixture f;
  FailingFs seam;
  // A second store over the same settings and home, with the file system seam passed in. It
  // replaces f.store before open(), so the case is entered in the store that can be made to fail.
  auto store =
      CaseStore::create(f.mac.settings, f.mac.home, "Test Mac", f.mac.probe.probe(), &seam);
  ASSERT_TRUE(store);
  f.store = *store;
  f.our_id = f.store->lock()->app_config.computerId;
  f.open();
  // Armed only after open(), so the checkout is already on disk when the writes of the close begin
  // to fail.
  seam.fail(FsCall::write, ENOSPC);
  const auto result = f.store->close_case("case-1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The disk is full, so Tessivane could not release the case. Nothing already saved was "
            "changed.");
  EXPECT_TRUE(f.store->lock()->open_cases.empty());
  // The earlier checkout is still readable and unreleased, so the failed write did not damage it.
  EXPECT_FALSE(storage::store::read_checkout(f.checkout_file())->releasedAtIso);
}

TEST(CloseCase, CloseAllClosesEveryCase) {
  OpenFixture f;
  f.open();
  f.store->close_all();
  EXPECT_TRUE(f.store->lock()->open_cases.empty());
  EXPECT_TRUE(storage::store::read_checkout(f.checkout_file())->releasedAtIso);
}

TEST(Uploads, ReleaseStatusOutsideSyncedFoldersIsNullAndZero) {
  OpenFixture f;
  f.open();
  // The probe says "not uploaded", yet pending stays 0: without a sync service the answer does not
  // count.
  f.mac.probe.set(f.folder / "Originals" / "a.pdf", false);
  write_file(f.folder / "Originals" / "a.pdf", "x");
  const auto status = f.store->release_status("case-1");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"syncService":null,"pending":0})");
  EXPECT_EQ(f.store->release_status("case-9").error(), "That case is not open.");
  EXPECT_FALSE(f.store->any_upload_pending());
}

TEST(Uploads, CountsOnlyVisibleFilesTheServiceHasNotUploaded) {
  TempFolder root;
  OpenFixture f(root.path() / "Dropbox" / "Case");
  f.open();
  const fs::path data = f.folder / storage::layout::kCaseData;
  // Only an explicit false counts as waiting. Of the seven entries, true and nullopt drop two, the
  // hidden name one and the case data folder two, which leaves the expected 2.
  const std::pair<fs::path, std::optional<bool>> files[] = {
      {f.folder / "Originals" / "waiting.pdf", false},         // counts
      {f.folder / "Exports" / "deep" / "waiting.pdf", false},  // counts
      {f.folder / "Originals" / "done.pdf", true},
      {f.folder / "Originals" / "unknown.pdf", std::nullopt},
      {f.folder / "Originals" / ".hidden", false},
      {data / "Staging" / "x.part", false},
      {data / "checkout.json", false},
  };
  for (const auto& [path, answer] : files) {
    // open() has already written the real checkout, and overwriting it with "x" would spoil it.
    if (path.filename() != "checkout.json") write_file(path, "x");
    f.mac.probe.set(path, answer);
  }
  f.mac.probe.set(f.folder / "Exports" / "deep", false);  // folders are never probed
  const auto status = f.store->release_status("case-1");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["syncService"], "Dropbox");
  EXPECT_EQ((*status)["pending"], 2);
  EXPECT_TRUE(f.store->any_upload_pending());

  // A read-only case never makes a quit wait.
  f.store->lock()->open_cases.clear();
  // The probe still answers false for the same files, so only the read-only mode can turn the
  // answer to false.
  f.open(/*read_only=*/true);
  EXPECT_FALSE(f.store->any_upload_pending());
}

TEST(Uploads, NeverWaitsForABusyLockAndTreatsAFailedHolderAsUploading) {
  OpenFixture f;
  // The first promise tells the test that the lock is held, the second tells the holder to let go,
  // so the order is fixed without sleeping.
  std::promise<void> holding, release;
  std::thread holder([&] {
    auto locked = f.store->lock();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  // The holder waits for a promise set only after this line, so a question that waited for the
  // lock would hang here.
  EXPECT_TRUE(f.store->any_upload_pending());
  release.set_value();
  holder.join();
  EXPECT_FALSE(f.store->any_upload_pending());

  try {
    auto locked = f.store->lock();
    // The lock is given up by unwinding rather than by a normal scope end. The store remembers
    // that for one question: the next answer is true, the one after it false.
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(f.store->any_upload_pending()) << "the first question after a failed holder";
  EXPECT_FALSE(f.store->any_upload_pending());
  EXPECT_TRUE(f.store->app_state().is_object()) << "the store goes on after a failed holder";
}

}  // namespace
}  // namespace store_test
