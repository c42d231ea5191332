/*
 * Reads a command's body out of its source and sends its one reply. The answer methods and the
 * destructor all end in `send`, which gives up the sink on the first reply, so an empty `sink_`
 * marks a responder as answered or moved from.
 */
#include "desktop/invocation.h"

#include <strings.h>

namespace desktop {

std::optional<std::string_view> CommandRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

tl::expected<void, std::string> CommandRequest::read_all() {
  if (!source) return {};
  // Taking the source out first makes a later call return at once, even after a failed read.
  auto from = std::move(source);
  constexpr std::size_t kPiece = 1 << 20;
  for (;;) {
    const std::size_t at = body.size();
    body.resize(at + kPiece);
    auto got = from->read(body.data() + at, kPiece);
    // Trims the unfilled room before the error check, so a failure leaves just the bytes of
    // earlier reads.
    body.resize(at + (got ? *got : 0));
    if (!got) return tl::make_unexpected(std::move(got.error()));
    if (*got == 0) return {};
  }
}

Responder::~Responder() {
  if (sink_) send({CommandReply::Kind::Failure, "The command ended without an answer.", {}});
}

void Responder::json(std::string json_text) {
  send({CommandReply::Kind::Json, std::move(json_text), {}});
}

void Responder::bytes(std::string bytes) {
  send({CommandReply::Kind::Bytes, {}, std::move(bytes)});
}

void Responder::fail(std::string message) {
  send({CommandReply::Kind::Failure, std::move(message), {}});
}

void Responder::send(CommandReply reply) {
  if (!sink_) return;  // a second answer is dropped: the first one already went out
  auto sink = std::move(sink_);
  (*sink)(std::move(reply));
}

}  // namespace desktop
