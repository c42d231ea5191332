/*
 * Carries out four small shell commands by joining the case store to the desktop: a log line, the
 * file manager and two ways of writing bytes. The commands with raw bodies read their headers
 * first and the bytes after, so a bad header fails before the body is collected. The store decides
 * on paths and does the writing, while the handlers and dialogs only show things. Each step that
 * fails ends the command with its own sentence.
 */
#include "storage/commands/shell_commands.h"

#include "platform/log.h"
#include "storage/layout/layout.h"

namespace storage::commands {
namespace {

// A view, not a copy: the vector must stay alive and unchanged while the text is in use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The message is passed as an argument and not as the format, so braces in it are logged as they
// are.
JsonReply log_command(const Args& args) {
  TVN_TRY_ARG(message, args.text("message"));
  platform::log::logger("storage::commands")->info("{}", *message);
  return nlohmann::ordered_json(nullptr);
}

JsonReply reveal_command(store::CaseStore& store, platform::DesktopHandlers& handlers,
                         const Args& args) {
  TVN_TRY_ARG(case_id, args.optional_text("caseId"));
  TVN_TRY_ARG(path, args.optional_text("path"));
  TVN_TRY_ARG(target, store.reveal_target(*case_id, *path));
  // The store's lock is released by now; the file manager is asked without it.
  const bool select = layout::reveal_selects_only(*target);
  return null_or_error(handlers.show_in_file_manager(*target, select));
}

JsonReply write_recovery_copy_command(store::CaseStore& store,
                                      const desktop::CommandRequest& request) {
  TVN_TRY_ARG(folder, header(request, "x-folder"));
  TVN_TRY_ARG(name, header(request, "x-name"));
  TVN_TRY_ARG(bytes, body(request));
  TVN_TRY_ARG(path, store.write_recovery_copy(*folder, *name, as_text(*bytes)));
  return nlohmann::ordered_json(path->string());
}

JsonReply save_download_command(store::CaseStore& store, desktop::Dialogs& dialogs,
                                const std::filesystem::path& downloads,
                                const desktop::CommandRequest& request) {
  TVN_TRY_ARG(name, header(request, "x-name"));
  std::optional<std::string> kind;
  // Tested first because header would turn absence into a failure; here absence only leaves kind
  // empty.
  if (request.header("x-folder")) {
    TVN_TRY_ARG(folder, header(request, "x-folder"));
    kind = std::move(*folder);
  }
  TVN_TRY_ARG(bytes, body(request));
  const auto start = store.save_start_folder(kind).value_or(downloads);
  TVN_TRY_ARG(chosen, dialogs.save_file("Save", *name, start.string()));
  // Two layers: a failed window has already returned above, and an empty choice inside a success
  // means no file was chosen, so nothing is written.
  if (!*chosen) return nlohmann::ordered_json(nullptr);
  TVN_TRY_ARG(saved, store.save_download(**chosen, as_text(*bytes)));
  return nlohmann::ordered_json(saved->string());
}

}  // namespace storage::commands
