/*
 * HEIC conversion in the shell: the input checks, the helper run with nothing inherited and killed
 * at its time limit (fake helpers stand in for hanging, failing and silent ones), the scratch
 * folder removed every time, and real conversions of the corpus photos by the real helper.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "heic/heic.h"
#include "heic/image_sizes.h"
#include "support/corpus.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using heic::Bytes;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// A plain literal arrives cut at its first zero byte, which is why minimal_heic passes a
// std::string with its length.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Twelve bytes that pass the shell's own check: a size, "ftyp" at offset 4, a brand.
Bytes minimal_heic() {
  // The first four bytes are the big-endian box size, 12. The literal is split after \x0c because
  // the "f" of "ftyp" would otherwise be read as another hex digit of the escape.
  return bytes_of(
      std::string("\0\0\0\x0c"
                  "ftypheic",
                  12));
}

std::vector<fs::path> corpus_photos() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(test_support::corpus_dir() / "heic")) {
    if (entry.path().extension() == ".heic") out.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes front() the same photo on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// A process that exists and is not a zombie waiting for whoever inherited it.
bool running(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process can be signalled. A zombie still
  // passes, hence the look at its state below.
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter stands two places after the ")" that closes the program name. In "1234 (sh) S
  // 1" that bracket is at index 8 and the S at 10. The search runs from the end because the name
  // may itself contain brackets.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class HeicConvert : public ::testing::Test {
 protected:
  // A fake helper: a shell script with the helper's arguments ($1 --quality, $2 the quality,
  // $3 the input, $4 the output) and $MARKS, a folder outside the scratch folder.
  heic::ConvertOptions fake(const std::string& body) {
    const fs::path script = tools_ / "helper.sh";
    write_file(script, "#!/bin/sh\nMARKS='" + marks().string() + "'\n" + body + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    heic::ConvertOptions options;
    options.helper = script;
    options.temp_root = temp_.path();
    options.time_limit = std::chrono::milliseconds(12'000);
    return options;
  }
  fs::path marks() {
    fs::create_directories(tools_ / "marks");
    return tools_ / "marks";
  }
  // The scratch folders are made in temp_root and must all be gone.
  bool scratch_left() const { return !fs::is_empty(temp_.path()); }

  // Used for scratch folders only. The script and its marks live in tools_, so whatever remains
  // here was left by the conversion.
  TempFolder temp_;
  TempFolder tools_;
};

TEST_F(HeicConvert, InputsThatAreNotHeicAreRefusedWithoutRunningTheHelper) {
  // The mark proves that the helper ran. The four bytes it writes are a JPEG start marker and end
  // marker, enough for an accepted input to count as converted.
  const auto options = fake("touch \"$MARKS/ran\"; printf '\\377\\330\\377\\331' > \"$4\"");
  // One byte over 25 MiB, with a correct size and "ftyp" in front, so only its length can get it
  // refused.
  Bytes too_large(26'214'401, 0);
  std::copy_n(
      "\0\0\0\x0c"
      "ftyp",
      8, too_large.begin());
  // Exactly 25 MiB and accepted. The four bytes after "ftyp" stay zero, so the check does not
  // insist on a known brand.
  Bytes largest(26'214'400, 0);
  std::copy_n(
      "\0\0\0\x0c"
      "ftyp",
      8, largest.begin());
  // The first row has 11 bytes, one short of the 12 that are needed; the upper-case "FTYP" shows
  // that the type is compared exactly.
  const std::vector<std::pair<Bytes, bool>> cases{
      {bytes_of(std::string("\0\0\0\x0c"
                            "ftyphei",
                            11)),
       false},
      {too_large, false},
      {bytes_of("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), false},
      {bytes_of(std::string("\0\0\0\x0c"
                            "FTYPheic",
                            12)),
       false},
      {minimal_heic(), true},
      {largest, true},
  };
  for (const auto& [input, accepted] : cases) {
    // A mark left by an accepted input would make the next refused one look as if the helper had
    // run.
    fs::remove(marks() / "ran");
    const auto result = heic::convert(input, options);
    EXPECT_EQ(result.has_value(), accepted) << input.size();
    if (!accepted) {
      EXPECT_EQ(result.error(), heic::kConvertFailed);
    }
    EXPECT_EQ(fs::exists(marks() / "ran"), accepted) << input.size();
    EXPECT_FALSE(scratch_left());
  }
}

TEST_F(HeicConvert, TheHelperGetsTheBytesAndNothingElseOfTheShell) {
  // A descriptor the shell holds open without close-on-exec must not reach the helper.
  const fs::path secret = tools_ / "secret";
  write_file(secret, "x");
  // Opened without O_CLOEXEC, so it would survive an exec unless the conversion closes it for the
  // helper.
  const int inheritable = ::open(secret.c_str(), O_RDONLY);
  ASSERT_GE(inheritable, 0);
  // Inside the command substitutions $$ is still the script's own process, so the links read are
  // its own descriptors and not the pipes of the substitution. They go into variables first
  // because the redirection of printf could change descriptor 1.
  const auto options = fake(
      "printf '%s\\n' \"$@\" > \"$MARKS/args\"\n"
      "cp \"$3\" \"$MARKS/input\"\n"
      "stat -c %a \"$(dirname \"$3\")\" > \"$MARKS/mode\"\n"
      "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$MARKS/fds\"\n"
      "s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)\n"
      "printf '%s\\n' \"$s0\" \"$s1\" \"$s2\" > \"$MARKS/std\"\n"
      "printf '\\377\\330\\377\\340jpeg\\377\\331' > \"$4\"");
  const Bytes input = minimal_heic();
  const auto result = heic::convert(input, options);
  ::close(inheritable);
  ASSERT_TRUE(result) << result.error();
  // The middle of this output is not image data, yet it comes back unchanged: the conversion does
  // not decode what the helper wrote.
  EXPECT_EQ(*result, bytes_of("\xFF\xD8\xFF\xE0jpeg\xFF\xD9"));

  std::vector<std::string> args;
  std::istringstream lines(read_file(marks() / "args"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  // Must hold before args[2] is used below.
  ASSERT_EQ(args.size(), 4u);
  const fs::path scratch_dir = fs::path(args[2]).parent_path();
  EXPECT_EQ(args,
            (std::vector<std::string>{"--quality", "92", (scratch_dir / "photo.heic").string(),
                                      (scratch_dir / "photo.jpg").string()}));
  EXPECT_EQ(scratch_dir.parent_path(), temp_.path());
  // A search from the end limited to position 0 can only match at the start, so this tests for a
  // prefix.
  EXPECT_EQ(scratch_dir.filename().string().rfind("tessivane-heic-", 0), 0u);
  EXPECT_EQ(scratch_dir.filename().string().size(), std::string("tessivane-heic-").size() + 36);
  EXPECT_EQ(read_file(marks() / "input"), std::string(input.begin(), input.end()));
  // Only the owner may enter the folder, since it holds the user's photo.
  EXPECT_EQ(read_file(marks() / "mode"), "700\n");
  EXPECT_EQ(read_file(marks() / "std"), "/dev/null\n/dev/null\n/dev/null\n");
  // The script lists its descriptors by target path, so an inherited one would show up under the
  // path of the secret file.
  EXPECT_EQ(read_file(marks() / "fds").find(secret.string()), std::string::npos);
  EXPECT_FALSE(scratch_left());
}

TEST_F(HeicConvert, HelpersThatFailOrWriteNoJpegGiveTheConversionSentence) {
  // Success takes both a zero exit status and a whole JPEG. The second helper writes a complete
  // one but exits with 3, the third exits with 0 but writes nothing, and the later ones write
  // another format or a JPEG without its end marker. The last one dies from a signal instead of
  // exiting.
  const std::vector<std::string> helpers{
      "exit 1",
      "printf '\\377\\330\\377\\331' > \"$4\"; exit 3",
      "exit 0",
      "printf 'GIF89a' > \"$4\"",
      "printf '\\377\\330\\377' > \"$4\"",  // never ends
      "printf '\\377\\330' > \"$4\"",
      "kill -9 $$",
  };
  for (const auto& body : helpers) {
    const auto result = heic::convert(minimal_heic(), fake(body));
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error(), heic::kConvertFailed) << body;
    EXPECT_FALSE(scratch_left()) << body;
  }
  // Failures before any helper runs, a program that does not exist and a scratch folder that
  // cannot be made, give the same sentence.
  auto missing = fake("exit 0");
  missing.helper = tools_ / "no such helper";
  EXPECT_EQ(heic::convert(minimal_heic(), missing).error(), heic::kConvertFailed);
  auto no_scratch = fake("exit 0");
  no_scratch.temp_root = tools_ / "no such folder";
  EXPECT_EQ(heic::convert(minimal_heic(), no_scratch).error(), heic::kConvertFailed);
}

TEST_F(HeicConvert, AHelperThatHangsIsKilledWithWhatItStartedAtTheTimeLimit) {
  // The helper leaves a child of its own behind and waits; both must be gone afterwards.
  auto options = fake("sleep 30 & echo $! > \"$MARKS/child\"; echo $$ > \"$MARKS/self\"; wait");
  // Far below the child's 30 seconds of sleep. With at most about a second of polling for each
  // process, a child that is gone in time was killed and did not simply finish.
  options.time_limit = std::chrono::milliseconds(1500);
  const auto result = heic::convert(minimal_heic(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), heic::kTookTooLong);
  EXPECT_FALSE(scratch_left());
  for (const char* name : {"child", "self"}) {
    const pid_t pid = std::stoi(read_file(marks() / name));
    bool gone = false;
    // A killed process can stay visible for a moment, so its end is polled for up to about a
    // second instead of being tested once.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = !running(pid);
      if (!gone) ::usleep(10'000);
    }
    EXPECT_TRUE(gone) << name;
  }
}

TEST_F(HeicConvert, TheCommandAnswersWithTheConversionSentenceForAJsonBody) {
  desktop::CommandRequest request;
  request.command = "tvn_convert_heic";
  request.raw_body = false;
  request.body = bytes_of("{}");
  // A body marked as JSON instead of raw bytes gives the sentence of a failed conversion, so the
  // caller has no separate message to handle.
  EXPECT_EQ(heic::convert_heic_command(request, fake("exit 0")).error(), heic::kConvertFailed);
}

// --- The real helper
// ------------------------------------------------------------------------------

heic::ImageSize largest_declared(const Bytes& bytes) {
  heic::ImageSize best;
  for (const auto& size : heic::declared_image_sizes(bytes)) {
    // A HEIC file can also declare the sizes of tiles and thumbnails, so the largest area is taken
    // as the main image. On a tie the first one stays.
    if (size.width * size.height > best.width * best.height) best = size;
  }
  return best;
}

heic::ConvertOptions real_helper(const TempFolder& temp) {
  heic::ConvertOptions options;
  // The helper's path comes from the build. The time limit keeps its default here, unlike in the
  // fake helpers' options.
  options.helper = TVN_HEIC_HELPER;
  options.temp_root = temp.path();
  return options;
}

TEST(HeicHelper, EveryCorpusPhotoConvertsToAJpegOfItsMainImageSize) {
  // Has to come before corpus_photos, whose directory iterator throws when the folder does not
  // exist.
  TVN_NEED_CORPUS();
  TempFolder temp;
  const auto photos = corpus_photos();
  // With no photos the loop would check nothing and the test would still pass.
  ASSERT_FALSE(photos.empty());
  for (const auto& photo : photos) {
    const std::string text = read_file(photo);
    const Bytes input(text.begin(), text.end());
    const auto jpeg = heic::convert(input, real_helper(temp));
    ASSERT_TRUE(jpeg) << photo << ": " << jpeg.error();
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Reads only the JPEG header, which is enough for the size; the pixels are not decoded.
    ASSERT_EQ(tjDecompressHeader3(decoder, jpeg->data(), jpeg->size(), &width, &height,
                                  &subsampling, &colorspace),
              0)
        << photo;
    tjDestroy(decoder);
    EXPECT_EQ((heic::ImageSize{width, height}), largest_declared(input)) << photo;
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

// Every "ispe" of the file set to the given size.
Bytes with_declared_size(Bytes bytes, std::uint32_t width, std::uint32_t height) {
  // Starts at 4 because a four-byte size stands before each box type. The type is followed by four
  // bytes of version and flags, then width and height, 16 bytes in all, which the loop condition
  // keeps in range. This is a plain byte search, so it needs no knowledge of the boxes around it.
  for (std::size_t at = 4; at + 16 <= bytes.size(); ++at) {
    if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "ispe")) {
      for (int i = 0; i < 4; ++i) {
        // Writes big-endian, highest byte first: 20,000 is 0x4E20 and becomes 00 00 4E 20.
        bytes[at + 8 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        bytes[at + 12 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
      }
    }
  }
  return bytes;
}

int run_helper(const fs::path& input, const fs::path& output) {
  // The command goes through a shell, so the paths are quoted; a path with a single quote in it
  // would break the command.
  const std::string command = std::string("'") + TVN_HEIC_HELPER + "' --quality 92 '" +
                              input.string() + "' '" + output.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // An exit status is never negative, so -1 cannot be mistaken for one the helper chose.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeicHelper, DeclaredSizesOverTheLimitsAreRefusedBeforeDecoding) {
  TVN_NEED_CORPUS();
  TempFolder temp;
  // Starting from a real photo leaves the declared sizes as the only thing to refuse.
  const std::string text = read_file(corpus_photos().front());
  const Bytes photo(text.begin(), text.end());
  // (width, height, refused): the limits table's edges.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> cases{
      {20'000, 20'000, true}, {12'001, 1, true}, {12'000, 3'334, true}, {0xFFFFFFFF, 2, true}};
  // 12,001 x 1 has few pixels but too long a side, while 12,000 x 3,334 has sides within the limit
  // but too many pixels.
  for (const auto& [width, height, refused] : cases) {
    const Bytes crafted = with_declared_size(photo, width, height);
    write_file(temp / "in.heic", std::string(crafted.begin(), crafted.end()));
    // Removes any earlier output, so that a file found afterwards could only come from this run.
    fs::remove(temp / "out.jpg");
    // The status must be 3 exactly; a crash or another failure would not count as a refusal.
    EXPECT_EQ(run_helper(temp / "in.heic", temp / "out.jpg"), 3) << width << "x" << height;
    EXPECT_FALSE(fs::exists(temp / "out.jpg"));
  }
  // These two sizes enclose the pixel limit: 12,000 x 3,333 is 39,996,000 pixels and passes, and
  // one more row makes 40,008,000 and does not.
  EXPECT_TRUE(heic::within_image_limits(12'000, 3'333));
  EXPECT_FALSE(heic::within_image_limits(12'000, 3'334));
  EXPECT_FALSE(heic::within_image_limits(0, 5));
}

TEST(HeicHelper, DeclaredSizesAreReadFromBoundedBoxes) {
  // ftyp, then meta (4 bytes of version and flags) > iprp > ipco > two ispe, one of them empty.
  auto box = [](std::string type, std::string content) {
    // The size counts its own four bytes and the four of the type: "heic" as content gives 12.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + content.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                    static_cast<char>(size >> 8), static_cast<char>(size)};
    return out + type + content;
  };
  auto ispe = [&](std::uint32_t w, std::uint32_t h) {
    // Four bytes of version and flags, which stay zero, then width at 4 and height at 8.
    std::string content(12, '\0');
    for (int i = 0; i < 4; ++i) {
      content[4 + i] = static_cast<char>(w >> (24 - 8 * i));
      content[8 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    return box("ispe", content);
  };
  // The size with a zero width stands between two good ones, to show that it is skipped without
  // ending the walk.
  const std::string ipco = box("ipco", ispe(640, 480) + ispe(0, 10) + ispe(4032, 3024));
  const std::string file =
      box("ftyp", "heic") + box("meta", std::string(4, '\0') + box("iprp", ipco));
  const Bytes bytes(file.begin(), file.end());
  EXPECT_EQ(heic::declared_image_sizes(bytes),
            (std::vector<heic::ImageSize>{{640, 480}, {4032, 3024}}));
  // A box that claims to run past its parent ends that level's walk.
  Bytes cut(bytes.begin(), bytes.end() - 10);
  // The cut falls inside the last ispe, but meta around it now also claims more bytes than there
  // are. The walk stops there, so even the intact 640 x 480 is not reported.
  EXPECT_EQ(heic::declared_image_sizes(cut), std::vector<heic::ImageSize>{});
}

}  // namespace
