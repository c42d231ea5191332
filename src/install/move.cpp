/*
 * Offers to move a program started from a disk image into the Applications folder, carries the
 * move out and finishes it in the new copy. Control crosses two processes: at_launch asks,
 * move_and_reopen copies, swaps and starts the new copy with "--moved-from", and at_launch in that
 * copy sees the flag and runs confirm_move, which ejects the image. The moving and the confirming
 * run on threads started through System, so that object has to outlive them. The target folder's
 * visible name changes by renames alone, after the full copy exists under a hidden name.
 */
#include "install/move.h"

#include <charconv>

namespace install {
namespace {

constexpr const char* kOk = "OK";
constexpr const char* kMovedTitle = "Calvenmark Tessivane is in Applications";
constexpr const char* kMoveFailedTitle = "Tessivane could not be moved";
constexpr const char* kMoveFailed =
    "Tessivane could not be copied into the Applications folder on this Mac. Drag Calvenmark "
    "Tessivane from the disk image into Applications instead. Nothing was changed.";

// Splits at "\n" and drops one "\r" before it. The loop runs while at <= size, so text ending in a
// newline yields a last empty line: "a\n" gives "a" and "". Callers therefore have to tolerate
// empty lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    at = end + 1;
  }
  return out;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Checks the shape of each sequence: the lead byte gives the length n, and the n - 1 bytes after
// it must look like 10xxxxxx. For C3 A9, C3 gives n = 2 and A9 & C0 is 80, so it passes; C3 alone
// fails because i + n exceeds the size.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xe0) == 0xc0 ? 2
                    : (b & 0xf0) == 0xe0 ? 3
                    : (b & 0xf8) == 0xf0 ? 4
                                         : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A decimal process number that fits 32 bits without sign; a leading "+" is accepted.
std::optional<std::uint32_t> pid_of(std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars takes no sign for an unsigned type and reports overflow, so "-5" and "4294967296"
  // both give none. Comparing end with the end of the text rejects trailing characters such as
  // "12a".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Looks for another process whose executable lies in the target's Contents/MacOS folder. A process
// list that could not be started counts as not running, so the move goes on.
bool copy_is_running(System& system, const std::filesystem::path& target) {
  const auto listing = system.run("/bin/ps", {"-axo", "pid=,comm="}, true);
  if (!listing.started) return false;
  const auto executables = target / "Contents" / "MacOS";
  for (const auto& raw : lines_of(listing.out)) {
    const auto first = raw.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // The number column is padded on the left, so the padding goes before the split. The split is
    // at the first space alone, which keeps spaces inside the executable's path: "  812
    // /Applications/My App.app/Contents/MacOS/x" gives "812" and the whole path.
    const std::string line = raw.substr(first);
    const auto space = line.find(' ');
    const std::string number = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const auto pid = pid_of(number);
    if (!pid || *pid == system.own_pid()) continue;
    if (lies_within(trim(rest), executables)) return true;
  }
  return false;
}

void show_ok(System& system, const std::string& title, const std::string& message) {
  system.show(title, message, {kOk}, [](bool) {});
}

}  // namespace

// Walks both paths component by component, so "/Volumes/App 2" does not count as lying in
// "/Volumes/App", which a plain prefix test would accept. Neither path is normalised or resolved
// through links.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::optional<std::vector<std::filesystem::path>> disk_images(System& system) {
  const auto listing = system.run("/usr/bin/hdiutil", {"info"}, true);
  if (!listing.started || listing.status != 0) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (const auto& line : lines_of(listing.out)) {
    if (!line.starts_with("/dev/")) continue;
    // The mount point is the last tab-separated field of a device line:
    // "/dev/disk4s1\tApple_HFS\t/Volumes/X" gives "/Volumes/X". A partition without a mount point
    // ends in a field that does not begin with "/", and is left out.
    const auto tab = line.rfind('\t');
    const std::string field = trim(tab == std::string::npos ? line : line.substr(tab + 1));
    if (!field.empty() && field[0] == '/') out.emplace_back(field);
  }
  return out;
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
  // For "/Volumes/X/Foo.app/Contents/MacOS/Foo" the three steps up pass MacOS and Contents and end
  // at Foo.app.
  const auto bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

void at_launch(System& system) {
  const auto args = system.arguments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    // This flag marks the copy that move_and_reopen started. It confirms the move and returns, so
    // the offer is not shown again. An empty or absent value means the image is unknown, and
    // confirm_move then skips the ejecting.
    if (args[i] != "--moved-from") continue;
    std::optional<std::filesystem::path> source;
    if (i + 1 < args.size() && !args[i + 1].empty()) source = args[i + 1];
    system.start_thread([&system, source] { confirm_move(system, source); });
    return;
  }
  const auto executable = system.executable();
  if (!executable) return;
  const auto bundle = bundle_of(*executable);
  if (!bundle) return;
  // An unreadable listing is treated like an empty one here; confirm_move has to keep the two
  // apart.
  const auto images = disk_images(system).value_or(std::vector<std::filesystem::path>{});
  std::optional<std::filesystem::path> source;
  bool from_image = false;
  for (const auto& mount : images) {
    if (lies_within(*bundle, mount)) {
      source = mount;
      from_image = true;
      break;
    }
  }
  // macOS can run a quarantined app from a randomised path under AppTranslocation, which hides the
  // image it came from. The source is then the first mounted image that holds a bundle of the same
  // name. Without a match the offer still appears, and source stays none.
  if (!from_image && bundle->string().find("/AppTranslocation/") != std::string::npos) {
    from_image = true;
    for (const auto& mount : images) {
      if (system.exists(mount / bundle->filename())) {
        source = mount;
        break;
      }
    }
  }
  if (!from_image) return;
  system.show(
      "Move to Applications?",
      "Calvenmark Tessivane is running from the disk image. Move it to your Applications "
      "folder? It then opens like your other apps, and the disk image can be put away.",
      {"Move to Applications", "Not now"}, [&system, bundle = *bundle, source](bool accepted) {
        if (!accepted) return;
        system.start_thread([&system, bundle, source] { move_and_reopen(system, bundle, source); });
      });
}

// Ordered so that each failure before the final rename can be undone: check for a running copy,
// copy to the partial name, set the older copy aside, rename into place. Later failures no longer
// report the move as failed.
void move_and_reopen(System& system, const std::filesystem::path& bundle,
                     const std::optional<std::filesystem::path>& source_mount) {
  const std::filesystem::path applications = kApplications;
  const auto name = bundle.filename();
  const auto target = applications / name;
  const auto failed = [&](const std::string& reason) {
    system.warn("move to Applications refused: " + reason);
    show_ok(system, kMoveFailedTitle, kMoveFailed);
  };
  // A path ending in a separator has an empty filename. The target would then be the Applications
  // folder itself, and the steps below would try to set that aside.
  if (name.empty()) return failed("The app has no name.");

  if (system.exists(target) && copy_is_running(system, target)) {
    show_ok(system, "Tessivane is already open",
            "The copy of Tessivane in Applications is open. Quit it, then open Tessivane from the "
            "disk image again and choose Move to Applications.");
    return;
  }

  // Foo.app is copied to "/Applications/.Foo.app.partial". Staying in the destination folder lets
  // the last step be a rename instead of a second copy.
  const auto partial = applications / ("." + name.string() + ".partial");
  system.remove_all(partial);  // a leftover of an earlier attempt
  const auto copied = system.run("/usr/bin/ditto", {bundle.string(), partial.string()}, true);
  if (!copied.started) return failed(copied.err);
  if (copied.status != 0) {
    system.remove_all(partial);
    return failed(trim(copied.err));
  }

  // An older copy is set aside under a hidden name, not trashed, until the new copy is in place,
  // so a failed rename can put it back and "Nothing was changed" stays true.
  std::optional<std::filesystem::path> aside;
  if (system.exists(target)) {
    if (!valid_utf8(target.string())) {
      system.remove_all(partial);
      return failed("The path is not plain text.");
    }
    const auto hidden =
        applications / ("." + name.string() + ".previous-" + std::to_string(system.own_pid()));
    if (auto moved = system.rename(target, hidden); !moved) {
      system.remove_all(partial);
      return failed(moved.error());
    }
    aside = hidden;
  }
  // The target name is free at this point. If the rename fails, the older copy goes back first,
  // then the partial copy is removed, and the reported reason is that of the failed rename, not of
  // the restore.
  if (auto placed = system.rename(partial, target); !placed) {
    if (aside) {
      if (auto back = system.rename(*aside, target); !back) {
        system.warn("move to Applications could not put the older copy back from " +
                    aside->string() + ": " + back.error());
      }
    }
    system.remove_all(partial);
    return failed(placed.error());
  }
  // The new copy is already in place, so a failure to trash the older one is logged and the move
  // still counts as done.
  if (aside) {
    if (auto trashed = system.trash(*aside); !trashed) {
      system.warn("move to Applications left the older copy at " + aside->string() + ": " +
                  trashed.error());
    }
  }

  // Done before the new copy is opened, so that it does not start as a quarantined download. The
  // result is not checked: a failure here does not stop the launch.
  system.run("/usr/bin/xattr", {"-d", "-r", "com.apple.quarantine", target.string()}, true);
  // "-n" asks for a new instance although this one is still running, and what follows "--args"
  // reaches the new copy. An unknown image is passed as an empty string, which at_launch reads as
  // none.
  const auto opened = system.run(
      "/usr/bin/open",
      {"-n", target.string(), "--args", "--moved-from", source_mount ? source_mount->string() : ""},
      false);
  if (opened.started && opened.status == 0) {
    // This process still runs from the image and can keep it busy, so it exits to let the new copy
    // detach it.
    system.request_exit(0);
    return;
  }
  show_ok(
      system, kMovedTitle,
      "Quit this copy, eject the disk image, and open Tessivane from your Applications folder.");
}

void confirm_move(System& system, const std::optional<std::filesystem::path>& source_mount) {
  bool ejected = false;
  if (source_mount) {
    // Detaching can fail while the old copy is still closing. Up to 20 attempts with 500 ms after
    // each failure give it about 10 seconds; then the message asks the user to eject the image.
    for (int attempt = 0; attempt < 20 && !ejected; ++attempt) {
      // Only a listing that was read and lacks the image says it is gone.
      const auto images = disk_images(system);
      if (images && std::find(images->begin(), images->end(), *source_mount) == images->end()) {
        ejected = true;
        break;
      }
      const auto detached =
          system.run("/usr/bin/hdiutil", {"detach", source_mount->string()}, true);
      if (detached.started && detached.status == 0) {
        ejected = true;
        break;
      }
      system.sleep(std::chrono::milliseconds(500));
    }
  }
  show_ok(system, kMovedTitle,
          std::string("Tessivane was moved to your Applications folder. ") +
              (ejected ? "The disk image was ejected. From now on, open Tessivane from "
                         "Applications or the Dock."
                       : "You can eject the disk image now. From now on, open Tessivane from "
                         "Applications or the Dock."));
}

}  // namespace install
