/*
 * Reading and writing the files of an open case. Only the guards run under the store's lock; the
 * bytes move after it is released, so a large file never holds up other commands.
 *
 * A write lands in Staging first under a fresh name, is flushed to disk, and is then renamed onto
 * its target inside the case: readers see the old file or the whole new one, never a part. The
 * rename never replaces a file that appeared meanwhile, except where replacing is the point (page
 * pictures in Thumbnails, export files in Staging); everywhere else an existing file is kept and
 * the new bytes take the next free name.
 *
 * A running write is counted in the store, so that an open of its case waits for it rather than
 * empty Staging under it; a replace waits, under the lock, while a backup still has to copy the
 * file it would replace.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "storage/config/ids.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
using layout::Beneath;

constexpr int kNamingAttempts = 16;

// The largest file brought into a case, as the page's intake limits have it (100 MiB).
constexpr std::size_t kMaxPickedFileBytes = std::size_t{100} * 1024 * 1024;
constexpr const char* kPickedFileTooLarge =
    "That file is too large. Use a file under 100 MB, or split it into smaller files.";

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

std::string changed(std::string_view path) { return "changed: " + std::string(path); }

// Replacing is allowed only below these folders of the case data folder.
bool may_replace(const fs::path& relative) {
  auto it = relative.begin();
  if (it == relative.end() || it->string() != layout::kCaseData) return false;
  if (++it == relative.end()) return false;
  return it->string() == layout::kThumbnails || it->string() == layout::kStaging;
}

constexpr std::size_t kChunk = 1 << 20;

struct Streamed {
  std::string sha256;
  std::uint64_t size = 0;
};

// Every piece of `bytes` to the file, hashed on the way; the last piece is written with the flush
// to disk, so a body that arrives in one piece makes one write and one flush.
Result<Streamed> stream_to_file(const CaseStore::ByteReader& bytes, int fd, FileSystem& fs) {
  Sha256 digest;
  Streamed out;
  std::vector<char> pending(kChunk), next(kChunk);
  std::size_t pending_size = 0;
  auto fill = [&](std::vector<char>& into) -> Result<std::size_t> {
    std::size_t got = 0;
    while (got < into.size()) {
      auto n = bytes(into.data() + got, into.size() - got);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      got += *n;
    }
    return got;
  };
  auto first = fill(pending);
  if (!first) return fail(std::move(first.error()));
  pending_size = *first;
  for (;;) {
    digest.update(pending.data(), pending_size);
    out.size += pending_size;
    if (pending_size < pending.size()) break;  // the source ran dry inside this piece
    auto more = fill(next);
    if (!more) return fail(std::move(more.error()));
    if (*more == 0) break;
    for (std::size_t done = 0; done < pending_size;) {
      const ssize_t put = fs.write(fd, pending.data() + done, pending_size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        return fail(
            layout::io_message("save a file", std::error_code(errno, std::generic_category())));
      }
      done += static_cast<std::size_t>(put);
    }
    std::swap(pending, next);
    pending_size = *more;
  }
  if (auto put = fs.write_and_sync(fd, std::string_view(pending.data(), pending_size)); !put) {
    return fail(layout::io_message("save a file", put.error()));
  }
  out.sha256 = digest.finish();
  return out;
}

// Whether the file already at `at` holds exactly these bytes (only a file of the same size is
// read).
bool same_bytes_at(FileSystem& fs, const Beneath& at, const std::string& sha256,
                   std::int64_t size) {
  struct stat st {};
  if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size != size) return false;
  auto existing = fs.read_beneath(at);
  return existing && sha256_hex(*existing) == sha256;
}

struct LinkedDocument {
  std::string id;
  std::string location;
  std::optional<std::string> sha256;
};

Result<std::vector<LinkedDocument>> linked_documents(case_db::CaseDb& db) {
  auto stmt = db.conn().prepare(
      "SELECT id, location, sha256 FROM documents WHERE storage = 'linked' AND location IS NOT "
      "NULL ORDER BY id");
  if (!stmt) return fail(stmt.error());
  std::vector<LinkedDocument> documents;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return documents;
    documents.push_back({stmt->text(0), stmt->text(1), stmt->optional_text(2)});
  }
}

}  // namespace

Result<case_db::FileRow> CaseStore::write_case_file(std::string_view case_id, std::string_view path,
                                                    bool replace, std::string_view bytes,
                                                    std::string_view expected_sha256) {
  return write_case_file(
      case_id, path, replace,
      [&bytes](char* into, std::size_t room) -> Result<std::size_t> {
        const std::size_t n = std::min(room, bytes.size());
        std::copy_n(bytes.data(), n, into);
        bytes.remove_prefix(n);
        return n;
      },
      expected_sha256);
}

Result<case_db::FileRow> CaseStore::write_case_file(std::string_view case_id, std::string_view path,
                                                    bool replace, const ByteReader& bytes,
                                                    std::string_view expected_sha256) {
  fs::path case_dir;
  {
    auto locked = lock();
    // An open of this case waiting for the writes that run goes first.
    wait_for_opens(locked, case_id);
    auto open = writable(*locked, case_id);
    if (!open) return fail(open.error());
    case_dir = (*open)->case_dir;
    begin_write(*locked, case_id);
  }
  // Until this write ends, an open of the case waits for it rather than empty Staging under it.
  struct Running {
    CaseStore* store;
    std::string_view case_id;
    ~Running() { store->end_write(case_id); }
  } running{this, case_id};

  auto relative = layout::case_relative(path);
  if (!relative) return fail(relative.error());
  if (auto direct = layout::no_links_inside(case_dir, *relative); !direct) {
    return fail(direct.error());
  }

  // The folders made on the way are flushed in their parents, or a crash could lose the entry of
  // a folder whose file a later save records.
  const auto made = missing_folders(case_dir, relative->parent_path());
  auto target = fs_->open_beneath(case_dir, *relative, layout::Parents::create);
  if (!target)
    return fail(layout::beneath_message("make a case folder", *relative, target.error()));
  for (const auto& folder : made) {
    if (auto synced = sync_path(*fs_, folder.parent_path()); !synced) {
      return fail(layout::io_message("make a case folder", synced.error()));
    }
  }
  if (target->name.empty()) return fail("Bad case path.");

  const bool replacing = replace && may_replace(*relative);
  const fs::path folder = (case_dir / *relative).parent_path();

  const fs::path staging_relative =
      fs::path(layout::kCaseData) / layout::kStaging / (config::new_id("write") + ".part");
  auto temporary = fs_->open_beneath(case_dir, staging_relative, layout::Parents::create);
  if (!temporary) {
    return fail(layout::beneath_message("prepare a save", staging_relative, temporary.error()));
  }
  // The bytes go to the temporary file as they arrive, hashed on the way. Whatever stops the write
  // takes the temporary file with it: on a full disk the part written would otherwise keep the
  // disk full until the next open, which then could not write its checkout.
  struct Discard {
    FileSystem* fs;
    const layout::Beneath* at;
    ~Discard() {
      if (at) (void)fs->remove_beneath(*at);
    }
  } discard{fs_, nullptr};
  std::string sha256;
  std::int64_t size = 0;
  {
    auto file = fs_->create_file(*temporary);
    if (!file) return fail(layout::io_message("save a file", file.error()));
    discard.at = &*temporary;
    auto streamed = stream_to_file(bytes, file->get(), *fs_);
    if (!streamed) return fail(std::move(streamed.error()));
    sha256 = std::move(streamed->sha256);
    size = static_cast<std::int64_t>(streamed->size);
  }
  if (!expected_sha256.empty() && expected_sha256 != sha256) {
    return fail("A file changed on its way to the case folder. Nothing was saved; try again.");
  }
  if (!replacing) {
    if (same_bytes_at(*fs_, *target, sha256, size)) {
      return case_db::FileRow{relative_to(fs::path(), *relative),
                              case_db::file_role(relative_to(fs::path(), *relative)), sha256, size};
    }
  }

  // Keep: the path itself when free, else the next free name; a name taken between choosing and
  // renaming is never replaced, the choice is made again.
  fs::path placed;
  for (int attempt = 0; attempt < kNamingAttempts && placed.empty(); ++attempt) {
    const fs::path chosen =
        replacing ? case_dir / *relative : layout::unique_child(folder, target->name);
    // A free name is a sibling of the path, so it is reached through the same folder handle.
    Beneath at{layout::UniqueFd(::dup(target->folder.get())), chosen.filename().string()};
    auto renamed = [&] {
      if (!replacing) return fs_->rename_beneath(*temporary, at, layout::Replace::no);
      // A file a running backup still copies is not replaced before the backup ends.
      auto locked = lock();
      locked.wait_until(
          [&](Inner& inner) { return !copying(inner, case_id, relative->generic_string()); });
      return fs_->rename_beneath(*temporary, at, layout::Replace::yes);
    }();
    if (renamed) {
      placed = chosen;
      discard.at = nullptr;
      if (auto synced = sync_path(*fs_, folder); !synced) {
        return fail(layout::io_message("save a file", synced.error()));
      }
    } else if (replacing || renamed.error() != std::errc::file_exists) {
      return fail(layout::beneath_message("save a file", *relative, renamed.error()));
    }
  }
  if (placed.empty()) {
    return fail(layout::io_message("save a file", std::make_error_code(std::errc::file_exists)));
  }
  const std::string placed_text = relative_to(case_dir, placed);
  return case_db::FileRow{placed_text, case_db::file_role(placed_text), sha256, size};
}

Result<std::string> CaseStore::read_case_file(std::string_view case_id, std::string_view path,
                                              const std::optional<std::string>& sha256) {
  fs::path case_dir;
  {
    auto locked = lock();
    auto dir = open_dir(*locked, case_id);
    if (!dir) return fail(dir.error());
    case_dir = std::move(*dir);
  }
  auto checked = layout::case_path(case_dir, path);
  if (!checked) return fail(checked.error());
  const fs::path relative = *layout::case_relative(path);
  const std::string action = "read " + std::string(path);
  auto at = fs_->open_beneath(case_dir, relative, layout::Parents::must_exist);
  if (!at) return fail(layout::beneath_message(action, relative, at.error()));
  auto bytes = fs_->read_beneath(*at);
  if (!bytes) return fail(layout::beneath_message(action, relative, bytes.error()));
  if (sha256 && !sha256->empty() && sha256_hex(*bytes) != *sha256) return fail(changed(path));
  return std::move(*bytes);
}

Result<std::string> CaseStore::read_linked(std::string_view case_id, std::string_view path,
                                           std::string_view sha256) {
  constexpr std::string_view kNotLinked = "Refused to read a file the case does not link to.";
  const std::string path_text(path);
  std::optional<std::vector<std::string>> accepted;  // none: picked by the user, no check
  {
    auto locked = lock();
    const auto it = locked->open_cases.find(std::string(case_id));
    if (it == locked->open_cases.end()) return fail(std::string(kNotOpen));
    // A path with a NUL byte would be cut short by the system; it names nothing the case links to.
    if (path_text.find('\0') != std::string::npos) return fail(std::string(kNotLinked));
    if (!is_allowed(AllowList::picked_files, path_text)) {
      auto documents = linked_documents(it->second.db);
      if (!documents) return fail(documents.error());
      bool named = false;
      accepted.emplace();
      for (const auto& document : *documents) {
        if (!same_path(document.location, path_text)) continue;
        named = true;
        if (document.sha256) accepted->push_back(*document.sha256);
      }
      if (!named) return fail(std::string(kNotLinked));
    }
  }
  if (accepted && accepted->empty()) return fail(changed(path));

  auto bytes = fs_->read_whole(path_text);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return fail("missing: " + path_text);
    return fail("missing: " + path_text + " (" + bytes.error().message() + ")");
  }
  const std::string digest = sha256_hex(*bytes);
  if (!sha256.empty() && digest != sha256) return fail(changed(path));
  if (accepted && std::find(accepted->begin(), accepted->end(), digest) == accepted->end()) {
    return fail(changed(path));
  }
  return std::move(*bytes);
}

Result<std::string> CaseStore::read_picked(std::string_view path) {
  const std::string path_text(path);
  if (path_text.find('\0') != std::string::npos ||
      !is_allowed(AllowList::picked_files, path_text)) {
    return fail("Refused to read a file that was not chosen in Tessivane.");
  }
  // The page holds what it reads in memory: a file past the intake limit is refused unread.
  auto bytes = fs_->read_bounded(path_text, kMaxPickedFileBytes);
  if (!bytes && bytes.error() == std::errc::file_too_large) return fail(kPickedFileTooLarge);
  if (!bytes) return fail(layout::io_message("read that file", bytes.error()));
  return std::move(*bytes);
}

}  // namespace storage::store
