/*
 * Checks that a paced stream holds back a large reply until the page answers its pings, yet
 * delivers all of it. Reader pulls the bytes on the default main context, so nothing moves unless
 * a test turns that loop. One test keeps the pings and answers them one at a time, the other drops
 * them.
 */
#include "desktop/paced_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Reads the stream the way WebKit does (one async read after another) until it runs dry or is held.
struct Reader {
  GInputStream* stream;
  std::string got;
  bool ended = false;
  bool in_flight = false;
  char buffer[8192];

  // Starts one read whose completion starts the next. The callback writes through this object, so
  // the Reader must stay in place until the read completes.
  void next() {
    in_flight = true;
    g_input_stream_read_async(
        stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Reader*>(data);
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          self->in_flight = false;
          // Zero is the end of the stream and a negative count an error; both stop the chain, so
          // the comparison of the received data tells them apart.
          if (n <= 0) {
            self->ended = true;
            return;
          }
          self->got.append(self->buffer, static_cast<std::size_t>(n));
          self->next();
        },
        this);
  }
  // Turns the loop until nothing more happens for a moment.
  void settle() {
    // Needs 20 idle passes in a row, about a millisecond apart; a single dispatched event starts
    // the count again.
    for (int idle = 0; idle < 20;) {
      if (g_main_context_iteration(nullptr, FALSE)) {
        idle = 0;
      } else {
        ++idle;
        g_usleep(1000);
      }
    }
  }
};

TEST(PacedStream, RunsOnlyAWindowAheadOfThePageAndGoesOnAsThePageCatchesUp) {
  std::string data(8 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  std::vector<std::function<void()>> pings;  // answered only when the test says so
  GInputStream* stream =
      desktop::paced_stream_new(bytes, [&](std::function<void()> done) { pings.push_back(done); });
  // The test gives up its reference here, so the stream must keep the data alive on its own.
  g_bytes_unref(bytes);

  Reader reader{stream};
  reader.next();
  reader.settle();
  const std::size_t held_at = reader.got.size();
  EXPECT_GT(held_at, 0u);
  EXPECT_LT(held_at, 4u << 20) << "the whole reply ran ahead of the page";
  EXPECT_TRUE(reader.in_flight) << "a read is held, not failed";
  ASSERT_FALSE(pings.empty());

  // Each answer lets more through; answered as they come, the whole reply arrives intact.
  while (!reader.ended) {
    ASSERT_FALSE(pings.empty()) << "held with no ping to wait for";
    auto ping = pings.front();
    // Taken out before it is called, since the call may add a new ping to the same list.
    pings.erase(pings.begin());
    ping();
    reader.settle();
  }
  EXPECT_EQ(reader.got, data);
  g_object_unref(stream);
}

TEST(PacedStream, APageThatNeverAnswersOnlySlowsTheReply) {
  std::string data(3 << 20, 'x');
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GInputStream* stream = desktop::paced_stream_new(bytes, [](std::function<void()>) {});
  g_bytes_unref(bytes);
  Reader reader{stream};
  reader.next();
  // settle() would return during the first pause, so this loop waits at least five seconds before
  // giving up.
  for (int i = 0; i < 5000 && !reader.ended; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  EXPECT_TRUE(reader.ended);
  EXPECT_EQ(reader.got.size(), data.size());
  g_object_unref(stream);
}

}  // namespace
