/*
 * Finds a displayable name for this computer by falling through several sources. computer_name()
 * gathers the system's answer, and computer_name_from() cleans it and chooses, so the choice can
 * be exercised without touching the machine.
 */
#include "platform/computer_name.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <glib.h>

namespace platform {
namespace {

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  // For " pc\n", first is 1 and last is 2, so two characters are kept.
  return s.substr(first, last - first + 1);
}

// PRETTY_HOSTNAME from /etc/machine-info, where the desktop keeps the name the user gave.
std::optional<std::string> pretty_host_name() {
  std::ifstream in("/etc/machine-info");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    // The prefix is 16 characters long; PRETTY_HOSTNAME="Front Desk" leaves the quoted text, whose
    // outer quotes are then dropped.
    std::string value = line.substr(16);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string computer_name_from(const std::optional<std::string>& system_name,
                               const char* hostname_env) {
  if (system_name) {
    // Invalid UTF-8 is replaced, as the name is shown and written into checkouts.
    char* valid = g_utf8_make_valid(system_name->c_str(), static_cast<gssize>(system_name->size()));
    std::string name = trimmed(valid);
    g_free(valid);
    if (!name.empty()) return name;
  }
  if (hostname_env && *hostname_env && g_utf8_validate(hostname_env, -1, nullptr)) {
    return hostname_env;
  }
  return "This computer";
}

std::string computer_name() {
  auto name = pretty_host_name();
  if (!name || trimmed(*name).empty()) {
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so even a cut-off name stays terminated. On
    // failure the earlier value remains.
    if (gethostname(buf, sizeof buf - 1) == 0) name = std::string(buf);
  }
  return computer_name_from(name, std::getenv("HOSTNAME"));
}

}  // namespace platform
