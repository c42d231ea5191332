// The move into Applications against a fake system: a set of existing paths, scripted tool
// results, renames that can be made to fail, and a record of every step.
#include <deque>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/move.h"

namespace install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The volume is the one kImageList reports as mounted, so by default the running bundle lies
// inside a listed disk image.
constexpr const char* kBundle = "/Volumes/Tessivane/Calvenmark Tessivane.app";
constexpr const char* kTarget = "/Applications/Calvenmark Tessivane.app";
// The copy is built under this dotted name in the same folder as the target, so a half-made copy
// never carries the final name and the last step is a plain rename.
constexpr const char* kPartial = "/Applications/.Calvenmark Tessivane.app.partial";
// The suffix is the process id that FakeSystem::own_pid() returns; change both together.
constexpr const char* kAside = "/Applications/.Calvenmark Tessivane.app.previous-42";
const std::string kExe = std::string(kBundle) + "/Contents/MacOS/Calvenmark Tessivane";
// Only the last row carries a mount path. The heading rows and the partition-scheme row must be
// skipped, and the carriage return before the final newline must not end up in the path.
const std::string kImageList =
    "framework       : 671\n================================================\n"
    "/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t/Volumes/Tessivane\r\n";

// One call to show(), kept so that tests can check the wording and the choices offered.
struct Dialog {
  std::string title, message;
  std::vector<std::string> buttons;
};

// Stands in for the machine. Tool runs, removals, renames and trashing go into steps in call
// order, while paths is the whole file system that exists() consults. Nothing here waits or runs
// in parallel, so a test can assert as soon as the function under test returns.
class FakeSystem final : public System {
 public:
  std::vector<std::string> args{"tessivane"};
  std::optional<std::filesystem::path> exe = std::filesystem::path(kExe);
  // Only the source bundle exists at first. A test that needs an older installed copy has to
  // insert kTarget itself.
  std::set<std::string> paths{kBundle};
  // Results by tool and first argument (or by tool alone); a list is taken in turn, its last entry
  // repeating.
  std::map<std::string, std::deque<ToolResult>> tools;
  std::set<std::string> failing_renames;  // "from>to"
  bool trash_fails = false;
  // Read only for dialogs with more than one button; see show().
  bool accept_offer = true;
  std::vector<std::string> steps;
  std::vector<Dialog> dialogs;
  std::vector<std::string> warnings;
  int sleeps = 0;
  // Stays empty until an exit is requested, which keeps "did not quit" apart from "quit with 0".
  std::optional<int> exit_code;

  // Repeated calls with one key queue up a sequence: a 16 followed by a 0 means busy once, then
  // success.
  void result(const std::string& key, ToolResult r) { tools[key].push_back(std::move(r)); }

  std::vector<std::string> arguments() override { return args; }
  std::optional<std::filesystem::path> executable() override { return exe; }
  ToolResult run(const std::string& tool, const std::vector<std::string>& a, bool) override {
    std::string call = tool;
    for (const auto& x : a) call += " " + x;
    // Recorded before the result is looked up, so calls that fail or were never scripted still
    // show up in the order checks.
    steps.push_back(call);
    // The narrower key wins: "/usr/bin/hdiutil info" and "/usr/bin/hdiutil detach" can be scripted
    // apart. The tool name alone is the fallback, which suits ditto, whose first argument is the
    // bundle path.
    auto it = tools.find(tool + (a.empty() ? "" : " " + a[0]));
    if (it == tools.end()) it = tools.find(tool);
    // An unscripted tool succeeds with no output. This returns ahead of the ditto lines below, so
    // only a scripted ditto adds its destination to paths.
    if (it == tools.end() || it->second.empty()) return {true, 0, "", ""};
    ToolResult r = it->second.front();
    // The last entry is never popped, so a single busy result answers any number of retries.
    if (it->second.size() > 1) it->second.pop_front();
    // The second argument is the destination. A ditto that did not start leaves no path behind,
    // unlike one that started and failed.
    if (tool == "/usr/bin/ditto" && r.started && r.status == 0) paths.insert(a[1]);
    if (tool == "/usr/bin/ditto" && r.started && r.status != 0) paths.insert(a[1]);  // half made
    return r;
  }
  bool exists(const std::filesystem::path& p) override { return paths.count(p.string()) > 0; }
  void remove_all(const std::filesystem::path& p) override {
    steps.push_back("remove " + p.string());
    paths.erase(p.string());
  }
  tl::expected<void, std::string> rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    steps.push_back("rename " + from.string() + " > " + to.string());
    // A scripted failure returns before paths is touched, as if the rename had never happened. A
    // source that is not in paths is no error: the destination is added all the same.
    if (failing_renames.count(from.string() + ">" + to.string())) {
      return tl::make_unexpected(std::string("Operation not permitted"));
    }
    paths.erase(from.string());
    paths.insert(to.string());
    return {};
  }
  tl::expected<void, std::string> trash(const std::filesystem::path& p) override {
    steps.push_back("trash " + p.string());
    if (trash_fails) return tl::make_unexpected(std::string("no Trash"));
    paths.erase(p.string());
    return {};
  }
  std::uint32_t own_pid() override { return 42; }
  // Counts the pauses without waiting, so twenty retries cost no time.
  void sleep(std::chrono::milliseconds) override { ++sleeps; }
  // Runs the body on the calling thread before returning, so its steps are complete when the
  // caller carries on.
  void start_thread(std::function<void()> body) override { body(); }
  void show(const std::string& title, const std::string& message,
            const std::vector<std::string>& buttons, std::function<void(bool)> done) override {
    // Stored before done runs, because the callback may open further dialogs; this keeps dialogs
    // in the order they were shown.
    dialogs.push_back({title, message, buttons});
    // Only an offer with a real choice follows accept_offer. A notice with one button reports
    // true.
    done(buttons.size() > 1 ? accept_offer : true);
  }
  void request_exit(int code) override { exit_code = code; }
  void warn(const std::string& text) override { warnings.push_back(text); }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& d : dialogs) out.push_back(d.title);
    return out;
  }
};

// Must stay below kImageList: objects at namespace scope in one file are initialised in order of
// definition, and this one copies that string.
const ToolResult kImages{true, 0, kImageList, ""};

TEST(MoveAtLaunch, StartedFromApplicationsRunsOnlyTheImageListAndShowsNothing) {
  FakeSystem s;
  // The bundle now sits in Applications, outside the one mounted volume in the list, so there is
  // nothing to offer.
  s.exe = std::string(kTarget) + "/Contents/MacOS/Calvenmark Tessivane";
  s.result("/usr/bin/hdiutil info", kImages);
  at_launch(s);
  EXPECT_TRUE(s.dialogs.empty());
  EXPECT_THAT(s.steps, ElementsAre("/usr/bin/hdiutil info"));
}

TEST(MoveAtLaunch, NoBundleNoCheck) {
  FakeSystem s;
  // No .app folder encloses this path, so even the image list is not fetched. The second half
  // covers an executable path that cannot be found at all; steps is not cleared in between, so the
  // last check covers both launches.
  s.exe = std::filesystem::path("/usr/bin/tessivane");
  at_launch(s);
  EXPECT_TRUE(s.steps.empty());
  s.exe.reset();
  at_launch(s);
  EXPECT_TRUE(s.steps.empty());
}

TEST(MoveAtLaunch, FromTheImageOfferedAcceptedMovedAndReopened) {
  FakeSystem s;
  s.result("/usr/bin/hdiutil info", kImages);
  at_launch(s);
  ASSERT_FALSE(s.dialogs.empty());
  EXPECT_EQ(s.dialogs[0].title, "Move to Applications?");
  EXPECT_THAT(s.dialogs[0].buttons, ElementsAre("Move to Applications", "Not now"));
  // The exact list fixes the order. A leftover partial copy is cleared before ditto writes there,
  // the quarantine mark is taken off under the final name, and opening comes last. No process list
  // or trash step appears because no older copy exists.
  EXPECT_THAT(s.steps,
              ElementsAre("/usr/bin/hdiutil info", std::string("remove ") + kPartial,
                          std::string("/usr/bin/ditto ") + kBundle + " " + kPartial,
                          std::string("rename ") + kPartial + " > " + kTarget,
                          std::string("/usr/bin/xattr -d -r com.apple.quarantine ") + kTarget,
                          std::string("/usr/bin/open -n ") + kTarget +
                              " --args --moved-from /Volumes/Tessivane"));
  // Also fails if no exit was requested, since an empty optional never equals 0.
  EXPECT_EQ(s.exit_code, 0);
  // The offer is the only dialog here. The success message is left to the new copy, which is told
  // about the move through --moved-from.
  EXPECT_EQ(s.dialogs.size(), 1u);
}

TEST(MoveAtLaunch, DeclinedOfferDoesNothing) {
  FakeSystem s;
  // The fake accepts by default, so the refusal has to be set before launch.
  s.accept_offer = false;
  s.result("/usr/bin/hdiutil info", kImages);
  at_launch(s);
  EXPECT_THAT(s.steps, ElementsAre("/usr/bin/hdiutil info"));
}

// A translocated app runs from a temporary path that names no disk image, so the source volume is
// found by looking for the bundle's name on each listed mount. With copies on both A and B, list
// order decides and A is passed on. With none, the move still goes ahead with an empty mount
// argument.
TEST(MoveAtLaunch, TranslocatedSourceIsTheFirstImageHoldingTheBundleOrNone) {
  const std::string translocated =
      "/private/var/folders/x/AppTranslocation/1234/d/Calvenmark Tessivane.app";
  const std::string two_images =
      "/dev/disk4s1\tApple_HFS\t/Volumes/A\n/dev/disk5s1\tApple_HFS\t/Volumes/B\n";
  struct Case {
    std::set<std::string> holding;
    std::string mount_argument;
  } cases[] = {
      {{"/Volumes/A/Calvenmark Tessivane.app", "/Volumes/B/Calvenmark Tessivane.app"},
       "/Volumes/A"},
      {{"/Volumes/B/Calvenmark Tessivane.app"}, "/Volumes/B"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    FakeSystem s;
    s.exe = translocated + "/Contents/MacOS/Calvenmark Tessivane";
    // These join the default kBundle path. Its volume is not in two_images, so it does not count
    // as a match in the third case.
    s.paths.insert(c.holding.begin(), c.holding.end());
    s.result("/usr/bin/hdiutil info", {true, 0, two_images, ""});
    at_launch(s);
    ASSERT_FALSE(s.dialogs.empty());
    EXPECT_EQ(s.dialogs[0].title, "Move to Applications?");
    // run() joins arguments with spaces, so an empty mount shows up as a trailing space after
    // --moved-from.
    EXPECT_EQ(s.steps.back(), "/usr/bin/open -n " + std::string(kTarget) + " --args --moved-from " +
                                  c.mount_argument);
  }
}

TEST(MoveAndReopen, ARunningOlderCopyStopsTheMove) {
  FakeSystem s;
  s.paths.insert(kTarget);
  // Row one is the caller's own pid 42, row two has a sign but no digits, and row three lies in a
  // folder whose name merely begins like the bundle's. The last row gives pid 501 with a leading
  // plus and a path inside the target, so a copy is running.
  s.result("/bin/ps -axo",
           {true, 0,
            "  42 " + std::string(kTarget) +
                "/Contents/MacOS/Calvenmark Tessivane\n"
                "   + /Applications/Calvenmark Tessivane.app/Contents/MacOS/x\n"
                "  77 /Applications/Calvenmark Tessivane.application/Contents/MacOS/x\n"
                "+501 " +
                std::string(kTarget) + "/Contents/MacOS/Calvenmark Tessivane\n",
            ""});
  move_and_reopen(s, kBundle, "/Volumes/Tessivane");
  EXPECT_THAT(s.titles(), ElementsAre("Tessivane is already open"));
  // The process check comes first: no partial copy was removed or written before the move was
  // refused.
  EXPECT_THAT(s.steps, ElementsAre("/bin/ps -axo pid=,comm="));
}

TEST(MoveAndReopen, OwnProcessAndMalformedLinesDoNotCountAsRunning) {
  FakeSystem s;
  s.paths.insert(kTarget);
  // Three rows that must not block the move: the caller's own pid, a dash without digits, and
  // 4294967296, which is one more than a 32-bit process id can hold. Cut down to 32 bits it would
  // become 0, differ from 42 and pass for another running copy.
  s.result("/bin/ps -axo", {true, 0,
                            "  42 " + std::string(kTarget) +
                                "/Contents/MacOS/Calvenmark Tessivane\n"
                                "- " +
                                std::string(kTarget) +
                                "/Contents/MacOS/Calvenmark Tessivane\n"
                                "4294967296 " +
                                std::string(kTarget) + "/Contents/MacOS/Calvenmark Tessivane\n",
                            ""});
  move_and_reopen(s, kBundle, std::nullopt);
  // The older copy, not running, is set aside, replaced, and only then trashed.
  EXPECT_THAT(s.steps, ::testing::IsSupersetOf({
                           std::string("rename ") + kTarget + " > " + kAside,
                           std::string("rename ") + kPartial + " > " + kTarget,
                           std::string("trash ") + kAside,
                       }));
  // Gives the position of a step, or steps.size() when it is absent. An absent trash step would
  // therefore pass the comparison below; the superset check above rules that out.
  const auto at = [&](const std::string& step) {
    return std::find(s.steps.begin(), s.steps.end(), step) - s.steps.begin();
  };
  EXPECT_LT(at(std::string("rename ") + kPartial + " > " + kTarget),
            at(std::string("trash ") + kAside));
  // With no mount known, the switch is still passed, followed by an empty argument.
  EXPECT_EQ(s.steps.back(), std::string("/usr/bin/open -n ") + kTarget + " --args --moved-from ");
  EXPECT_EQ(s.exit_code, 0);
}

TEST(MoveAndReopen, AFailedCopyRemovesThePartialCopyAndLogsTheReason) {
  FakeSystem s;
  // Status 1 makes the fake leave kPartial behind, so its absence below proves that the cleanup
  // ran. The spaces and newline around the error text check that it is trimmed before logging.
  s.result("/usr/bin/ditto", {true, 1, "", "  ditto: No space left on device\n"});
  move_and_reopen(s, kBundle, "/Volumes/Tessivane");
  EXPECT_THAT(s.titles(), ElementsAre("Tessivane could not be moved"));
  EXPECT_THAT(s.dialogs[0].message, HasSubstr("Nothing was changed."));
  EXPECT_FALSE(s.exists(kPartial));
  EXPECT_THAT(s.warnings,
              ElementsAre("move to Applications refused: ditto: No space left on device"));
  // The running copy is the only usable one after a failed move, so it must not quit.
  EXPECT_FALSE(s.exit_code);
}

TEST(MoveAndReopen, AFailedRenamePutsTheOlderCopyBack) {
  FakeSystem s;
  s.paths.insert(kTarget);
  // Setting the older copy aside works and putting the new one in its place fails. The only way to
  // keep a working app is then to rename kAside back to kTarget.
  s.failing_renames.insert(std::string(kPartial) + ">" + kTarget);
  move_and_reopen(s, kBundle, "/Volumes/Tessivane");
  EXPECT_THAT(s.titles(), ElementsAre("Tessivane could not be moved"));
  EXPECT_TRUE(s.exists(kTarget));
  EXPECT_FALSE(s.exists(kAside));
  EXPECT_FALSE(s.exists(kPartial));
  // The older copy may go to the Trash only once its replacement is in place, which never happens
  // here.
  for (const auto& step : s.steps) EXPECT_THAT(step, ::testing::Not(HasSubstr("trash")));
  EXPECT_THAT(s.steps, ::testing::Contains(std::string("rename ") + kAside + " > " + kTarget));
}

TEST(MoveAndReopen, AnOlderCopyThatCannotBeSetAsideStopsBeforeAnythingChanges) {
  FakeSystem s;
  s.paths.insert(kTarget);
  // The first of the two renames fails, so the older copy never leaves its place and there is
  // nothing to put back.
  s.failing_renames.insert(std::string(kTarget) + ">" + kAside);
  move_and_reopen(s, kBundle, std::nullopt);
  EXPECT_THAT(s.titles(), ElementsAre("Tessivane could not be moved"));
  EXPECT_TRUE(s.exists(kTarget));
  EXPECT_FALSE(s.exists(kPartial));
}

TEST(MoveAndReopen, ANewCopyThatDoesNotOpenKeepsTheMove) {
  FakeSystem s;
  // Keyed by the tool and its first argument, -n. The tool starts but reports status 1, after the
  // copy already has its final name.
  s.result("/usr/bin/open -n", {true, 1, "", ""});
  move_and_reopen(s, kBundle, "/Volumes/Tessivane");
  EXPECT_THAT(s.titles(), ElementsAre("Calvenmark Tessivane is in Applications"));
  EXPECT_EQ(s.dialogs[0].message,
            "Quit this copy, eject the disk image, and open Tessivane from your Applications "
            "folder.");
  // The move is not undone, and no exit is requested since no new copy has taken over.
  EXPECT_TRUE(s.exists(kTarget));
  EXPECT_FALSE(s.exit_code);
}

// The two messages differ only in the middle sentence, so comparing the full text tells whether
// the image was reported as ejected.
constexpr const char* kEjected =
    "Tessivane was moved to your Applications folder. The disk image was ejected. From now on, "
    "open Tessivane from Applications or the Dock.";
constexpr const char* kNotEjected =
    "Tessivane was moved to your Applications folder. You can eject the disk image now. From now "
    "on, open Tessivane from Applications or the Dock.";

// Covers the launch that follows a move: the mount named after --moved-from is detached with
// retries, and a single dialog reports the outcome. An image absent from a readable list counts as
// ejected without any detach call.
TEST(ConfirmMove, EjectOutcomes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<ToolResult> listings;
    // Played in turn with the last one repeating, so one busy entry stands for an image that never
    // lets go.
    std::vector<ToolResult> detaches;
    const char* message;
    int detach_calls;
    // A pause follows each failed attempt, the last one included: busy then success gives 2 calls
    // and 1 pause, while twenty failures give 20 and 20.
    int sleeps;
  } cases[] = {
      {"switch is the last argument", {"t", "--moved-from"}, {}, {}, kNotEjected, 0, 0},
      {"empty mount argument", {"t", "--moved-from", ""}, {}, {}, kNotEjected, 0, 0},
      {"image already gone",
       {"t", "--moved-from", "/Volumes/Tessivane"},
       {{true, 0, "/dev/disk2s1\tApple_HFS\t/Volumes/Other\n", ""}},
       {},
       kEjected,
       0,
       0},
      {"detached at the second attempt",
       {"t", "--moved-from", "/Volumes/Tessivane"},
       {kImages},
       {{true, 16, "", "busy"}, {true, 0, "", ""}},
       kEjected,
       2,
       1},
      {"busy twenty times",
       {"t", "--moved-from", "/Volumes/Tessivane"},
       {kImages},
       {{true, 16, "", "busy"}},
       kNotEjected,
       20,
       20},
      // An unreadable listing says nothing about the image: it must not count as ejected.
      {"listing cannot be read",
       {"t", "--moved-from", "/Volumes/Tessivane"},
       {{false, -1, "", ""}},
       {{true, 16, "", "busy"}},
       kNotEjected,
       20,
       20},
      {"listing tool fails",
       {"t", "--moved-from", "/Volumes/Tessivane"},
       {{true, 1, "", "hdiutil: info failed"}},
       {{true, 16, "", "busy"}, {true, 0, "", ""}},
       kEjected,
       2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem s;
    s.args = c.args;
    for (const auto& r : c.listings) s.result("/usr/bin/hdiutil info", r);
    for (const auto& r : c.detaches) s.result("/usr/bin/hdiutil detach", r);
    at_launch(s);
    // The executable is still the default one inside the image, so a second dialog would mean that
    // the move had been offered again.
    ASSERT_EQ(s.dialogs.size(), 1u);
    EXPECT_EQ(s.dialogs[0].title, "Calvenmark Tessivane is in Applications");
    EXPECT_EQ(s.dialogs[0].message, c.message);
    EXPECT_EQ(std::count_if(
                  s.steps.begin(), s.steps.end(),
                  [](const std::string& x) { return x.starts_with("/usr/bin/hdiutil detach"); }),
              c.detach_calls);
    EXPECT_EQ(s.sleeps, c.sleeps);
  }
}

TEST(DiskImages, ListingParsedAndUnreadableListingIsNone) {
  FakeSystem s;
  // The spaced name must lose its outer blanks but keep the inner one, and the disk7 row is
  // dropped because its last field does not begin with a slash.
  s.result("/usr/bin/hdiutil info",
           {true, 0,
            kImageList + "/dev/disk6\t \t  /Volumes/Spaced Name  \n/dev/disk7\tnot a path\n", ""});
  const auto images = disk_images(s);
  ASSERT_TRUE(images);
  EXPECT_THAT(*images, ElementsAre("/Volumes/Tessivane", "/Volumes/Spaced Name"));
  // No result is different from an empty list. An empty list would mean that the image is gone,
  // and the confirmation would then claim an eject that may not have happened.
  FakeSystem broken;
  broken.result("/usr/bin/hdiutil info", {false, -1, "", ""});
  EXPECT_FALSE(disk_images(broken));
}

// A plain prefix test would accept "/Volumes/Tessivane 2", which is another volume. A folder lies
// within itself, but a parent does not lie within its child.
TEST(LiesWithin, WholeComponents) {
  EXPECT_TRUE(lies_within("/Volumes/Tessivane/A.app", "/Volumes/Tessivane"));
  EXPECT_TRUE(lies_within("/Volumes/Tessivane", "/Volumes/Tessivane"));
  EXPECT_FALSE(lies_within("/Volumes/Tessivane 2/A.app", "/Volumes/Tessivane"));
  EXPECT_FALSE(lies_within("/Volumes", "/Volumes/Tessivane"));
}

}  // namespace
}  // namespace install
