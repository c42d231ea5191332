/*
 * Asks the user for a folder or for files through a native dialog and turns the answer into JSON
 * for the page. Both commands read their arguments first, then wait for the dialog, and only then
 * use the store, so a bad argument opens no window. Picked paths pass a text check and an
 * absolute-path check before the store admits them, and the reply is built from that same list.
 */
#include "storage/commands/dialog_commands.h"

#include <glib.h>

#include <system_error>

#include "storage/commands/store_commands.h"

namespace storage::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileNotText =
    "Tessivane cannot open that file because its name or the name of a folder it is in is not "
    "valid text. Rename it, or choose another file.";

// The length is passed explicitly, so the whole string is validated as UTF-8. An empty string
// passes, which is why picked_file tests for an empty name separately.
bool is_text(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr);
}

nlohmann::ordered_json picked_file(const fs::path& path) {
  // The error_code form of file_size does not throw. On failure it returns the largest value of
  // its type, so the reply reports 0 instead.
  std::error_code error;
  const auto size = fs::file_size(path, error);
  std::string name = path.filename().string();
  if (name.empty() || !is_text(name)) name = "file";
  return {{"path", path.string()}, {"name", name}, {"size", error ? 0 : size}};
}

}  // namespace

JsonReply choose_folder_command(store::CaseStore& store, desktop::Dialogs& dialogs,
                                const Args& args) {
  auto title = args.text("title");
  if (!title) return tl::make_unexpected(title.error());
  auto start_in = args.optional_text("startIn");
  if (!start_in) return tl::make_unexpected(start_in.error());
  auto chosen = dialogs.choose_folder(*title, *start_in);
  if (!chosen) return tl::make_unexpected(chosen.error());
  // An empty optional means that no folder was chosen; it becomes JSON null, which the page can
  // tell apart from an error.
  if (!*chosen) return nlohmann::ordered_json(nullptr);
  return chosen_folder_reply(store, std::filesystem::path(**chosen));
}

JsonReply pick_files_command(store::CaseStore& store, desktop::Dialogs& dialogs, const Args& args) {
  auto title = args.text("title");
  if (!title) return tl::make_unexpected(title.error());
  auto chosen = dialogs.open_files(*title, /*multiple=*/true);
  if (!chosen) return tl::make_unexpected(chosen.error());
  std::vector<fs::path> paths;
  for (const auto& text : *chosen) {
    // The page names a picked file back by its path as JSON text, so a path that is not text
    // could never be read; it is refused before anything is admitted.
    if (!is_text(text)) return tl::make_unexpected(std::string(kFileNotText));
    const fs::path path(text);
    // A path that is not absolute is left out silently, without failing the other picks.
    if (path.is_absolute()) paths.push_back(path);
  }
  store.add_picked(paths);
  auto reply = nlohmann::ordered_json::array();
  for (const auto& path : paths) {
    std::error_code error;
    // With the error_code form, a file that vanished after it was picked is left out of the reply
    // and does not raise an exception.
    if (fs::is_regular_file(path, error)) reply.push_back(picked_file(path));
  }
  return reply;
}

}  // namespace storage::commands
