// The updater against a fake transport: a throwaway Ed25519 key made here signs each release the
// way the release tooling does (BLAKE2b-512 prehash, trusted comment with the version).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "updates/updates.h"

namespace updates {
namespace {

using test_support::TempFolder;
using namespace std::chrono_literals;

// Each started group of three bytes becomes four characters, so 74 bytes give 4 * 25 = 100.
// EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator, and
// its return value leaves that byte out.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An Ed25519 key pair that lives only in memory. The id is one byte repeated eight times and
// independent of the key itself, so two objects made with the same id carry different keys.
struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
  std::vector<std::uint8_t> key_id;

  explicit SigningKey(std::uint8_t id) : key_id(8, id) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &made);
    // Hands the new key to the smart pointer, which frees it with the object.
    pkey.reset(made);
  }

  // Two bytes of algorithm tag, eight of key id and 32 of raw key make 42 bytes, or 56 base64
  // characters, below a comment line. The tag here is "Ed", while signature_file() writes "ED" for
  // a signature made over a digest.
  std::string public_key() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &size);
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key_id.begin(), key_id.end());
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return "untrusted comment: test key\n" + base64(bytes) + "\n";
  }

  std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL takes such a message only
    // in one piece, hence the single EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    std::vector<std::uint8_t> sig(64);
    std::size_t size = sig.size();
    EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size());
    return sig;
  }

  // Makes the four-line signature text. The first signature covers the archive's digest, and the
  // second covers the first signature followed by the trusted comment, so neither the comment nor
  // the signature it belongs to can be changed alone. The key must be the one whose public_key()
  // the updater was given, or the check has to fail.
  std::string signature_file(const std::string& archive, const std::string& comment) const {
    ArchiveDigest digest;
    digest.update(archive.data(), archive.size());
    const auto hash = digest.finish();
    const auto sig = sign(std::vector<std::uint8_t>(hash.begin(), hash.end()));
    std::vector<std::uint8_t> line{'E', 'D'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // Starts from the 64 bare signature bytes, without the tag and key id that precede them in the
    // line above.
    std::vector<std::uint8_t> global(sig);
    global.insert(global.end(), comment.begin(), comment.end());
    return "untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + comment +
           "\n" + base64(sign(global)) + "\n";
  }
};

// Serves bodies from a map by exact address, with no network. An address that is absent fails as
// "404", and the time limit is ignored.
class FakeTransport final : public Transport {
 public:
  std::map<std::string, std::string> bodies;
  // Runs once a body has gone to the sink, before the answer ends.
  std::function<void(const std::string& url)> after_body;
  tl::expected<void, std::string> get(const std::string& url, std::uint64_t cap,
                                      std::chrono::milliseconds, const Sink& sink) override {
    const auto it = bodies.find(url);
    if (it == bodies.end()) return tl::make_unexpected(std::string("404"));
    const std::string& body = it->second;
    // In pieces, as a network answer arrives.
    for (std::size_t at = 0; at < body.size(); at += 7) {
      // Fails before handing over the piece that would pass the cap. With a cap of 4 and an
      // 11-byte body nothing reaches the sink; with a cap of 10, the first 7 bytes do and then the
      // call fails. A body of exactly the cap's size goes through, even if its last piece is
      // short.
      if (at + 7 > cap && body.size() > cap) return tl::make_unexpected(std::string("too large"));
      const auto piece = body.substr(at, 7);
      // A sink that returns false ends the transfer, and after_body is then not run.
      if (!sink(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())) {
        return tl::make_unexpected(std::string("stopped"));
      }
    }
    if (after_body) after_body(url);
    return {};
  }
};

// Fails every flush of one folder with EIO, as a disk that cannot hold the new name would.
class UnflushableFolder final : public storage::config::FileOps {
 public:
  std::filesystem::path folder;
  int fsync(int fd) override {
    std::error_code ignored;
    // The link under /proc/self/fd shows the real path behind a descriptor, so `folder` must be
    // set in canonical form to match. Files inside the folder have other paths and flush normally;
    // an empty `folder` turns the failure off.
    if (!folder.empty() &&
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored) == folder) {
      errno = EIO;
      return -1;
    }
    return FileOps::fsync(fd);
  }
};

constexpr const char* kFeed = "https://updates.example/feed.json";
constexpr const char* kArchive = "https://updates.example/tessivane-1.1.0";

// One installed program, "1.0.0", alone in its own folder, with an updater configuration that
// trusts `key`. Tests change `config`, `transport` or `file_ops` before asking for an updater.
struct Fixture {
  TempFolder folder;
  SigningKey key{1};
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  UnflushableFolder file_ops;
  UpdaterConfig config;

  Fixture() {
    config.endpoints = {kFeed};
    config.pubkey = key.public_key();
    config.current_version = "1.0.0";
    config.target = folder / "tessivane";
    test_support::write_file(config.target, "old program");
    ::chmod(config.target.c_str(), 0755);
  }

  // Publishes a feed with a single build, for the platform the test runs on. Notes that are null
  // leave the field out altogether, which differs from an empty text. The archive is not served by
  // this; a test adds it to the bodies itself.
  void offer(const std::string& version, const std::string& signature,
             nlohmann::json notes = nullptr) {
    nlohmann::json feed = {
        {"version", version},
        {"platforms", {{platform_key(), {{"url", kArchive}, {"signature", signature}}}}}};
    if (!notes.is_null()) feed["notes"] = notes;
    transport->bodies[kFeed] = feed.dump();
  }

  // Takes for granted that the configuration is accepted; tests of refused configurations call
  // prepare() themselves.
  Updater updater() { return *Updater::prepare(config, transport, file_ops); }
  // The callback reads `config` when it is called, so changes made after maker() still count. It
  // holds a pointer to the fixture and must not outlive it.
  MakeUpdater maker() {
    return [this] { return Updater::prepare(config, transport, file_ops); };
  }
  std::string program() const { return test_support::read_file(config.target); }
  // Counts what lies directly in the program's folder: 1 means just the program, and a leftover
  // download would make it 2.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++n;
    return n;
  }
};

TEST(UpdateInstall, SignedNewerReleaseReplacesTheProgramKeepingItsMode) {
  Fixture f;
  const std::string archive = "new program, version 1.1.0";
  f.offer("1.1.0", f.key.signature_file(archive, "timestamp:1\tfile:tessivane\tversion:1.1.0"));
  f.transport->bodies[kArchive] = archive;
  PendingUpdate pending;
  // The check puts the release into `pending`, and the install below takes it from there, so the
  // two must run in this order with the same slot.
  const auto info = update_check(f.maker(), pending);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"version":"1.1.0","currentVersion":"1.0.0","notes":null})");
  ASSERT_TRUE(update_install(f.maker(), pending));
  EXPECT_EQ(f.program(), archive);
  struct stat st {};
  ::stat(f.config.target.c_str(), &st);
  // The mask drops the file type bits, leaving the permissions that the fixture gave the old
  // program.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(f.entries(), 1u);  // no temporary sibling left
  EXPECT_FALSE(pending.release);
}

// Until the program's folder holds the new name a power cut may bring the old program back, so
// an install whose folder cannot be flushed after the rename is not reported as done; a later
// install of the same release goes through.
TEST(UpdateInstall, AFolderThatCannotBeFlushedAfterTheRenameFailsTheInstall) {
  Fixture f;
  const std::string archive = "new program, version 1.1.0";
  f.offer("1.1.0", f.key.signature_file(archive, "version:1.1.0"));
  f.transport->bodies[kArchive] = archive;
  // Canonical because the fake compares it with a resolved link; a temporary folder reached
  // through a symbolic link would otherwise never match.
  f.file_ops.folder = std::filesystem::canonical(f.folder.path());
  PendingUpdate pending;
  ASSERT_TRUE(update_check(f.maker(), pending));
  const auto installed = update_install(f.maker(), pending);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kInstallFailed);
  // update_install() reports only its general sentence, so the release is fetched again and
  // installed directly to see which step failed.
  const auto release = f.updater().check();
  // Two layers: the check itself succeeded, and it found a release to offer.
  ASSERT_TRUE(release && *release);
  const auto direct = f.updater().install(**release);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "the program's folder could not be flushed after the rename");

  f.file_ops.folder.clear();
  // A fresh check is needed because the failed install has already emptied the slot.
  ASSERT_TRUE(update_check(f.maker(), pending));
  ASSERT_TRUE(update_install(f.maker(), pending));
  EXPECT_EQ(f.program(), archive);
  EXPECT_EQ(f.entries(), 1u);
}

TEST(UpdateInstall, RefusesAndLeavesTheProgramUnchanged) {
  const std::string archive = "new program";
  const SigningKey other(2);
  // Shares the id of the fixture's key but not the key, so a check that compared ids alone would
  // let its signature through.
  const SigningKey same_id_other_key(1);
  struct Case {
    const char* what;
    // A function rather than a text, because each case makes its own fixture, and with it a new
    // key that must do the signing.
    std::function<std::string(const Fixture&)> signature;
    std::string served;
    std::uint64_t cap = 1ull << 30;
    std::string version = "1.1.0";
  } cases[] = {
      {"signed by another key",
       [&](const Fixture&) { return other.signature_file(archive, "version:1.1.0"); }, archive},
      {"signed by another key under the same id",
       [&](const Fixture&) { return same_id_other_key.signature_file(archive, "version:1.1.0"); },
       archive},
      {"archive changed after signing",
       [&](const Fixture& f) { return f.key.signature_file(archive, "version:1.1.0"); },
       archive + "!"},
      {"unsigned", [](const Fixture&) { return std::string(); }, archive},
      {"trusted comment altered",
       [&](const Fixture& f) {
         auto sig = f.key.signature_file(archive, "version:1.1.0");
         // The replaced text and its replacement are both 13 characters long, so only the readable
         // comment changes and the signature lines stay as they were.
         sig.replace(sig.find("version:1.1.0"), 13, "version:1.1.1");
         return sig;
       },
       archive},
      {"trusted comment's timestamp altered, its version intact",
       [&](const Fixture& f) {
         auto sig = f.key.signature_file(archive, "timestamp:1700000000\tversion:1.1.0");
         // The version still matches the feed here, so it is the signature over the comment that
         // has to catch the change.
         sig.replace(sig.find("timestamp:1700000000"), 20, "timestamp:1800000000");
         return sig;
       },
       archive},
      {"signature names another version",
       [&](const Fixture& f) { return f.key.signature_file(archive, "version:1.0.9"); }, archive},
      {"archive over the cap",
       [&](const Fixture& f) { return f.key.signature_file(archive, "version:1.1.0"); }, archive,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.config.archive_cap = c.cap;
    const auto signature = c.signature(f);
    f.offer(c.version, signature);
    f.transport->bodies[kArchive] = c.served;
    PendingUpdate pending;
    // The check succeeds even for the unsigned release: signatures are judged at install time,
    // when the archive is there to compare with.
    ASSERT_TRUE(update_check(f.maker(), pending));
    const auto installed = update_install(f.maker(), pending);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kInstallFailed);
    EXPECT_EQ(f.program(), "old program");
    EXPECT_EQ(f.entries(), 1u);
    // A refused release does not stay in the slot, so trying again takes a new check.
    EXPECT_FALSE(pending.release);
  }
}

// Two installs at once: the first has verified its download while the second, whose bytes do not
// match the signature, is still writing them. Only the verified bytes may take the program's place.
TEST(UpdateInstall, OverlappingInstallsPutOnlyVerifiedBytesInPlace) {
  Fixture f;
  const std::string archive = "new program, version 1.1.0";
  constexpr const char* kForged = "https://updates.example/forged";
  f.transport->bodies[kArchive] = archive;
  f.transport->bodies[kForged] = "unsigned program";
  // The order forced here: the first install writes its bytes, then the second writes its own and
  // is held, the first finishes, and only then may the second go on. Each promise can be set once,
  // which fits one download per address.
  std::promise<void> first_written, second_written, first_done;
  auto first_wrote = first_written.get_future().share();
  auto second_wrote = second_written.get_future().share();
  auto first_ended = first_done.get_future().share();
  // Both installs share this hook and are told apart by address. The waits end after 30 seconds,
  // so an install that fails early cannot hang the test.
  f.transport->after_body = [&](const std::string& url) {
    if (url == kArchive) {
      first_written.set_value();
      second_wrote.wait_for(30s);
    } else {
      second_written.set_value();
      first_ended.wait_for(30s);
    }
  };
  const auto updater = f.updater();
  const Release first{"1.1.0", "1.0.0", std::nullopt, kArchive,
                      f.key.signature_file(archive, "version:1.1.0")};
  // Keeps the first release's valid signature and version and changes only the address, so the
  // served bytes are what fails to match.
  Release second = first;
  second.url = kForged;
  tl::expected<void, std::string> second_result;
  std::thread second_install([&] {
    first_wrote.wait_for(30s);
    second_result = updater.install(second);
  });
  const auto first_result = updater.install(first);
  first_done.set_value();
  // The join also makes second_result readable here, since the other thread writes it without a
  // lock.
  second_install.join();

  EXPECT_TRUE(first_result) << first_result.error();
  EXPECT_FALSE(second_result);
  EXPECT_EQ(f.program(), archive);
  struct stat st {};
  ::stat(f.config.target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(f.entries(), 1u);
}

TEST(UpdateInstall, AReleaseThatIsNotNewerIsRefusedEvenWhenHandedIn) {
  Fixture f;
  const std::string archive = "same version";
  f.transport->bodies[kArchive] = archive;
  // The signature is valid and names the right version, so being no newer than the running 1.0.0
  // is the reason left to refuse it. The release skips the check, which shows that install()
  // compares versions itself.
  const Release release{"1.0.0", "1.0.0", std::nullopt, kArchive,
                        f.key.signature_file(archive, "version:1.0.0")};
  EXPECT_FALSE(f.updater().install(release));
  EXPECT_EQ(f.program(), "old program");
}

TEST(UpdateInstall, AnInstallWithNothingWaiting) {
  Fixture f;
  PendingUpdate pending;
  const auto first = update_install(f.maker(), pending);
  ASSERT_FALSE(first);
  // An empty slot has its own message, distinct from the one for a failed install.
  EXPECT_EQ(first.error(), kNothingWaiting);
  EXPECT_FALSE(pending.release);
}

// Notes made up only of white space, wide and no-break spaces included, are reported as null, but
// notes with any text keep their outer spaces. A version that is not newer gives a null reply, and
// 1.0.0-rc.1 counts as older than 1.0.0.
TEST(UpdateCheck, NotesAndReleasesThatAreNotOffered) {
  struct Case {
    const char* what;
    std::string version;
    nlohmann::json notes;
    const char* reply;
  } cases[] = {
      {"spaces and line breaks", "1.1.0", " \n\t\r\n ",
       R"({"version":"1.1.0","currentVersion":"1.0.0","notes":null})"},
      {"ideographic and no-break spaces", "1.1.0", "\u3000\u00a0",
       R"({"version":"1.1.0","currentVersion":"1.0.0","notes":null})"},
      {"empty", "1.1.0", "", R"({"version":"1.1.0","currentVersion":"1.0.0","notes":null})"},
      {"text is passed on untrimmed", "2.0.0", " Faster. \n",
       R"({"version":"2.0.0","currentVersion":"1.0.0","notes":" Faster. \n"})"},
      {"same version", "1.0.0", nullptr, "null"},
      {"older version", "0.9.9", nullptr, "null"},
      {"pre-release of the running version", "1.0.0-rc.1", nullptr, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // "sig" is no real signature, which does not matter to a check.
    f.offer(c.version, "sig", c.notes);
    PendingUpdate pending;
    const auto reply = update_check(f.maker(), pending);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply);
    // The slot is filled exactly when the reply offers a release.
    EXPECT_EQ(pending.release.has_value(), std::string(c.reply) != "null");
  }
}

TEST(UpdateCheck, AFailedCheckKeepsTheSlotAndAnEmptyOneClearsIt) {
  Fixture f;
  f.offer("1.1.0", "sig");
  PendingUpdate pending;
  ASSERT_TRUE(update_check(f.maker(), pending));
  // Three ways to be unusable: no JSON at all, a version that is not a version, and a newer
  // version with no platforms listed. The last must count as a failure, not as having nothing to
  // offer.
  for (const char* broken : {"not json", R"({"version": "one"})", R"({"version": "1.2.0"})"}) {
    SCOPED_TRACE(broken);
    f.transport->bodies[kFeed] = broken;
    const auto failed = update_check(f.maker(), pending);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kCheckFailed);
    ASSERT_TRUE(pending.release);
    EXPECT_EQ(pending.release->version, "1.1.0");
  }
  // Without a body the transport itself fails; the waiting release must survive that as well.
  f.transport->bodies.erase(kFeed);
  EXPECT_FALSE(update_check(f.maker(), pending));
  EXPECT_TRUE(pending.release);
  // Another platform's build only: nothing for this one.
  f.transport->bodies[kFeed] =
      R"({"version": "1.1.0", "platforms": {"elsewhere": {"url": "x", "signature": "y"}}})";
  // A readable feed without a build for this platform is a successful check with a null reply, and
  // unlike a failure it clears the slot.
  const auto none = update_check(f.maker(), pending);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_FALSE(pending.release);
}

// A loopback HTTP server that answers each request for a path it was offered with that path's body,
// one byte every `pause`, and tells how each answer ended.
class TricklingServer {
 public:
  // HungUp means that sending to the client failed before the whole body was out.
  enum class Ended { Whole, HungUp };

  explicit TricklingServer(std::chrono::milliseconds pause) : pause_(pause) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address asks for port 0, so the system picks a free one, and getsockname then tells
    // which. Test runs side by side therefore do not collide.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port are ready for it.
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    // The serving thread looks at the flag between polls and between bytes. It has to be joined
    // before the listener is closed, since it may still be using it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  // May be called while the server runs. Returns the full address, which is known only after
  // construction because of the chosen port.
  std::string offer(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // How the next answer ended, once it has.
  std::optional<Ended> next_ended() {
    std::unique_lock lock(mutex_);
    // After 30 seconds without an ended answer the result is empty, which equals neither outcome
    // and so fails the comparison in the test.
    if (!changed_.wait_for(lock, 30s, [this] { return !ended_.empty(); })) return std::nullopt;
    const auto first = ended_.front();
    ended_.erase(ended_.begin());
    return first;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // Waits at most 50 ms at a time so that the stop flag is noticed even when no client comes.
      if (::poll(&ready, 1, 50) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const auto ended = answer(client);
      ::close(client);
      // Requests for unknown paths, broken requests and answers cut off by the stop flag are not
      // recorded, so next_ended() sees only real deliveries.
      if (!ended) continue;
      std::lock_guard lock(mutex_);
      ended_.push_back(*ended);
      changed_.notify_all();
    }
  }
  std::optional<Ended> answer(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path stands between the first two spaces: in "GET /feed.json HTTP/1.1" it starts at 4
    // and ends before 14.
    const auto from = request.find(' ') + 1;
    std::string body;
    {
      std::lock_guard lock(mutex_);
      const auto it = bodies_.find(request.substr(from, request.find(' ', from) - from));
      if (it == bodies_.end()) {
        send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return std::nullopt;
      }
      // Copied so that the lock is released before the slow sending starts; offer() and
      // next_ended() would otherwise block for the whole trickle.
      body = it->second;
    }
    // The full length is announced up front, so a client can tell a trickled body that is still
    // incomplete from one that has ended.
    if (!send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n")) {
      return Ended::HungUp;
    }
    for (const char byte : body) {
      if (stop_) return std::nullopt;
      if (!send_all(client, std::string(1, byte))) return Ended::HungUp;
      std::this_thread::sleep_for(pause_);  // the trickle itself
    }
    return Ended::Whole;
  }
  static bool send_all(int client, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
      // kill the test program. One call may take only part of the bytes, hence the loop.
      const ssize_t n = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::chrono::milliseconds pause_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it without the mutex while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> bodies_;
  std::vector<Ended> ended_;
  std::thread thread_;
};

// The real transport against a loopback server: answered at once, a check finds the release and an
// install puts it in place; trickled, each gives up at its time limit with its sentence.
TEST(UpdateTransport, ATricklingServerEndsTheCheckAndTheDownloadAtTheirLimits) {
  // Exactly 100 bytes, 26 of text and 74 dots. At 60 ms a byte that takes about 6 seconds, far
  // beyond the 400 ms limit; the feed is longer still, as it contains the signature.
  const std::string archive = "new program, version 1.1.0" + std::string(74, '.');
  for (const auto pause : {0ms, 60ms}) {
    SCOPED_TRACE("one byte every " + std::to_string(pause.count()) + " ms");
    const bool trickles = pause > 0ms;
    Fixture f;
    TricklingServer server(pause);
    const auto signature = f.key.signature_file(archive, "version:1.1.0");
    const nlohmann::json feed = {
        {"version", "1.1.0"},
        {"platforms",
         {{platform_key(),
           {{"url", server.offer("/archive", archive)}, {"signature", signature}}}}}};
    f.config.endpoints = {server.offer("/feed.json", feed.dump())};
    f.config.allow_loopback_http = true;
    f.config.check_time_limit = 400ms;
    f.config.download_time_limit = 400ms;
    const MakeUpdater curl = [&f] {
      return Updater::prepare(f.config, std::make_shared<CurlTransport>(true));
    };

    PendingUpdate pending;
    const auto checked = update_check(curl, pending);
    // Asks the server's side too: the client must really have dropped the connection, not just
    // reported a failure while the transfer went on. This also uses up the check's entry, so the
    // next one belongs to the download.
    EXPECT_EQ(server.next_ended(),
              trickles ? TricklingServer::Ended::HungUp : TricklingServer::Ended::Whole);
    if (trickles) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), kCheckFailed);
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ((*checked)["version"], "1.1.0");
    }

    // Filled in by hand because the trickled check fails and leaves nothing waiting, yet the
    // download limit needs a release to install.
    pending.release =
        Release{"1.1.0", "1.0.0", std::nullopt, server.offer("/archive", archive), signature};
    const auto installed = update_install(curl, pending);
    EXPECT_EQ(server.next_ended(),
              trickles ? TricklingServer::Ended::HungUp : TricklingServer::Ended::Whole);
    if (trickles) {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), kInstallFailed);
      EXPECT_EQ(f.program(), "old program");
    } else {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(f.program(), archive);
    }
    EXPECT_EQ(f.entries(), 1u);
  }
}

// Plain http is accepted only for the loopback address and only when allowed. "127.0.0.1.example"
// merely begins like that address and is an ordinary host name, so it stays refused. No address at
// all is refused too.
TEST(UpdaterPrepare, FeedAddressesAndKeys) {
  Fixture f;
  struct Case {
    std::vector<std::string> endpoints;
    bool loopback;
    bool ok;
  } cases[] = {
      {{}, false, false},
      {{"http://updates.example/feed.json"}, false, false},
      {{"http://127.0.0.1:8080/feed.json"}, false, false},
      {{"http://127.0.0.1:8080/feed.json"}, true, true},
      {{"http://127.0.0.1.example/feed.json"}, true, false},
      {{"https://updates.example/feed.json"}, false, true},
  };
  for (const auto& c : cases) {
    // A copy of a configuration with a good key, so that the address alone decides each case.
    auto config = f.config;
    config.endpoints = c.endpoints;
    config.allow_loopback_http = c.loopback;
    EXPECT_EQ(Updater::prepare(config, f.transport).has_value(), c.ok)
        << (c.endpoints.empty() ? "" : c.endpoints[0]);
  }
  auto config = f.config;
  config.pubkey = "not a key";
  EXPECT_FALSE(Updater::prepare(config, f.transport));
}

TEST(UpdaterVersions, Comparison) {
  struct Case {
    const char* a;
    const char* b;
    // Positive when `a` is newer, negative when it is older, and empty when the two cannot be
    // compared. Parts compare as numbers (1.10.0 is above 1.9.0), a leading "v" and build data do
    // not count, and exactly three numbers are required.
    std::optional<int> order;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},          {"1.0.1", "1.0.0", 1},
      {"1.10.0", "1.9.0", 1},         {"v2.0.0", "1.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},    {"1.0.0+build.5", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt}, {"1.0.0.0", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// A restart after an install must start the new file, not the replaced one the process still runs.
TEST(RunningProgram, NamesThePathAfterANewFileWasRenamedOverIt) {
  TempFolder folder;
  const auto program = folder / "sleeper";
  std::filesystem::copy_file("/bin/sleep", program);
  char arg0[] = "sleeper";
  // Seconds to sleep: long enough for the checks, and an end by itself should the test stop before
  // the kill.
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  test_support::write_file(folder / "new", "new program");
  // The rename gives the path a new file while the process keeps running the old one, now without
  // a name. Linux then marks the process's /proc executable link as deleted, and the expected
  // answer is still the plain path. Writing into the running program directly would be refused.
  std::filesystem::rename(folder / "new", program);
  EXPECT_EQ(running_program(pid), program);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace updates
