/*
 * One HEIC conversion: the bytes checked, written into a fresh scratch folder (0700, a random
 * name), the helper run on them with nothing inherited, its JPEG read back and checked.
 *
 * The helper runs in a process group of its own, so a time-limit kill also ends anything it
 * started; it is always waited for, so no conversion leaves a process behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "heic/heic.h"
#include "storage/config/ids.h"

// posix_spawn takes the environment explicitly, so the helper gets this process's variables
// through this pointer.
extern char** environ;

namespace heic {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

tl::unexpected<std::string> failed() { return tl::unexpected(std::string(kConvertFailed)); }

// The scratch folder of one conversion, removed with its contents when it goes out of scope.
class Scratch {
 public:
  static std::optional<Scratch> create(const fs::path& root) {
    fs::path path = root / storage::config::new_id("tessivane-heic");
    // mkdir fails if the name already exists, and no Scratch is made then, so the destructor only
    // removes a folder this call created.
    if (::mkdir(path.c_str(), 0700) != 0) return std::nullopt;
    return Scratch(std::move(path));
  }
  // Emptying the source path matters: the moved-from object is still destroyed, and with its path
  // intact it would delete the folder the new owner is using.
  Scratch(Scratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Owns one descriptor. close() stores -1 before closing, so the destructor cannot close the same
// number again after another thread has been given it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and tells whether the close itself went well (a late write error shows here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// O_EXCL makes this fail if anything already has the name. One write may take only part of the
// bytes, so the loop continues from `done`; a return of 0 counts as failure, since retrying it
// could loop forever.
bool write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd.close();
}

std::optional<Bytes> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // The check is made on the open descriptor, so it describes the very file that is read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Bytes out;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.insert(out.end(), block, block + n);
  }
}

// Checks only the start-of-image and end-of-image markers, which catches an empty or cut-off file
// but not damage in between. The size test comes first to keep the indexes in range; the shortest
// input that passes is the four bytes FF D8 FF D9.
bool looks_like_jpeg(const Bytes& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
         bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
}

// The helper's process, started with its standard streams on /dev/null, every other descriptor
// closed and the default signal dispositions, in a new process group.
std::optional<pid_t> start_helper(const fs::path& helper, const fs::path& input,
                                  const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // The file actions run in the child in this order: descriptor 1 must be open before it is
  // duplicated onto 2, and closing starts at 3 to keep those streams. Blocked and ignored signals
  // would otherwise survive the exec, hence the empty mask and the defaults. Process group 0 means
  // a group numbered like the child's own pid, which is what lets kill(-pid) reach it.
  bool ready =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all_signals) == 0;

  const std::string quality = std::to_string(kJpegQuality);
  std::string program = helper.string();
  std::string in = input.string();
  std::string out = output.string();
  std::string quality_switch = "--quality";
  char* argv[] = {program.data(),
                  quality_switch.data(),
                  const_cast<char*>(quality.c_str()),
                  in.data(),
                  out.data(),
                  nullptr};
  pid_t pid = -1;
  // The strings behind argv live until the function returns, so they outlast this call. Both spawn
  // objects are destroyed below whether or not it succeeds.
  if (ready) ready = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return std::nullopt;
  return pid;
}

// The negative pid signals the whole group, the second call the helper itself. The blocking wait
// then collects its exit status so no zombie remains; an error other than EINTR, such as no child
// to wait for, ends the loop.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

enum class Ended { Success, Failure, TimedOut };

// Polls rather than blocks, so the deadline can be checked between looks. The exit is tested
// before the deadline, so a helper that finished during the last sleep still counts as finished.
// With the defaults, a sleep begun at 11,990 ms is checked again at about 12,010 ms, so the limit
// can be overrun by roughly one poll.
Ended wait_for(pid_t pid, const ConvertOptions& options) {
  const auto deadline = Clock::now() + options.time_limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Whatever the helper left running in its group goes with it.
      ::kill(-pid, SIGKILL);
      // Death by a signal and each nonzero exit status, including the helper's 3 for a photo over
      // the limits, become the same Failure.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::Success : Ended::Failure;
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      kill_and_reap(pid);
      return Ended::Failure;
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(pid);
      return Ended::TimedOut;
    }
    std::this_thread::sleep_for(options.poll);
  }
}

}  // namespace

ConvertOptions default_options() {
  ConvertOptions options;
  std::error_code error;
  // Resolves the program's own location, so the helper is found whatever the working directory is;
  // only if the link cannot be read does the path fall back to the current folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  options.helper = (error ? fs::path(".") : self.parent_path()) / "tessivane-heic";
  options.temp_root = fs::temp_directory_path(error);
  if (error) options.temp_root = "/tmp";
  return options;
}

bool acceptable_input(std::span<const std::uint8_t> bytes) {
  // The length test must come first: it guarantees that the four bytes compared at offset 4 exist.
  if (bytes.size() < kMinInputBytes || bytes.size() > kMaxInputBytes) return false;
  return std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

tl::expected<Bytes, std::string> convert(std::span<const std::uint8_t> bytes,
                                         const ConvertOptions& options) {
  if (!acceptable_input(bytes)) return failed();
  // Declared before the helper starts, so every return below removes the folder. By then wait_for
  // has killed or collected the helper.
  auto scratch = Scratch::create(options.temp_root);
  if (!scratch) return failed();
  const fs::path input = scratch->path() / "photo.heic";
  const fs::path output = scratch->path() / "photo.jpg";
  if (!write_new_file(input, bytes)) return failed();

  const auto pid = start_helper(options.helper, input, output);
  if (!pid) return failed();
  switch (wait_for(*pid, options)) {
    case Ended::TimedOut:
      return tl::unexpected(std::string(kTookTooLong));
    case Ended::Failure:
      return failed();
    case Ended::Success:
      break;
  }
  // Exit status 0 alone is not enough: the output must also exist and carry the JPEG markers.
  auto jpeg = read_file(output);
  if (!jpeg || !looks_like_jpeg(*jpeg)) return failed();
  return std::move(*jpeg);
}

tl::expected<Bytes, std::string> convert_heic_command(const desktop::CommandRequest& request,
                                                      const ConvertOptions& options) {
  if (!request.raw_body) return failed();
  // An exception, such as a failed allocation, unwinds through convert and removes the scratch
  // folder before it becomes the ordinary sentence here.
  try {
    return convert(request.body, options);
  } catch (...) {
    return failed();
  }
}

}  // namespace heic
