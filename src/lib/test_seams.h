// The test seams of end-to-end runs: compiled in only when the build keeps --automation, and
// honoured only when the program was started with it. Without both, each function returns what an
// ordinary run uses.
//   TVN_TEST_DIALOG_ANSWERS         a JSON file of scripted answers for the native windows
//   TVN_TEST_UPLOAD_PENDING_SUFFIX  a case file whose name ends so counts as not yet uploaded
//   TVN_TEST_UPDATE_FEED            the update feed in place of the build's (the only way to a
//   TVN_TEST_UPDATE_PUBKEY          loopback http://127.0.0.1 server) and its key
// Desktop handlers (web pages, the file manager) need no seam here: tests give the program a home
// folder whose own applications folder and handler list point at a recorder.
#pragma once

#include <memory>

#include "desktop/app.h"
#include "desktop/dialogs.h"
#include "lib/shell_context.h"
#include "storage/sync_status/sync_status.h"
#include "updates/updater.h"

namespace lib {

std::shared_ptr<desktop::Dialogs> make_dialogs(desktop::App& app);
storage::sync_status::UploadProbe make_upload_probe(const desktop::App& app);

// The updater's settings: the build's feed, key and signed-version rule and the product version,
// replacing the program at `target`.
updates::UpdaterConfig make_update_config(const desktop::App& app, const ShellContext& context,
                                          std::filesystem::path target);

// The probe behind TVN_TEST_UPLOAD_PENDING_SUFFIX: false (not uploaded) for a name ending in the
// suffix, the platform's answer otherwise.
storage::sync_status::UploadProbe pending_suffix_probe(std::string suffix);

}  // namespace lib
