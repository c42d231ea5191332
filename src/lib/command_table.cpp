// Dispatch of page commands. The five quit and restart commands answer inside the router's call;
// every other body runs as its own task, so a slow command never holds the main thread, and
// blocking work runs on its own pool without holding a worker meanwhile.

#include "lib/command_table.h"

#include <exception>

#include "lib/commands.h"
#include "storage/project_tables/json_read.h"

namespace lib {
namespace {

BodyResult run_guarded(const Body& body, CommandContext& context) {
  try {
    return body(context);
  } catch (const nlohmann::json::exception& e) {
    return tl::make_unexpected("The command failed: " +
                               storage::project_tables::plain_json_error(e));
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string("The command failed: ") + e.what());
  } catch (...) {
    return tl::make_unexpected(std::string("The command failed."));
  }
}

}  // namespace

void answer(desktop::Responder& responder, BodyResult result) {
  if (!result) {
    responder.fail(std::move(result.error()));
    return;
  }
  if (auto* bytes = std::get_if<Bytes>(&*result)) {
    responder.bytes(std::move(bytes->data));
    return;
  }
  try {
    responder.json(std::get<nlohmann::ordered_json>(*result).dump());
  } catch (const nlohmann::json::exception& e) {
    // The encoder's failure, e.g. text that is not UTF-8, in plain words.
    responder.fail("Tessivane could not send its answer. " +
                   storage::project_tables::plain_json_error(e));
  }
}

void CommandTable::add(Command command) {
  auto name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandTable::dispatch(desktop::Invocation& invocation, desktop::StateRegistry& state,
                            desktop::App* app) {
  const auto it = commands_.find(invocation.request.command);
  if (it == commands_.end()) return false;
  const Command& command = it->second;

  if (command.runs == Runs::Dispatch) {
    CommandContext context{invocation.request, state, app};
    answer(invocation.responder, run_guarded(command.body, context));
    return true;
  }

  // The task owns the request and responder; if the task is dropped unrun, the responder's own
  // destructor still answers. The request body is read there too, off the main thread.
  auto owned = std::make_shared<desktop::Invocation>(std::move(invocation));
  auto task = [owned, &command, &state, app] {
    desktop::CommandRequest& request = owned->request;
    if (!command.streams_body) {
      if (auto read = request.read_all(); !read) {
        owned->responder.fail(std::move(read.error()));
        return;
      }
    }
    CommandContext context{request, state, app};
    answer(owned->responder, run_guarded(command.body, context));
  };
  // Blocking work goes straight to the blocking pool: no worker waits for it. Commands that take
  // the store's lock queue in its lane, holding no thread while they wait for a slot.
  const bool blocking = command.runs == Runs::Blocking;
  if (command.takes_store_lock) {
    blocking ? runtime_->spawn_blocking_store(std::move(task))
             : runtime_->spawn_store(std::move(task));
  } else {
    blocking ? runtime_->spawn_blocking(std::move(task)) : runtime_->spawn(std::move(task));
  }
  return true;
}

std::shared_ptr<CommandTable> command_table(std::shared_ptr<Runtime> runtime) {
  auto table = std::make_shared<CommandTable>(std::move(runtime));
  for (auto& command : all_commands()) table->add(std::move(command));
  return table;
}

}  // namespace lib
