/*
 * Loading, recovering and saving the settings record. A damaged file is never deleted or
 * overwritten: it is renamed beside the settings file so the user (or support) can still read it,
 * and the fresh record keeps this computer's id when it can be salvaged, so checkouts held by this
 * computer stay recognisable. Loading writes nothing; the case store saves right after.
 */
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log.h"
#include "storage/config/app_config.h"

namespace storage::config {
namespace {

constexpr std::size_t kMaxSettingsBytes = std::size_t{64} << 20;

std::string system_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool is_valid_utf8_stem(const std::string& stem) { return path_text(stem).has_value(); }

std::string set_aside_stem(const std::filesystem::path& settings_path) {
  const auto name = settings_path.filename();
  if (name.empty() || name == "." || name == "..") return "settings";
  const std::string stem = settings_path.stem().native();
  if (stem.empty() || !is_valid_utf8_stem(stem)) return "settings";
  return stem;
}

// "<stem> damaged.json", else "<stem> damaged 2.json", "... 3.json": the first whose status cannot
// be read (so a dangling link counts as free).
std::filesystem::path set_aside_path_for(FileOps& ops, const std::filesystem::path& settings_path) {
  const auto folder = settings_path.parent_path();
  const std::string stem = set_aside_stem(settings_path);
  auto candidate = folder / (stem + " damaged.json");
  for (unsigned long long n = 2;; ++n) {
    struct stat st {};
    if (ops.stat(candidate.c_str(), &st) != 0) return candidate;
    candidate = folder / (stem + " damaged " + std::to_string(n) + ".json");
  }
}

}  // namespace

AppConfig AppConfig::new_(const std::filesystem::path& home) {
  AppConfig config;
  config.schema = 1;
  config.computerId = new_id("computer");
  config.casesRoot = home / "Documents" / "Calvenmark Tessivane";
  return config;
}

tl::expected<LoadedConfig, std::string> AppConfig::load_or_recover(
    const std::filesystem::path& settings_path, const std::filesystem::path& home,
    std::string_view now, FileOps& ops) {
  // Only a regular file is read (a FIFO in its place would hold up the start for ever) and only
  // up to a size no list of cases comes near.
  auto read = read_regular_file(ops, settings_path, kMaxSettingsBytes, /*follow_links=*/true);
  if (!read && read.error() == std::errc::no_such_file_or_directory) {
    return LoadedConfig{.config = AppConfig::new_(home), .reset = false};
  }
  if (!read) {
    return tl::unexpected("Tessivane's settings file could not be read: " + read.error().message());
  }

  auto parsed = read_json_text<AppConfig>(*read);
  if (parsed) return LoadedConfig{.config = std::move(*parsed), .reset = false};

  const auto set_aside = set_aside_path_for(ops, settings_path);
  if (ops.rename(settings_path.c_str(), set_aside.c_str()) != 0) {
    return tl::unexpected(
        "Tessivane's settings file could not be read, and could not be set aside: " +
        system_message(errno));
  }
  platform::log::logger("storage::config")
      ->warn("damaged settings file set aside as {}: {}", set_aside.native(), parsed.error());

  AppConfig config = AppConfig::new_(home);
  if (auto salvaged = salvage_computer_id(*read)) config.computerId = std::move(*salvaged);
  // A recorded, acknowledged migration with no projects keeps the page from moving browser
  // projects in a second time and from showing a notice about a move that did not happen now.
  config.migration = MigrationRecord{.finishedAtIso = std::string(now),
                                     .recoveryPath = std::nullopt,
                                     .projects = {},
                                     .acknowledged = true};
  config.settingsReset = SettingsReset{.setAsidePath = set_aside,
                                       .resetAtIso = std::string(now),
                                       .foundCases = 0,
                                       .acknowledged = false};
  return LoadedConfig{.config = std::move(config), .reset = true};
}

tl::expected<void, std::string> AppConfig::save(const std::filesystem::path& settings_path,
                                                FileOps& ops) const {
  auto text = write_json_text(*this, JsonForm::pretty);
  if (!text) return tl::unexpected(text.error());
  auto written = write_atomically(settings_path, *text, ops);
  if (!written) {
    return tl::unexpected("Tessivane's settings could not be saved: " + written.error().message());
  }
  return {};
}

const KnownCase* AppConfig::case_(std::string_view id) const {
  for (const auto& known : cases) {
    if (known.id == id) return &known;
  }
  return nullptr;
}

KnownCase* AppConfig::case_mut(std::string_view id) {
  return const_cast<KnownCase*>(std::as_const(*this).case_(id));
}

}  // namespace storage::config
