/*
 * Keeps one process-wide registry of loggers and sinks under a single mutex. Loggers copy the sink
 * list when made, so attach_sink() updates both the list, for later loggers, and each existing
 * logger.
 */
#include "platform/log.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::log {
namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparator lets find() take a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view module_path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(module_path); it != r.loggers.end()) return it->second;
  auto name = "calvenmark_tessivane_lib::" + std::string(module_path);
  auto made = std::make_shared<spdlog::logger>(name, r.sinks.begin(), r.sinks.end());
  // Lets every level through, leaving any filtering to the sinks.
  made->set_level(spdlog::level::trace);
  r.loggers.emplace(std::string(module_path), made);
  return made;
}

void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(sink);
  for (auto& [_, l] : r.loggers) l->sinks().push_back(sink);
}

}  // namespace platform::log
