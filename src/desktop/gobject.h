// RAII ownership of GLib/GObject references: one strong reference, dropped on destruction.
#pragma once

#include <glib-object.h>

#include <utility>

namespace desktop {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GRef adopt(T* object) {
    GRef r;
    r.object_ = object;
    return r;
  }
  // Adds a reference of our own to a borrowed object.
  static GRef retain(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns memory that GLib allocated (g_free on destruction).
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

}  // namespace desktop
