// This computer's name as users know it: the system's pretty host name, else the host name, else
// the HOSTNAME variable, else "This computer". Never fails.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::string computer_name();

// The choice itself, from the system's answer (none when it gave none) and the variable.
std::string computer_name_from(const std::optional<std::string>& system_name,
                               const char* hostname_env);

}  // namespace platform
