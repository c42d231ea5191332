// One command from the page as the host hands it to the command router: its name, its JSON
// arguments or raw body with request headers, and a responder that answers exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

struct CommandRequest {
  std::string command;
  bool raw_body = false;           // bytes (application/octet-stream) rather than JSON text
  std::vector<std::uint8_t> body;  // the JSON text or the raw bytes
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values as sent

  // The header's value as sent, by name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What travels back: a JSON value (its text), raw bytes, or a failure message.
struct CommandReply {
  enum class Kind { Json, Bytes, Failure } kind = Kind::Json;
  std::string text;  // JSON text, or the failure message
  std::vector<std::uint8_t> bytes;
};

// Answers one command exactly once. Dropping it unanswered (a body that threw, a task that was
// never run) answers with a failure, so no page promise waits for ever.
class Responder {
 public:
  using Sink = std::function<void(CommandReply)>;
  explicit Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void json(std::string json_text);
  void bytes(std::vector<std::uint8_t> bytes);
  void fail(std::string message);
  bool answered() const { return !sink_; }

 private:
  void send(CommandReply reply);
  std::unique_ptr<Sink> sink_;
};

struct Invocation {
  CommandRequest request;
  Responder responder;
};

// Takes a command when its name is known (and then answers it through the responder); returns false
// to hand it back unanswered.
using CommandRouter = std::function<bool(Invocation&)>;

}  // namespace desktop
