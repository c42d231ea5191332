/*
** Reaching into a case folder without following links.
**
** A path check followed by an ordinary open leaves a gap: a folder on the way can be swapped for a
** symbolic link in between, and the write lands outside the case. Here the way down is opened one
** component at a time with O_NOFOLLOW | O_DIRECTORY, and the last step (open, rename, delete) is
** made relative to the handle of the folder that holds the entry, again without following links.
** So whatever stands on the way at the moment of use is checked at that moment.
**
** The case folder itself is opened normally (it may be reached through a link the user made);
** below it, a link anywhere, the last component included, fails with ELOOP
** (std::errc::too_many_symbolic_link_levels), which nothing else here produces. Relies on POSIX
** *at() calls and, for renames that must not replace, Linux renameat2.
*/
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace storage::layout {

// Owns one file descriptor; closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// An entry inside a case folder: the open folder that holds it and its name in that folder.
struct Beneath {
  UniqueFd folder;
  std::string name;
};

// Whether open_beneath makes missing folders on the way (mode 0777 before the umask).
enum class Parents { must_exist, create };

// What lstat would say of an entry, without following it.
enum class EntryKind { none, file, folder, link, other };

// Opens the folder holding `relative` (a path as case_relative returns it: plain components, at
// least one) below `case_folder`, refusing links on the way. `relative`'s last component is not
// opened; it becomes the name of the result.
tl::expected<Beneath, std::error_code> open_beneath(const std::filesystem::path& case_folder,
                                                    const std::filesystem::path& relative,
                                                    Parents parents = Parents::must_exist);

// True when the error means a symbolic link stood on the way.
bool is_link_error(const std::error_code& error);

// The sentence for a failure met below the case folder: the link refusal for a link, otherwise
// io_message(action, error). `relative` is the cleaned relative path.
std::string beneath_message(std::string_view action, const std::filesystem::path& relative,
                            const std::error_code& error);

// The kind of the entry (none when it does not exist).
tl::expected<EntryKind, std::error_code> entry_kind(const Beneath& at);

// openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, mode). A link in the entry's place fails.
tl::expected<UniqueFd, std::error_code> open_file(const Beneath& at, int flags, mode_t mode = 0666);

// The whole content of the file (a link, a folder or anything but a regular file fails).
tl::expected<std::string, std::error_code> read_file(const Beneath& at);

// Writes every byte to an open descriptor, and flushes it to disk with sync_fd.
tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes);
tl::expected<void, std::error_code> sync_fd(int fd);

// Flushes the folder that holds the entry (after a create, rename or delete in it).
tl::expected<void, std::error_code> sync_folder(const Beneath& at);

// Makes the entry as a folder; an existing folder is fine, a link or file in its place fails.
tl::expected<void, std::error_code> make_folder(const Beneath& at, mode_t mode = 0777);

// Renames one entry onto another (possibly in another folder). With Replace::no, an entry already
// at `to` fails with EEXIST (renameat2 RENAME_NOREPLACE) rather than being overwritten. A link at
// `from` is refused, since renaming it would move a link into place.
enum class Replace { no, yes };
tl::expected<void, std::error_code> rename_beneath(const Beneath& from, const Beneath& to,
                                                   Replace replace);

// Deletes the entry: a file (or a link, which removes only the link), or an empty folder.
tl::expected<void, std::error_code> remove_entry(const Beneath& at);

// Deletes the entry and, when it is a folder, everything inside it. Each folder is entered through
// a handle opened without following links, so a folder swapped for a link meanwhile is never
// entered: only the link itself goes. Stops at the first failure.
tl::expected<void, std::error_code> remove_tree(const Beneath& at);

}  // namespace storage::layout
