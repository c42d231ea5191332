/*
 * Finds a newer release in the update feed and replaces the program file with it. prepare checks
 * the configuration and parses the key, so the Updater it returns has a usable key, version and
 * feed address. check turns the feed into an optional Release; install takes one and streams its
 * archive into a temporary file and a digest at the same time. The rename over the program comes
 * after the signature check, so a failure before it leaves the old program untouched.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace updates {
namespace {

struct Version {
  int parts[3] = {0, 0, 0};
  std::string pre;
};

std::optional<Version> parse_version(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  // The build suffix goes first, so a dash inside it is not taken for the start of a pre-release.
  if (const auto plus = text.find('+'); plus != std::string::npos) text.resize(plus);
  Version v;
  if (const auto dash = text.find('-'); dash != std::string::npos) {
    v.pre = text.substr(dash + 1);
    if (v.pre.empty()) return std::nullopt;
    text.resize(dash);
  }
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, v.parts[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

// A new file beside the program, its name unique to this install (mkostemp creates it exclusively),
// written, flushed and renamed through the one path it was made at. No other install can open or
// replace it, so what is renamed into place is exactly what this install wrote and verified. It is
// removed unless it was renamed into place.
class TemporarySibling {
 public:
  explicit TemporarySibling(const std::filesystem::path& prefix) {
    std::string pattern = prefix.string() + "XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    // path_ stays empty when creation failed, so the destructor removes nothing that this object
    // did not create. mkostemp has by now replaced the six X with the real name.
    if (fd_ >= 0) path_ = std::move(pattern);
  }
  ~TemporarySibling() {
    close();
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }
  TemporarySibling(const TemporarySibling&) = delete;
  TemporarySibling& operator=(const TemporarySibling&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    // Cleared even when close fails, so the destructor does not close the same number again after
    // it may have been reused.
    fd_ = -1;
    return ok;
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// write may take only part of the data, so the loop moves on by what was accepted: of 8192 bytes
// with 4096 taken, the next call offers the remaining 4096. A signal that interrupts the call
// leads to a retry.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Compares whole words separated by whitespace, so a comment with "version:1.2.30" does not name
// 1.2.3. The version text must match exactly, including a leading v if the feed writes one.
bool comment_names_version(const std::string& comment, const std::string& version) {
  const std::string wanted = "version:" + version;
  std::size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && std::isspace(static_cast<unsigned char>(comment[at]))) ++at;
    std::size_t end = at;
    while (end < comment.size() && !std::isspace(static_cast<unsigned char>(comment[end]))) ++end;
    if (comment.compare(at, end - at, wanted) == 0 && end - at == wanted.size()) return true;
    at = end;
  }
  return false;
}

// Notes are optional: a missing or non-text value gives none and does not spoil the feed.
std::optional<std::string> notes_of(const nlohmann::json& feed) {
  const auto it = feed.find("notes");
  if (it == feed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // The first differing part decides, compared as numbers: 1.10.0 is newer than 1.9.3 because 10
    // is greater than 9.
    if (x->parts[i] != y->parts[i]) return x->parts[i] < y->parts[i] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (x->pre == y->pre) return 0;
  // The equal case is already gone, so an empty pre here means that the other side is a
  // pre-release: 1.4.0 against 1.4.0-rc.1 gives 1.
  if (x->pre.empty()) return 1;
  if (y->pre.empty()) return -1;
  return x->pre < y->pre ? -1 : 1;
}

// A pid of 0 means the calling process. When the link cannot be read the result is an empty path,
// not an error.
std::filesystem::path running_program(int pid) {
  const std::string link =
      pid ? "/proc/" + std::to_string(pid) + "/exe" : std::string("/proc/self/exe");
  std::error_code ec;
  auto path = std::filesystem::read_symlink(link, ec).string();
  // After a rename over it the link names the old, unlinked file.
  constexpr std::string_view kDeleted = " (deleted)";
  // Yields the path where the new program now stands: "/opt/app/prog (deleted)" becomes
  // "/opt/app/prog".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

tl::expected<Updater, std::string> Updater::prepare(UpdaterConfig config,
                                                    std::shared_ptr<Transport> transport,
                                                    storage::config::FileOps& file_ops) {
  if (config.endpoints.empty() || config.endpoints.front().empty()) {
    return tl::make_unexpected(std::string("This build of Tessivane has no update feed."));
  }
  if (config.pubkey.empty()) {
    return tl::make_unexpected(std::string("This build of Tessivane has no update key."));
  }
  auto key = parse_public_key(config.pubkey);
  if (!key) return tl::make_unexpected(key.error());
  if (!parse_version(config.current_version)) {
    return tl::make_unexpected(std::string("This copy of Tessivane does not know its version."));
  }
  // config is moved from here, so the address check below reads the updater's own config_.
  Updater updater(std::move(config), *key, std::move(transport), file_ops);
  if (!updater.address_allowed(updater.config_.endpoints.front())) {
    return tl::make_unexpected(
        std::string("The update feed of this build is not an https address."));
  }
  return updater;
}

bool Updater::address_allowed(const std::string& url) const {
  if (url.starts_with("https://")) return true;
  if (!config_.allow_loopback_http) return false;
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
}

// Has three outcomes: an error when the feed cannot be fetched or read, an empty optional when
// nothing is on offer, and a Release. The archive's address and signature are passed on as text;
// install is what checks them.
tl::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string body;
  auto fetched =
      transport_->get(config_.endpoints.front(), config_.feed_cap, config_.check_time_limit,
                      [&body](const std::uint8_t* data, std::size_t size) {
                        body.append(reinterpret_cast<const char*>(data), size);
                        return true;
                      });
  if (!fetched) return tl::make_unexpected(fetched.error());
  // Exceptions are switched off, so malformed JSON gives a discarded value, which fails the
  // is_object test below.
  const auto feed = nlohmann::json::parse(body, nullptr, false);
  const auto bad = [] { return tl::make_unexpected(std::string("the feed cannot be read")); };
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) return bad();
  const std::string version = feed["version"].get<std::string>();
  const auto order = compare_versions(version, config_.current_version);
  if (!order) return bad();
  if (*order <= 0) return std::optional<Release>();
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return bad();
  const auto entry = platforms->find(platform_key());
  // A release that has no build for this platform is not offered here.
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object() || !(*entry)["url"].is_string() || !(*entry)["signature"].is_string()) {
    return bad();
  }
  return std::optional<Release>(Release{version, config_.current_version, notes_of(feed),
                                        (*entry)["url"].get<std::string>(),
                                        (*entry)["signature"].get<std::string>()});
}

tl::expected<void, std::string> Updater::install(const Release& release) const {
  const auto fail = [](std::string why) { return tl::make_unexpected(std::move(why)); };
  // Repeated from check because the Release comes in from the caller; an equal or older version
  // must not replace the program.
  const auto order = compare_versions(release.version, config_.current_version);
  if (!order || *order <= 0) return fail("the release is not newer than this copy");
  auto signature = parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  // Ties the feed's version, which is itself unsigned, to the signed comment, so an older archive
  // offered under a newer number is refused. The comment is only provisional here: verify confirms
  // it after the download.
  if (config_.require_signed_version &&
      !comment_names_version(signature->trusted_comment, release.version)) {
    return fail("the signature does not name version " + release.version);
  }
  if (!address_allowed(release.url)) return fail("the archive's address is not https");

  struct stat target_stat {};
  // Read before the download because the new file later takes over this mode.
  if (::stat(config_.target.c_str(), &target_stat) != 0 || !S_ISREG(target_stat.st_mode)) {
    return fail("the program file cannot be found");
  }
  const auto folder = config_.target.parent_path();
  // Made in the program's own folder because rename works only within one file system. The leading
  // dot keeps the name hidden while the download runs.
  TemporarySibling temp(folder / ("." + config_.target.filename().string() + ".update-"));
  if (temp.fd() < 0) return fail("the download cannot be written next to the program");

  ArchiveDigest digest;
  bool written = true;
  auto fetched = transport_->get(release.url, config_.archive_cap, config_.download_time_limit,
                                 [&](const std::uint8_t* data, std::size_t size) {
                                   // The digest sees the same bytes that go to the file, so the
                                   // archive need not be held in memory or read back.
                                   digest.update(data, size);
                                   written = write_all(temp.fd(), data, size);
                                   return written;
                                 });
  // Tested before fetched, since a failed write also stops the transfer and would otherwise be
  // reported as a network error.
  if (!written) return fail("the download could not be written");
  if (!fetched) return fail(fetched.error());
  if (auto verified = verify(key_, *signature, digest.finish()); !verified) {
    return fail(verified.error());
  }
  // Only now, with the signature holding, does the download take the program's place.
  if (::fchmod(temp.fd(), target_stat.st_mode & 07777) != 0 || ::fsync(temp.fd()) != 0 ||
      !temp.close()) {
    return fail("the download could not be flushed");
  }
  if (::rename(temp.path().c_str(), config_.target.c_str()) != 0) {
    return fail("the download could not be renamed over the program");
  }
  // The temporary name is gone after the rename, so the destructor must no longer unlink it.
  temp.keep();
  // The new program is in place only once its folder holds the new name: until then a power cut
  // may bring back the old one, so the install is not reported as done.
  if (!storage::config::sync_path(*file_ops_, folder)) {
    // The rename is not undone: the caller gets an error although the target already names the new
    // program.
    return fail("the program's folder could not be flushed after the rename");
  }
  return {};
}

}  // namespace updates
