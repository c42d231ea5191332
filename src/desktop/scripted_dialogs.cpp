// Scripted answers for the native windows, compiled in only with the automation switch and made
// only when the program was started with it (see lib/test_seams).

#include "desktop/dialogs.h"

#ifdef TVN_AUTOMATION

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace desktop {
namespace {

using Answer = tl::expected<std::optional<nlohmann::json>, std::string>;

// The entry for window number `index`, none when the list is used up.
Answer answer_at(const std::filesystem::path& file, std::size_t index) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::make_unexpected("The test answers could not be read: " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing with exceptions off turns malformed or empty text into a discarded value, which is no
  // array and so ends in the error below.
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return tl::make_unexpected(std::string("The test answers are not a list."));
  // With two entries, index 1 gives the last one and index 2 gives none, which callers treat as a
  // cancelled window.
  if (index >= list.size()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(list[index]);
}

// The key alone decides; its value is not looked at.
bool is_cancel(const nlohmann::json& answer) {
  return answer.is_object() && answer.contains("cancel");
}

tl::unexpected<std::string> misfit(const char* kind) {
  return tl::make_unexpected(std::string("The test answer for this window is not a \"") + kind +
                             "\" answer.");
}

}  // namespace

ChosenPath ScriptedDialogs::single(const char* kind) {
  std::lock_guard lock(mutex_);
  // The count moves on even when reading fails or the entry does not fit, so after a misfit at
  // entry 0 the next window takes entry 1.
  auto answer = answer_at(answers_, shown_++);
  if (!answer) return tl::make_unexpected(std::move(answer.error()));
  if (!*answer || is_cancel(**answer)) return std::optional<std::string>{};
  const auto& entry = **answer;
  // The key is checked before the lookup because `[]` on a const JSON object requires that it
  // exists.
  if (!entry.is_object() || !entry.contains(kind) || !entry[kind].is_string()) return misfit(kind);
  return std::optional<std::string>(entry[kind].get<std::string>());
}

ChosenPath ScriptedDialogs::choose_folder(const std::string&, const std::optional<std::string>&) {
  return single("folder");
}

ChosenPath ScriptedDialogs::save_file(const std::string&, const std::string&,
                                      const std::optional<std::string>&) {
  return single("save");
}

ChosenPath ScriptedDialogs::message(const std::string&, const std::string&,
                                    const std::vector<std::string>&) {
  // The label comes back as written, without a comparison against the buttons offered.
  return single("button");
}

ChosenPaths ScriptedDialogs::open_files(const std::string&, bool) {
  std::lock_guard lock(mutex_);
  // Shares the counter and lock with `single`, so windows of different kinds draw from one
  // sequence.
  auto answer = answer_at(answers_, shown_++);
  if (!answer) return tl::make_unexpected(std::move(answer.error()));
  if (!*answer || is_cancel(**answer)) return std::vector<std::string>{};
  const auto& entry = **answer;
  if (!entry.is_object() || !entry.contains("open") || !entry["open"].is_array()) {
    return misfit("open");
  }
  std::vector<std::string> paths;
  for (const auto& path : entry["open"]) {
    // One element that is not a string rejects the whole answer: ["a", 5] gives the error, not
    // "a".
    if (!path.is_string()) return misfit("open");
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

}  // namespace desktop

#endif
