// The command table: every command the page may send, where its body runs, and the dispatch that
// the host's router calls for each invocation. Each command is registered when its body exists;
// a name that is not registered is handed back, and the host answers "Command {name} not found".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/app.h"
#include "desktop/invocation.h"
#include "lib/runtime.h"

namespace lib {

// Where a body runs: inside the router's call (the quit commands), as a task on the runtime, as a
// task that hands its work to the blocking pool, or as a task that waits for a native dialog.
enum class Runs { Dispatch, Task, Blocking, Dialog };

// A raw reply's bytes, moved along without a copy.
struct Bytes {
  std::string data;
};
using BodyOutput = std::variant<nlohmann::ordered_json, Bytes>;
using BodyResult = tl::expected<BodyOutput, std::string>;

struct CommandContext {
  const desktop::CommandRequest& request;
  desktop::StateRegistry& state;
  desktop::App* app;  // for the bodies that need the application (quit, restart, events)
};

using Body = std::function<BodyResult(CommandContext&)>;

struct Command {
  std::string name;
  Runs runs = Runs::Task;
  Body body;
  // The body reads the request's bytes itself as they arrive (request.source); every other
  // command finds them read into request.body before it runs.
  bool streams_body = false;
  // The body takes the case store's lock: it runs in the runtime's store lane, so that commands
  // waiting for the lock never take every thread.
  bool takes_store_lock = false;
};

class CommandTable {
 public:
  explicit CommandTable(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  void add(Command command);

  // Takes the invocation when its name is registered (exact, case-sensitive match) and answers it
  // exactly once, also when the body throws; returns false otherwise.
  bool dispatch(desktop::Invocation& invocation, desktop::StateRegistry& state, desktop::App* app);

 private:
  std::shared_ptr<Runtime> runtime_;
  std::unordered_map<std::string, Command> commands_;
};

// Turns a body's result into the reply: JSON text, raw bytes or the failure message.
void answer(desktop::Responder& responder, BodyResult result);

// The table with every command whose body exists.
std::shared_ptr<CommandTable> command_table(std::shared_ptr<Runtime> runtime);

}  // namespace lib
