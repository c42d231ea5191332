// The logging facade. Every module logs to a spdlog logger named after its module path under
// "calvenmark_tessivane_lib::". No sink is installed, so records are dropped unless a test or a
// developer attaches one with attach_sink().
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace platform::log {

// The logger of one module, e.g. logger("storage::store"). Made on first use, shared afterwards.
std::shared_ptr<spdlog::logger> logger(std::string_view module_path);

// Attaches a sink to every logger, present and future (for tests and debugging).
void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace platform::log
