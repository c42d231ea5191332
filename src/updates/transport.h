// The one network request of the updater: a GET whose body streams into a sink, refused past a size
// cap or a time limit for the whole request. The updater decides which addresses may be asked; this
// layer only fetches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace updates {

// Takes the next piece of the body; false stops the transfer.
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails (with a reason for the log, never shown) on no connection, a status other than 2xx, a
  // body larger than `cap` bytes, a request not finished within `time_limit`, or a sink that
  // stopped.
  virtual tl::expected<void, std::string> get(const std::string& url, std::uint64_t cap,
                                              std::chrono::milliseconds time_limit,
                                              const Sink& sink) = 0;
};

// libcurl. `allow_http` admits plain http (the loopback test server); redirects follow https only.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(bool allow_http) : allow_http_(allow_http) {}
  tl::expected<void, std::string> get(const std::string& url, std::uint64_t cap,
                                      std::chrono::milliseconds time_limit,
                                      const Sink& sink) override;

 private:
  bool allow_http_;
};

}  // namespace updates
