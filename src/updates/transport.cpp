/*
 * Streams one GET through libcurl into the caller's sink. get sets up a handle of its own and
 * blocks in curl_easy_perform, which hands the body to on_data piece by piece; the Transfer on
 * get's stack carries the sink and the cap in and the over-cap mark back out.
 */
#include "updates/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace updates {
namespace {

struct Transfer {
  const Sink* sink;
  std::uint64_t cap;
  std::uint64_t received = 0;
  bool over_cap = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  // Tested before the sink sees the piece: with a cap of 100 and 90 received, a piece of 20 stops
  // the transfer and the sink keeps its 90. Exactly 100 passes.
  if (transfer->received > transfer->cap) {
    transfer->over_cap = true;
    return 0;  // stops the transfer
  }
  return (*transfer->sink)(reinterpret_cast<const std::uint8_t*>(data), bytes) ? bytes : 0;
}

}  // namespace

tl::expected<void, std::string> CurlTransport::get(const std::string& url, std::uint64_t cap,
                                                   std::chrono::milliseconds time_limit,
                                                   const Sink& sink) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::make_unexpected(std::string("no transfer handle"));
  Transfer transfer{&sink, cap};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allow_http_ ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Refuses early when the server announces a larger size; on_data covers bodies of unannounced
  // length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  // A stalled or trickling server must not hold a command worker: the whole request has its limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(h);
  // over_cap is tested first because libcurl reports that stop only as a write error.
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    return tl::make_unexpected(std::string("the answer is larger than allowed"));
  }
  if (code != CURLE_OK) return tl::make_unexpected(std::string(curl_easy_strerror(code)));
  return {};
}

}  // namespace updates
