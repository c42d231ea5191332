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

#include <tl/expected.hpp>

namespace desktop {

// A request body not read yet, as the web view hands it over: read once, in pieces, from one
// thread at a time (a command's worker, never the main thread).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to `room` bytes into `into`; 0 at the end; the reason when reading failed.
  virtual tl::expected<std::size_t, std::string> read(std::uint8_t* into, std::size_t room) = 0;
};

struct CommandRequest {
  std::string command;
  bool raw_body = false;               // bytes (application/octet-stream) rather than JSON text
  std::vector<std::uint8_t> body;      // the JSON text or the raw bytes, once read
  std::shared_ptr<BodySource> source;  // the body still to read, when the host handed it unread
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values as sent

  // Reads what `source` still holds into `body`; the reason when reading failed.
  tl::expected<void, std::string> read_all();

  // The header's value as sent, by name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What travels back: a JSON value (its text), raw bytes, or a failure message.
struct CommandReply {
  enum class Kind { Json, Bytes, Failure } kind = Kind::Json;
  std::string text;   // JSON text, or the failure message
  std::string bytes;  // raw bytes, handed on without a copy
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
  void bytes(std::string bytes);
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
