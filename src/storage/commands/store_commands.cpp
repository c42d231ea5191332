/*
 * Case store command bodies. Arguments are read by their camel-case keys through Args, whose
 * failures name the command and the key; everything else is the store's own sentence.
 */
#include "storage/commands/store_commands.h"

namespace storage::commands {
namespace {

template <class T>
JsonReply null_or_error(const tl::expected<T, std::string>& result) {
  if (!result) return tl::unexpected(result.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

JsonReply app_state_command(store::CaseStore& store, const Args&) { return store.app_state(); }

JsonReply set_active_case_command(store::CaseStore& store, const Args& args) {
  const auto case_id = args.text("caseId");
  if (!case_id) return tl::unexpected(case_id.error());
  return null_or_error(store.set_active(*case_id));
}

}  // namespace storage::commands
