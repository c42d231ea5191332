#include "desktop/paced_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace desktop {
namespace {

constexpr gsize kPingEvery = 256 << 10;  // a ping after each quarter MiB handed out
constexpr gsize kWindow = 2 << 20;       // at most this far ahead of the last answered ping
constexpr guint kPingPatienceMs = 1000;  // an unanswered ping is not waited for longer

struct State {
  GBytes* bytes = nullptr;
  gsize offset = 0;
  gsize acknowledged = 0;  // handed out before the last answered ping
  gsize pinged = 0;        // the mark of the last ping sent
  PagePing ping;
  GTask* waiting = nullptr;  // a read held until the page catches up
  gsize waiting_size = 0;
  void* waiting_buffer = nullptr;
};

}  // namespace
}  // namespace desktop

struct TvnPacedStream {
  GInputStream parent;
  desktop::State* state;
};
struct TvnPacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TvnPacedStream, tvn_paced_stream, G_TYPE_INPUT_STREAM)

namespace desktop {
namespace {

gssize copy_out(State& s, void* buffer, gsize count) {
  const gsize size = g_bytes_get_size(s.bytes);
  const gsize n = std::min(count, size - s.offset);
  std::memcpy(buffer, static_cast<const char*>(g_bytes_get_data(s.bytes, nullptr)) + s.offset, n);
  s.offset += n;
  return static_cast<gssize>(n);
}

bool may_hand_out(const State& s) {
  return s.offset < kWindow + s.acknowledged || s.offset >= g_bytes_get_size(s.bytes);
}

void release_waiting(TvnPacedStream* self) {
  State& s = *self->state;
  if (!s.waiting || !may_hand_out(s)) return;
  GTask* task = s.waiting;
  s.waiting = nullptr;
  g_task_return_int(task, copy_out(s, s.waiting_buffer, s.waiting_size));
  g_object_unref(task);
}

void send_ping(TvnPacedStream* self) {
  State& s = *self->state;
  if (!s.ping || s.offset < s.pinged + kPingEvery) return;
  const gsize mark = s.offset;
  s.pinged = mark;
  // Whichever comes first, the page's answer or the patience running out, moves the window on.
  struct Pending {
    GWeakRef stream;
    gsize mark;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  g_weak_ref_init(&pending->stream, self);
  pending->mark = mark;
  auto answered = [pending] {
    if (pending->done) return;
    pending->done = true;
    auto* stream = static_cast<TvnPacedStream*>(g_weak_ref_get(&pending->stream));
    g_weak_ref_clear(&pending->stream);
    if (!stream) return;
    stream->state->acknowledged = std::max(stream->state->acknowledged, pending->mark);
    release_waiting(stream);
    g_object_unref(stream);
  };
  auto* boxed = new std::function<void()>(answered);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPingPatienceMs,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  s.ping(answered);
}

gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return copy_out(*reinterpret_cast<TvnPacedStream*>(stream)->state, buffer, count);
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancel,
                      GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<TvnPacedStream*>(stream);
  State& s = *self->state;
  GTask* task = g_task_new(stream, cancel, callback, data);
  if (may_hand_out(s)) {
    g_task_return_int(task, copy_out(s, buffer, count));
    g_object_unref(task);
  } else {
    s.waiting = task;
    s.waiting_buffer = buffer;
    s.waiting_size = count;
  }
  send_ping(self);
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

}  // namespace
}  // namespace desktop

static void tvn_paced_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<TvnPacedStream*>(object);
  // A held read keeps its task, and the task keeps the stream: nothing is held here.
  g_bytes_unref(self->state->bytes);
  delete self->state;
  G_OBJECT_CLASS(tvn_paced_stream_parent_class)->finalize(object);
}

static void tvn_paced_stream_class_init(TvnPacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tvn_paced_stream_finalize;
  auto* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = desktop::paced_read;
  stream->read_async = desktop::paced_read_async;
  stream->read_finish = desktop::paced_read_finish;
}

static void tvn_paced_stream_init(TvnPacedStream* self) { self->state = new desktop::State(); }

namespace desktop {

GInputStream* paced_stream_new(GBytes* bytes, PagePing ping) {
  auto* self = static_cast<TvnPacedStream*>(g_object_new(tvn_paced_stream_get_type(), nullptr));
  self->state->bytes = g_bytes_ref(bytes);
  self->state->ping = std::move(ping);
  return G_INPUT_STREAM(self);
}

}  // namespace desktop
