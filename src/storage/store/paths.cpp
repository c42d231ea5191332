/*
 * Path helpers of the case store. Paths are compared by their parts, never as text, so a trailing
 * slash or a "." part never makes one folder look like another.
 */
#include "storage/store/paths.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>

#include <array>
#include <cctype>
#include <memory>
#include <vector>

#include "storage/layout/layout.h"

namespace storage::store {
namespace {

// Empty parts, which a trailing slash produces, are dropped along with "." parts, while ".." is
// kept as it stands. The root counts as a part: "/a/./b/" gives "/", "a" and "b", so an absolute
// path does not equal a relative one.
std::vector<std::string> parts_of(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// A `from` equal to the number of parts gives an empty string.
std::string join(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    // The root of an absolute path is "/" itself; joining it with "/" would double it.
    if (parts[i] == "/") continue;
    out += parts[i];
  }
  return out;
}

// Gives the raw text with its newline, or none when popen fails. The exit status is not looked at,
// so a tool that prints nothing yields an empty string, which utc_offset_seconds turns into 0.
std::optional<std::string> run_system_date() {
  struct Closer {
    void operator()(FILE* f) const { pclose(f); }
  };
  std::unique_ptr<FILE, Closer> pipe(popen("/bin/date +%z", "r"));
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 64> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// One character that is not a digit makes the whole result 0. There is no overflow check; the
// callers here pass two characters, so the value stays below 100.
long number_or_zero(std::string_view digits) {
  long value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string relative_to(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto base_parts = parts_of(base);
  const auto path_parts = parts_of(path);
  bool below = path_parts.size() >= base_parts.size();
  for (std::size_t i = 0; below && i < base_parts.size(); ++i) {
    below = base_parts[i] == path_parts[i];
  }
  // Skipping the base's parts leaves the rest: base "/case" has two parts, so "/case/a/b" gives
  // "a/b", and the base itself gives an empty string.
  return join(path_parts, below ? base_parts.size() : 0);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return parts_of(a) == parts_of(b);
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto folder_parts = parts_of(folder);
  const auto path_parts = parts_of(path);
  if (path_parts.size() < folder_parts.size()) return false;
  for (std::size_t i = 0; i < folder_parts.size(); ++i) {
    // "/a/bc" is not within "/a/b", because the parts "bc" and "b" differ although the text begins
    // alike.
    if (folder_parts[i] != path_parts[i]) return false;
  }
  return true;
}

std::filesystem::path without_trailing_slash(std::filesystem::path path) {
  // The parent of "/" is "/" itself, so the last test is what ends the loop at the root.
  while (path.filename().empty() && path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
  }
  return path;
}

std::vector<std::filesystem::directory_entry> visible_folders(const std::filesystem::path& folder,
                                                              bool* listed) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (listed != nullptr) *listed = !error;
  if (error) return entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    // symlink_status looks at the link itself, so a link to a folder is not taken for a folder.
    const auto status = it->symlink_status(kind_error);
    if (kind_error || !std::filesystem::is_directory(status)) continue;
    if (it->path().filename().string().starts_with('.')) continue;
    entries.push_back(*it);
  }
  return entries;
}

bool real_case_folder(const std::filesystem::path& case_folder, const std::filesystem::path& path) {
  return layout::no_links_inside(case_folder, path).has_value();
}

std::string valid_utf8(std::string text) {
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // GLib returns a newly allocated string that has to go back through g_free; the return below
  // copies it before the holder frees it.
  const std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  return valid.get();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

long utc_offset_seconds(const DateTool& run_date) {
  const auto output = run_date();
  if (!output) return 0;
  const std::string text = trim(*output);
  // The length check keeps both substr calls in range: "-0800" gives 8 * 3600 + 0 = 28800,
  // returned as -28800.
  if (text.size() != 5) return 0;
  const long seconds =
      number_or_zero(text.substr(1, 2)) * 3600 + number_or_zero(text.substr(3, 2)) * 60;
  return text[0] == '-' ? -seconds : seconds;
}

std::string chrono_like_stamp(std::chrono::system_clock::time_point now, const DateTool& run_date) {
  using namespace std::chrono;
  long long seconds = duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  seconds += utc_offset_seconds(run_date);
  // The shifted count is split as if it were UTC: 19800 seconds is day 0 with 19800 left over,
  // which prints as "1970-01-01 053000".
  const sys_days day{floor<days>(sys_seconds{std::chrono::seconds{seconds}}).time_since_epoch()};
  const year_month_day date{day};
  const long long in_day =
      seconds - duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld%02lld%02lld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), in_day / 3600, (in_day / 60) % 60, in_day % 60);
  return text;
}

std::string chrono_like_stamp() {
  return chrono_like_stamp(std::chrono::system_clock::now(), run_system_date);
}

}  // namespace storage::store
