// The updater against a fake transport: a throwaway Ed25519 key made here signs each release the
// way the release tooling does (BLAKE2b-512 prehash, trusted comment with the version).
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "updates/updates.h"

namespace updates {
namespace {

using test_support::TempFolder;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
  std::vector<std::uint8_t> key_id;

  explicit SigningKey(std::uint8_t id) : key_id(8, id) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &made);
    pkey.reset(made);
  }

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
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    std::vector<std::uint8_t> sig(64);
    std::size_t size = sig.size();
    EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size());
    return sig;
  }

  std::string signature_file(const std::string& archive, const std::string& comment) const {
    ArchiveDigest digest;
    digest.update(archive.data(), archive.size());
    const auto hash = digest.finish();
    const auto sig = sign(std::vector<std::uint8_t>(hash.begin(), hash.end()));
    std::vector<std::uint8_t> line{'E', 'D'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global(sig);
    global.insert(global.end(), comment.begin(), comment.end());
    return "untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + comment +
           "\n" + base64(sign(global)) + "\n";
  }
};

class FakeTransport final : public Transport {
 public:
  std::map<std::string, std::string> bodies;
  std::vector<std::string> asked;
  tl::expected<void, std::string> get(const std::string& url, std::uint64_t cap,
                                      const Sink& sink) override {
    asked.push_back(url);
    const auto it = bodies.find(url);
    if (it == bodies.end()) return tl::make_unexpected(std::string("404"));
    const std::string& body = it->second;
    // In pieces, as a network answer arrives.
    for (std::size_t at = 0; at < body.size(); at += 7) {
      if (at + 7 > cap && body.size() > cap) return tl::make_unexpected(std::string("too large"));
      const auto piece = body.substr(at, 7);
      if (!sink(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())) {
        return tl::make_unexpected(std::string("stopped"));
      }
    }
    return {};
  }
};

// Fails every flush of one folder with EIO, as a disk that cannot hold the new name would.
class UnflushableFolder final : public storage::config::FileOps {
 public:
  std::filesystem::path folder;
  int fsync(int fd) override {
    std::error_code ignored;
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

  void offer(const std::string& version, const std::string& signature,
             nlohmann::json notes = nullptr) {
    nlohmann::json feed = {
        {"version", version},
        {"platforms", {{platform_key(), {{"url", kArchive}, {"signature", signature}}}}}};
    if (!notes.is_null()) feed["notes"] = notes;
    transport->bodies[kFeed] = feed.dump();
  }

  Updater updater() { return *Updater::prepare(config, transport, file_ops); }
  MakeUpdater maker() {
    return [this] { return Updater::prepare(config, transport, file_ops); };
  }
  std::string program() const { return test_support::read_file(config.target); }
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
  const auto info = update_check(f.maker(), pending);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"version":"1.1.0","currentVersion":"1.0.0","notes":null})");
  ASSERT_TRUE(update_install(f.maker(), pending));
  EXPECT_EQ(f.program(), archive);
  struct stat st {};
  ::stat(f.config.target.c_str(), &st);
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
  f.file_ops.folder = std::filesystem::canonical(f.folder.path());
  PendingUpdate pending;
  ASSERT_TRUE(update_check(f.maker(), pending));
  const auto installed = update_install(f.maker(), pending);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kInstallFailed);
  const auto release = f.updater().check();
  ASSERT_TRUE(release && *release);
  const auto direct = f.updater().install(**release);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "the program's folder could not be flushed after the rename");

  f.file_ops.folder.clear();
  ASSERT_TRUE(update_check(f.maker(), pending));
  ASSERT_TRUE(update_install(f.maker(), pending));
  EXPECT_EQ(f.program(), archive);
  EXPECT_EQ(f.entries(), 1u);
}

TEST(UpdateInstall, RefusesAndLeavesTheProgramUnchanged) {
  const std::string archive = "new program";
  const SigningKey other(2);
  const SigningKey same_id_other_key(1);
  struct Case {
    const char* what;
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
         sig.replace(sig.find("version:1.1.0"), 13, "version:1.1.1");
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
    ASSERT_TRUE(update_check(f.maker(), pending));
    const auto installed = update_install(f.maker(), pending);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kInstallFailed);
    EXPECT_EQ(f.program(), "old program");
    EXPECT_EQ(f.entries(), 1u);
    EXPECT_FALSE(pending.release);
  }
}

TEST(UpdateInstall, AReleaseThatIsNotNewerIsRefusedEvenWhenHandedIn) {
  Fixture f;
  const std::string archive = "same version";
  f.transport->bodies[kArchive] = archive;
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
  EXPECT_EQ(first.error(), kNothingWaiting);
  EXPECT_FALSE(pending.release);
}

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
    f.offer(c.version, "sig", c.notes);
    PendingUpdate pending;
    const auto reply = update_check(f.maker(), pending);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply);
    EXPECT_EQ(pending.release.has_value(), std::string(c.reply) != "null");
  }
}

TEST(UpdateCheck, AFailedCheckKeepsTheSlotAndAnEmptyOneClearsIt) {
  Fixture f;
  f.offer("1.1.0", "sig");
  PendingUpdate pending;
  ASSERT_TRUE(update_check(f.maker(), pending));
  for (const char* broken : {"not json", R"({"version": "one"})", R"({"version": "1.2.0"})"}) {
    SCOPED_TRACE(broken);
    f.transport->bodies[kFeed] = broken;
    const auto failed = update_check(f.maker(), pending);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kCheckFailed);
    ASSERT_TRUE(pending.release);
    EXPECT_EQ(pending.release->version, "1.1.0");
  }
  f.transport->bodies.erase(kFeed);
  EXPECT_FALSE(update_check(f.maker(), pending));
  EXPECT_TRUE(pending.release);
  // Another platform's build only: nothing for this one.
  f.transport->bodies[kFeed] =
      R"({"version": "1.1.0", "platforms": {"elsewhere": {"url": "x", "signature": "y"}}})";
  const auto none = update_check(f.maker(), pending);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_FALSE(pending.release);
}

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
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  test_support::write_file(folder / "new", "new program");
  std::filesystem::rename(folder / "new", program);
  EXPECT_EQ(running_program(pid), program);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace updates
