/*
 * FIFOs, links to devices and oversized files standing where the store expects a plain case file:
 * every command answers at once, reads nothing endless, and treats such an entry as unreadable.
 * Each test runs under an alarm, so a read that would wait for ever ends the test program instead
 * of stalling the run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storage/store/checkout.h"
#include "storage/store/manifest.h"
#include "store_fixture.h"

namespace store_test {
namespace {

// Kills the test program when a call blocks past the deadline.
struct Deadline {
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
};

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

struct OpenCaseFixture : StartedStore {
  fs::path folder = create("case-1", "Case");
  Deadline deadline{20};

  fs::path data(std::string_view name) const {
    return folder / storage::layout::kCaseData / std::string(name);
  }
  void open() { StartedStore::open("case-1"); }
};

TEST(SpecialFiles, CaseFileReadsAndWritesNeverWaitOnAFifo) {
  OpenCaseFixture f;
  f.open();
  make_fifo(f.folder / "Originals" / "pipe.pdf");

  EXPECT_EQ(only_error(f.store->read_case_file("case-1", "Originals/pipe.pdf", std::nullopt)),
            "Tessivane could not read Originals/pipe.pdf: Invalid argument");

  // Keeping what stands at the path: the FIFO is not read, the bytes take the next free name.
  const auto row = f.store->write_case_file("case-1", "Originals/pipe.pdf", false, "bytes", "");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->path, "Originals/pipe (2).pdf");
  EXPECT_EQ(read_file(f.folder / "Originals" / "pipe (2).pdf"), "bytes");
}

TEST(SpecialFiles, ALinkedOriginalThatIsAFifoOrDeviceIsMissing) {
  OpenCaseFixture f;
  f.open();
  const fs::path pipe = f.tmp.path() / "Desktop" / "scan.pdf";
  make_fifo(pipe);
  const fs::path zero = f.tmp.path() / "Desktop" / "zero.pdf";
  fs::create_symlink("/dev/zero", zero);
  f.store->add_picked({pipe, zero});
  for (const auto& path : {pipe, zero}) {
    EXPECT_EQ(only_error(f.store->read_linked("case-1", path.string(), "")),
              "missing: " + path.string() + " (Invalid argument)");
  }
}

TEST(SpecialFiles, ACheckoutThatIsNoPlainSmallFileCountsAsNone) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"a FIFO", [](const fs::path& p) { make_fifo(p); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a link to another computer's checkout",
       [](const fs::path& p) {
         const fs::path real = p.parent_path() / "elsewhere.json";
         write_file(real, R"({"computerId":"computer-x","computerName":"X","openedAtIso":"t"})");
         fs::create_symlink(real, p);
       }},
      {"a held checkout padded past the limit",
       [](const fs::path& p) {
         write_file(p, R"({"computerId":"computer-x","computerName":"X","openedAtIso":"t"})" +
                           std::string(storage::store::kMaxCheckoutBytes, ' '));
       }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    OpenCaseFixture f;
    const fs::path checkout = storage::layout::checkout_path(f.folder);
    make(checkout);
    EXPECT_FALSE(storage::store::read_checkout(checkout));
    // No other computer holds the case, so it opens and our checkout replaces the entry.
    f.open();
    const auto ours = storage::store::read_checkout(checkout);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->computerName, "Test Mac");
  }
}

TEST(SpecialFiles, ACaseDatabaseThatIsNoPlainFileIsRefusedAtOnce) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"a FIFO", [](const fs::path& p) { make_fifo(p); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    OpenCaseFixture f;
    const fs::path database = f.data(storage::layout::kCaseDatabase);
    fs::remove(database);
    make(database);
    EXPECT_EQ(only_error(f.store->open_case("case-1", false)),
              "The case database could not be used: it is not a regular file");
    EXPECT_EQ(only_error(f.store->open_case_read_only("case-1")),
              "The case database could not be used: it is not a regular file");
    const auto state = f.store->app_state();
    EXPECT_TRUE(state["cases"][0]["storageMode"].is_null());
    EXPECT_FALSE(storage::store::sha256_file(database));
  }
}

TEST(SpecialFiles, ClosingHashesNoDatabaseSwappedForADevice) {
  OpenCaseFixture f;
  f.open();
  const fs::path database = f.data(storage::layout::kCaseDatabase);
  fs::rename(database, f.data("moved.sqlite"));
  fs::create_symlink("/dev/zero", database);
  ASSERT_TRUE(f.store->close_case("case-1"));
  // Without a digest the release cannot be proven, so the checkout goes rather than lie.
  EXPECT_FALSE(fs::exists(storage::layout::checkout_path(f.folder)));
}

TEST(SpecialFiles, APickedFileOverTheIntakeLimitIsRefusedUnreadAndOneAtItIsRead) {
  OpenCaseFixture f;
  constexpr std::uintmax_t limit = std::uintmax_t{100} * 1024 * 1024;
  const fs::path huge = f.tmp.path() / "Desktop" / "huge.pdf";
  const fs::path full = f.tmp.path() / "Desktop" / "full.pdf";
  const fs::path link = f.tmp.path() / "Desktop" / "link to huge.pdf";
  fs::create_directories(huge.parent_path());
  // Sparse files: their size is told without a byte written, so a read would be the only cost.
  write_file(huge, "");
  fs::resize_file(huge, 4 * 1024 * limit);
  write_file(full, "");
  fs::resize_file(full, limit);
  fs::create_symlink(huge, link);
  f.store->add_picked({huge, full, link});
  for (const auto& path : {huge, link}) {
    EXPECT_EQ(only_error(f.store->read_picked(path.string())),
              "That file is too large. Use a file under 100 MB, or split it into smaller files.");
  }
  const auto read = f.store->read_picked(full.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), limit);
}

}  // namespace
}  // namespace store_test
