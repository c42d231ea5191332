/*
** "READ ME FIRST.txt", the earlier "Read me.txt", and keeping the first current.
**
** Both texts are constants of the program and compared byte for byte. The read-me is written under
** a temporary name, flushed and renamed over the old one: a rename replaces whatever stands at the
** name (a link included) without writing through it, and a crash leaves the old text or the new,
** never half of one.
*/
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "storage/layout/beneath.h"
#include "storage/layout/internal.h"
#include "storage/layout/layout.h"

namespace storage::layout {

const std::string_view kReadmeText =
    "This folder is one case in Calvenmark Tessivane.\n"
    "\n"
    "WHAT EACH FOLDER IS FOR\n"
    "\n"
    "Originals\n"
    "Exact copies of the files you brought into the case. Tessivane never changes them.\n"
    "\n"
    "Exports\n"
    "What Tessivane made from your files, each saved as its own PDF:\n"
    "Stamped records: your files with their oskavels.\n"
    "Packets and Productions: Bates-numbered sets.\n"
    "Hearing sets: labeled exhibits.\n"
    "\n"
    "Case data (managed by Tessivane)\n"
    "Tessivane's own working files: the case database, printable copies of your files, and page "
    "pictures. Tessivane keeps this folder in order, so leave it as it is.\n"
    "\n"
    "WHERE YOUR DOWNLOADS ARE\n"
    "\n"
    "A file you download from Tessivane goes where you choose in the Save window, usually "
    "Downloads. Tessivane tells you where it saved it, with a Show in Finder button.\n"
    "\n"
    "A SAFE COPY OF THE WHOLE CASE\n"
    "\n"
    "In Tessivane, open Cases and click Back up the open case. Copying this folder while Tessivane "
    "has the case open can catch it halfway through a save.\n";

const std::string_view kLegacyReadmeText =
    "This folder is one case in Calvenmark Tessivane.\n"
    "\n"
    "Originals: exact copies of the files you brought into the case. Tessivane never changes "
    "them.\n"
    "Exports: stamped records and finished packets, each saved as its own file.\n"
    "Case data (managed by Tessivane): the case database and the printable copies Tessivane made. "
    "Do not edit or move anything in it.\n"
    "\n"
    "To keep a safe copy of the whole case, open the Cases page in Tessivane and choose Back up "
    "the "
    "open case. Copying this folder while Tessivane has the case open can catch it halfway through "
    "a save.\n";

namespace {

Beneath sibling(const Beneath& at, std::string name) {
  return Beneath{UniqueFd(dup(at.folder.get())), std::move(name)};
}

// Writes the read-me text at `at` through a temporary sibling.
tl::expected<void, std::error_code> write_readme(const Beneath& at) {
  // Unique per call, so two threads refreshing one case never share a temporary file.
  static std::atomic<unsigned> counter{0};
  const Beneath temporary = sibling(
      at, "READ ME FIRST.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  if (!temporary.folder) return tl::unexpected(std::error_code(errno, std::generic_category()));
  // A leftover of an interrupted write (or a link planted there) is removed, never followed.
  unlinkat(temporary.folder.get(), temporary.name.c_str(), 0);

  auto file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!file) return tl::unexpected(file.error());
  auto done = write_all(file->get(), kReadmeText).and_then([&] { return sync_fd(file->get()); });
  if (done) done = rename_beneath(temporary, at, Replace::yes);
  if (!done) {
    unlinkat(temporary.folder.get(), temporary.name.c_str(), 0);
    return done;
  }
  sync_folder(at);  // The text is already whole on disk; a failed folder flush loses nothing.
  return {};
}

std::error_code as_error(const tl::expected<void, std::error_code>& result) {
  return result ? std::error_code() : result.error();
}

}  // namespace

std::error_code internal::write_readme_into(const std::filesystem::path& case_folder) {
  auto at = open_beneath(case_folder, std::string(kReadme));
  if (!at) return at.error();
  return as_error(write_readme(*at));
}

void refresh_readme(const std::filesystem::path& case_folder, std::error_code& error) {
  error.clear();
  auto readme = open_beneath(case_folder, std::string(kReadme));
  if (!readme) {
    error = readme.error();
    return;
  }
  const auto current = read_file(*readme);
  if (!current || *current != kReadmeText) {
    error = as_error(write_readme(*readme));
    if (error) return;
  }

  const Beneath legacy = sibling(*readme, std::string(kLegacyReadme));
  const auto earlier = read_file(legacy);
  if (!earlier || *earlier != kLegacyReadmeText) return;  // Missing, or edited by the user.
  error = as_error(remove_entry(legacy));
}

tl::expected<void, std::string> refresh_readme(const std::filesystem::path& case_folder) {
  std::error_code error;
  refresh_readme(case_folder, error);
  if (error) return tl::unexpected(error.message());
  return {};
}

}  // namespace storage::layout
