// Writes whose bytes arrive in pieces, as a request body does: hashed and written as they come,
// and the write command's digest header.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "storage/commands/store_commands.h"
#include "storage/store/manifest.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using storage::config::StorageMode;

// Streams file bodies into a real open case and checks the file, its recorded digest and what is
// left in Staging. Each test makes its own instance, which creates and opens "case-1" on a store
// whose file-system calls go through a seam that can be told to fail. Bodies come from readers
// that hand out bytes on request, so a test can cut them small, break them off or hold them back.
// The members depend on their order: the folder comes before the computer that lives in it, and
// the seam before the store that uses it.
struct OpenCase {
  TempFolder tmp;
  Computer computer{tmp.path() / "a"};
  FailingFs seam;
  std::shared_ptr<storage::store::CaseStore> store;

  OpenCase() {
    auto made = computer.start(&seam);
    EXPECT_TRUE(made) << made.error();
    store = *made;
    // Has to be set before create_case, which makes the new folder beneath this root.
    store->lock()->app_config.casesRoot = tmp.path() / "Cases";
    auto info = store->create_case("Smith", StorageMode::copy, std::nullopt, "case-1",
                                   R"({"id":"case-1","name":"Smith","type":"general"})", true);
    EXPECT_TRUE(info) << info.error();
    folder = info->path;
    EXPECT_TRUE(store->open_case("case-1", false));
  }
  fs::path folder;
  // Names what lies directly in Staging, without going into subfolders. The iterator throws when
  // the folder itself is gone, so an empty result also shows that Staging still exists.
  std::vector<std::string> staging() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder / storage::layout::kCaseData / "Staging")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Hands out `bytes` at most `piece` at a time, then optionally fails.
storage::store::CaseStore::ByteReader pieces(const std::string& bytes, std::size_t piece,
                                             bool fail_at_end = false) {
  // The position sits behind a shared pointer, so copies of the reader go on from the same place
  // and the lambda need not be mutable.
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, piece, fail_at_end, at](char* into,
                                         std::size_t room) -> storage::store::Result<std::size_t> {
    // Fails only when all bytes have been handed out, in place of the zero that would mark the
    // end.
    if (*at == bytes.size() && fail_at_end) return tl::unexpected(std::string("cut off"));
    // Once everything is read the last term is 0, and a count of 0 means the end. With 5 bytes and
    // pieces of 65521 the reads give 5, then 0.
    const std::size_t n = std::min({room, piece, bytes.size() - *at});
    std::copy_n(bytes.data() + *at, n, into);
    *at += n;
    return n;
  };
}

std::string big(std::size_t size) {
  std::string s(size, '\0');
  // The product alone repeats every 256 bytes; the shift alters the pattern every 512, so byte 0
  // is 0 and byte 512 is 1. A longer result begins with the shorter one.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}

TEST(StreamedWrite, BytesInPiecesLandWholeWithTheirDigest) {
  OpenCase c;
  // Across the writer's own 1 MiB pieces, and in odd small pieces.
  for (const std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(3 << 20) + 17}) {
    const std::string bytes = big(size);
    const std::string path = "Originals/f" + std::to_string(size) + ".bin";
    // 65521 does not divide 1 MiB: sixteen such pieces make 1048336 bytes, 240 short, so the reads
    // do not line up with the writer's pieces.
    const auto row = c.store->write_case_file("case-1", path, false, pieces(bytes, 65521),
                                              storage::store::sha256_hex(bytes));
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->sha256, storage::store::sha256_hex(bytes));
    EXPECT_EQ(row->byteSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(read_file(c.folder / path), bytes);
  }
  EXPECT_TRUE(c.staging().empty());
}

TEST(StreamedWrite, ADigestMismatchOrACutOffBodyLeavesNothingBehind) {
  OpenCase c;
  const std::string bytes = big((2 << 20) + 3);
  // The digest is known only after the last byte, when the body has already been written out, so a
  // mismatch has to clear that away.
  EXPECT_EQ(c.store
                ->write_case_file("case-1", "Originals/a.bin", false, pieces(bytes, 4096),
                                  storage::store::sha256_hex("other"))
                .error(),
            "A file changed on its way to the case folder. Nothing was saved; try again.");
  // The empty digest asks for no comparison, and the reader's own error comes back unchanged.
  EXPECT_EQ(c.store
                ->write_case_file("case-1", "Originals/a.bin", false,
                                  pieces(bytes, 1 << 20, /*fail_at_end=*/true), "")
                .error(),
            "cut off");
  // A full disk in the middle of a large body.
  c.seam.fail(FsCall::write, ENOSPC, 2);
  // The seam lets one write through and fails from the second on, so the disk fills up after
  // writing has begun.
  EXPECT_EQ(
      c.store->write_case_file("case-1", "Originals/a.bin", false, pieces(bytes, 1 << 20), "")
          .error(),
      "The disk is full, so Tessivane could not save a file. Nothing already saved was changed.");
  c.seam.heal();
  EXPECT_FALSE(fs::exists(c.folder / "Originals" / "a.bin"));
  EXPECT_TRUE(c.staging().empty());
}

TEST(StreamedWrite, IdenticalBytesAtThePathWriteNothingNew) {
  OpenCase c;
  const std::string bytes = big(70000);
  ASSERT_TRUE(c.store->write_case_file("case-1", "Originals/a.bin", false, pieces(bytes, 999), ""));
  const auto again =
      c.store->write_case_file("case-1", "Originals/a.bin", false, pieces(bytes, 999), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, "Originals/a.bin");
  // One byte longer and otherwise the same. Replacing is off, so the differing body gets a
  // numbered name and the first file keeps its own.
  const auto other =
      c.store->write_case_file("case-1", "Originals/a.bin", false, pieces(big(70001), 999), "");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->path, "Originals/a (2).bin");
  EXPECT_TRUE(c.staging().empty());
}

TEST(StreamedWrite, TheDigestHeaderIsOptionalEmptyOrADigest) {
  OpenCase c;
  auto request = [](std::optional<std::string> sha256) {
    desktop::CommandRequest r;
    r.command = "tvn_write_case_file";
    r.raw_body = true;
    r.body = {'h', 'i'};
    // Replacing is off, yet the rows can share one path: each accepted row sends the same two
    // bytes, which count as already written.
    r.headers = {{"x-case-id", "case-1"}, {"x-path", "Originals/h.txt"}, {"x-replace", "0"}};
    if (sha256) r.headers.emplace_back("x-sha256", *sha256);
    return r;
  };
  // An upper-case digest passes as a header but is compared letter by letter with the lower-case
  // one, so it ends as a mismatch and not as "Bad header."
  std::string upper = storage::store::sha256_hex("hi");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::optional<std::string> header;
    std::string error;  // empty: written
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {storage::store::sha256_hex("hi"), ""},
      {upper, "A file changed on its way to the case folder. Nothing was saved; try again."},
      {"abc", "Bad header."},
      {"%zz", "Bad header."},
  };
  for (const auto& k : cases) {
    const auto reply = storage::commands::write_case_file_command(*c.store, request(k.header));
    if (k.error.empty()) {
      EXPECT_TRUE(reply) << k.header.value_or("(none)") << ": " << reply.error();
    } else {
      ASSERT_FALSE(reply) << k.header.value_or("(none)");
      EXPECT_EQ(reply.error(), k.error);
    }
  }
}

// The page opens a case again right after creating it, while its first write may still stream in:
// the second open waits for the write and keeps what is staged for the next save.
TEST(StreamedWrite, ASecondOpenWaitsForARunningWriteAndKeepsStaging) {
  OpenCase c;
  const std::string staged = "Case data (managed by Tessivane)/Staging/exp-1/part 1.pdf";
  ASSERT_TRUE(c.store->write_case_file("case-1", staged, true, std::string("staged part"), ""));

  // A body whose second piece comes only when the test lets it.
  const std::string bytes = big(std::size_t(3) << 20);
  std::promise<void> first_piece_read;
  std::promise<void> go_on;
  std::shared_future<void> may_go_on = go_on.get_future().share();
  auto at = std::make_shared<std::size_t>(0);
  storage::store::CaseStore::ByteReader body =
      [&, at](char* into, std::size_t room) -> storage::store::Result<std::size_t> {
    // The position is 0 only in the first call. A second set_value on the same promise would
    // throw.
    if (*at == 0) first_piece_read.set_value();
    // Each read after the first stops here until the test lets it go, which keeps the write
    // unfinished while the open arrives.
    if (*at > 0) may_go_on.wait();
    const std::size_t n = std::min(room, bytes.size() - *at);
    std::copy_n(bytes.data() + *at, n, into);
    *at += n;
    return n;
  };
  // Needs a thread of its own: under the default policy the call may be put off until get(), and
  // the wait for the first piece would never end.
  auto write = std::async(std::launch::async, [&] {
    return c.store->write_case_file("case-1", "Originals/first.pdf", false, body,
                                    storage::store::sha256_hex(bytes));
  });
  // Makes sure the write is under way before the open starts; otherwise the open could run first
  // and have nothing to wait for.
  first_piece_read.get_future().wait();
  auto open = std::async(std::launch::async, [&] { return c.store->open_case("case-1", false); });

  // The open is counted as waiting for the write: a sign that it has come as far as it may.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waiting = false;
  // Ends at the deadline too, so a store that does not make the open wait gives a failed check
  // rather than a hanging test.
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    {
      // Held for a single look and released before the yield, so that the two other threads can
      // get the lock.
      auto locked = c.store->lock();
      const auto it = locked->activity.find("case-1");
      waiting = it != locked->activity.end() && it->second.opens_waiting == 1;
    }
    if (!waiting) std::this_thread::yield();
  }
  // Released whether or not the open was seen waiting, and before any check that could leave the
  // test: the futures of std::async wait for their threads when destroyed, so a blocked reader
  // would hang it.
  go_on.set_value();
  EXPECT_TRUE(waiting) << "the open did not wait for the write";

  const auto row = write.get();
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(read_file(c.folder / "Originals/first.pdf"), bytes);
  const auto opened = open.get();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["status"], "open");
  // The case was already open when the second open came, so what was staged before it is still
  // there.
  EXPECT_EQ(read_file(c.folder / staged), "staged part");

  // A case that is not open here has nothing staged of this run: its open empties Staging.
  ASSERT_TRUE(c.store->close_case("case-1"));
  ASSERT_TRUE(c.store->open_case("case-1", false));
  EXPECT_TRUE(c.staging().empty());
}

}  // namespace
}  // namespace store_test
