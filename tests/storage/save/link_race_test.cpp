/*
 * Deletes inside a case while a folder on the way is swapped for a link to a folder outside, over
 * and over, by another thread: whatever the timing, nothing outside the case is ever deleted.
 */
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/housekeeping.h"
#include "storage/store/removed.h"

namespace save_test {
namespace {

// Exchanges two entries (a folder of the case and a link to the outside) until stopped.
class Swapper {
 public:
  Swapper(const fs::path& entry, const fs::path& spare)
      : thread_([this, entry, spare] {
          while (!stop_) {
            ::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void remove_whatever(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
  } else {
    fs::remove_all(path, ec);
  }
}

struct Race {
  const char* what;
  std::string swapped;  // the case folder that is swapped for a link, relative to the case
  std::string file;     // the file inside it (and, under the same name, outside)
  std::function<void(SaveCase&)> act;
};

TEST(LinkRace, NothingOutsideTheCaseIsDeletedWhileAFolderIsSwappedForALink) {
  const std::vector<Race> races = {
      {"emptying Staging at open", kStaging, "part.pdf",
       [](SaveCase& c) { storage::store::clean_staging(c.folder, c.seam); }},
      {"deleting a removed file", kRemoved, "a.pdf",
       [](SaveCase& c) { (void)storage::store::delete_removed(*c.store, c.id, "a.pdf"); }},
      {"a save's removal", "Exports/Packets", "old.pdf",
       [](SaveCase& c) {
         storage::store::carry_out_removals(
             c.seam, c.folder, c.db(), {{"Exports/Packets/old.pdf", false}}, {}, project("proj-1"));
       }},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.what);
    SaveCase c;
    const fs::path outside = c.tmp.path() / "outside";
    const fs::path spare = c.tmp.path() / "spare";
    const fs::path swapped = c.at(race.swapped);
    for (int attempt = 0; attempt < 100; ++attempt) {
      remove_whatever(swapped);
      remove_whatever(spare);
      write_file(swapped / race.file, "inside");
      write_file(swapped / "deep" / race.file, "inside");
      write_file(outside / race.file, "outside");
      write_file(outside / "deep" / race.file, "outside");
      fs::create_directory_symlink(outside, spare);
      {
        Swapper swapper(swapped, spare);
        race.act(c);
      }
      if (read_file(outside / race.file) != "outside" ||
          read_file(outside / "deep" / race.file) != "outside") {
        ADD_FAILURE() << "a file outside the case was deleted, attempt " << attempt;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace save_test
