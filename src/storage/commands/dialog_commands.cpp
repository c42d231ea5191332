#include "storage/commands/dialog_commands.h"

#include "storage/commands/store_commands.h"

namespace storage::commands {

JsonReply choose_folder_command(store::CaseStore& store, desktop::Dialogs& dialogs,
                                const Args& args) {
  auto title = args.text("title");
  if (!title) return tl::make_unexpected(title.error());
  auto start_in = args.optional_text("startIn");
  if (!start_in) return tl::make_unexpected(start_in.error());
  auto chosen = dialogs.choose_folder(*title, *start_in);
  if (!chosen) return tl::make_unexpected(chosen.error());
  if (!*chosen) return nlohmann::ordered_json(nullptr);
  return chosen_folder_reply(store, std::filesystem::path(**chosen));
}

}  // namespace storage::commands
