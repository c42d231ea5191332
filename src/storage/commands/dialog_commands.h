// The bodies of the commands that wait for a native dialog. The dialog runs on the main thread
// while the body waits on its worker; the store's lock is taken only afterwards, briefly, so a long
// store operation never freezes the window and an open dialog never blocks the store.
#pragma once

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/dialogs.h"
#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

// tvn_choose_folder (title, startIn): the chosen folder's path, remembered as chosen, or null.
JsonReply choose_folder_command(store::CaseStore& store, desktop::Dialogs& dialogs,
                                const Args& args);

// tvn_pick_files (title): the Open window for several files, no filter and no start folder. Every
// chosen path joins the picked-file set; the reply names those that are regular files as
// {path, name, size}, and is empty when the window was cancelled.
JsonReply pick_files_command(store::CaseStore& store, desktop::Dialogs& dialogs, const Args& args);

}  // namespace storage::commands
