// The bodies of the shell's own small commands that reach the case store: the page's log line,
// showing a path in the file manager, recovery copies and saving a download.
#pragma once

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/dialogs.h"
#include "desktop/invocation.h"
#include "platform/desktop_handlers.h"
#include "storage/commands/readers.h"
#include "storage/store/case_store.h"

namespace storage::commands {

// tvn_log (message): one info record of the module's logger, the text exactly as sent.
JsonReply log_command(const Args& args);

// tvn_reveal (caseId?, path?): shows the store's reveal target in the file manager.
JsonReply reveal_command(store::CaseStore& store, platform::DesktopHandlers& handlers,
                         const Args& args);

// tvn_write_recovery_copy (x-folder, x-name, raw bytes): the written file's path.
JsonReply write_recovery_copy_command(store::CaseStore& store,
                                      const desktop::CommandRequest& request);

// tvn_save_download (x-name, x-folder = the export kind, raw bytes): shows the Save window in the
// active case's export folder of that kind, else in `downloads`; the saved path, or null.
JsonReply save_download_command(store::CaseStore& store, desktop::Dialogs& dialogs,
                                const std::filesystem::path& downloads,
                                const desktop::CommandRequest& request);

}  // namespace storage::commands
