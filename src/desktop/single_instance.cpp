// The lock is a flock on "instance.lock": the kernel lets it go when the process ends however it
// ends, so a crash never locks the user out. The socket "instance.sock" is reached through the
// folder's descriptor (/proc/self/fd/N/...), so a long folder path still fits a socket address.

#include "desktop/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kShow[] = "show\n";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool socket_address(int folder_fd, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

enum class HandOver { answered, nobody_listens, no_answer };

// Asks the running copy to come forward once.
HandOver hand_over(int folder_fd) {
  sockaddr_un address{};
  if (!socket_address(folder_fd, address)) return HandOver::no_answer;
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return HandOver::no_answer;
  set_timeout(sock.get(), SO_RCVTIMEO, std::chrono::seconds(5));
  set_timeout(sock.get(), SO_SNDTIMEO, std::chrono::seconds(5));
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return HandOver::nobody_listens;
  }
  char reply[8];
  if (::send(sock.get(), kShow, sizeof kShow - 1, MSG_NOSIGNAL) != sizeof kShow - 1 ||
      ::recv(sock.get(), reply, sizeof reply, 0) <= 0) {
    return HandOver::no_answer;
  }
  return HandOver::answered;
}

}  // namespace

struct SingleInstance::Impl {
  Fd lock;
  Fd folder;
  Fd listener;
  std::function<void()> activate;
  GSource* source = nullptr;

  ~Impl() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (listener.get() >= 0) ::unlinkat(folder.get(), kSocketName, 0);
  }

  void answer_one() {
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) return;
    // Only this user's own processes reach the folder's socket; a peer of another user is ignored.
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        cred.uid != ::getuid()) {
      return;
    }
    set_timeout(peer.get(), SO_RCVTIMEO, std::chrono::seconds(1));
    char message[16];
    const ssize_t got = ::recv(peer.get(), message, sizeof message, 0);
    if (got <= 0 || std::string_view(message, static_cast<std::size_t>(got)) != kShow) return;
    if (activate) activate();
    ::send(peer.get(), "ok\n", 3, MSG_NOSIGNAL);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() = default;

tl::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const fs::path& folder) {
  auto impl = std::make_unique<Impl>();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  impl->folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (impl->folder.get() < 0) {
    // Nothing to hold: start-up goes on and reports the folder itself.
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
  impl->lock =
      Fd(::openat(impl->folder.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (impl->lock.get() < 0)
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  // A running copy that does not answer may be starting (not listening yet) or ending (listening
  // no more): ask again, and take the lock once it has gone, for a few seconds.
  for (int attempt = 0;; ++attempt) {
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    const HandOver asked = hand_over(impl->folder.get());
    if (asked == HandOver::answered) return std::unique_ptr<SingleInstance>();
    if (asked == HandOver::no_answer || attempt >= 100) {
      return tl::make_unexpected(
          std::string("Calvenmark Tessivane is already running, but it did not answer. Quit it "
                      "and open Tessivane again."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // This process holds the lock, so a socket left by an ended one is stale.
  ::unlinkat(impl->folder.get(), kSocketName, 0);
  sockaddr_un address{};
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() >= 0 && socket_address(impl->folder.get(), address) &&
      ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(sock.get(), 8) == 0) {
    impl->listener = std::move(sock);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

void SingleInstance::stop_listening() {
  if (impl_->source) {
    g_source_destroy(impl_->source);
    g_source_unref(impl_->source);
    impl_->source = nullptr;
  }
  if (impl_->listener.get() >= 0) {
    ::unlinkat(impl_->folder.get(), kSocketName, 0);
    impl_->listener = Fd();
  }
}

void SingleInstance::listen(std::function<void()> activate) {
  impl_->activate = std::move(activate);
  if (impl_->listener.get() < 0 || impl_->source) return;
  impl_->source = g_unix_fd_source_new(impl_->listener.get(), G_IO_IN);
  g_source_set_callback(impl_->source,
                        G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                          static_cast<Impl*>(data)->answer_one();
                          return G_SOURCE_CONTINUE;
                        }),
                        impl_.get(), nullptr);
  g_source_attach(impl_->source, g_main_context_get_thread_default());
}

}  // namespace desktop
