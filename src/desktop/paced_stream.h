// A large reply's bytes as the stream WebKit reads them from, paced to what the page has taken in.
//
// WebKit reads a reply in small pieces as fast as the main loop turns and queues each for the page
// at once, so a reply of hundreds of megabytes queues ahead of every other command's answer, and
// those wait seconds. This stream lets only a small window of bytes run ahead of the page: every
// so often it asks the page for a trivial script's result, which arrives once the page has worked
// through everything sent before it, and it hands out more bytes only as those answers come back.
#pragma once

#include <functional>

typedef struct _GBytes GBytes;
typedef struct _GInputStream GInputStream;

namespace desktop {

// `ping(done)` must call `done` once the page has taken in everything sent so far (or has gone).
using PagePing = std::function<void(std::function<void()> done)>;

// A new stream over `bytes` (a reference is taken). Main thread only.
GInputStream* paced_stream_new(GBytes* bytes, PagePing ping);

}  // namespace desktop
