#pragma once
// Ownership of GLib objects, explicit at every call: a GObject pointer is made
// either by adopting a reference the caller owns (transfer full) or by
// retaining a borrowed one (transfer none) — never implicitly from a raw
// pointer. Plain GLib allocations go into GUniquePtr with the deleter of
// their type. Signal handlers and main-loop sources are RAII handles that
// disconnect or remove in their destructor.
//
// Header-only and free of GTK/WebKit, so the web-process extension uses it too.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace fw::gtk {

// ---------------------------------------------------------------- GObject

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}

  // Takes over a reference the caller owns.
  static GObjectPtr adopt(T* p) {
    GObjectPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference to a borrowed pointer.
  static GObjectPtr retain(T* p) {
    GObjectPtr r;
    if (p) g_object_ref(p);
    r.p_ = p;
    return r;
  }
  // Sinks a floating reference (a new GtkWidget), or adds one when it is not floating.
  static GObjectPtr sink(T* p) {
    GObjectPtr r;
    if (p) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }

  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const GObjectPtr& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------- plain GLib values

template <typename T>
struct GDeleter;
template <>
struct GDeleter<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GDeleter<char> {
  void operator()(char* p) const { g_free(p); }
};
template <>
struct GDeleter<char*> {  // a NULL-terminated string vector
  void operator()(char** p) const { g_strfreev(p); }
};
template <>
struct GDeleter<GVariant> {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct GDeleter<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct GDeleter<GMainLoop> {
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};
template <>
struct GDeleter<GUri> {
  void operator()(GUri* p) const { g_uri_unref(p); }
};
template <>
struct GDeleter<GHashTable> {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
template <>
struct GDeleter<GSource> {
  void operator()(GSource* p) const { g_source_unref(p); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GDeleter<T>>;

// Hands a GUniquePtr to a C out-parameter for the length of one call:
//   g_file_get_contents(path, &data, &len, out_ptr(error));
template <typename T>
class OutPtr {
 public:
  explicit OutPtr(GUniquePtr<T>& owner) : owner_(owner) {}
  ~OutPtr() { owner_.reset(raw_); }
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  operator T**() { return &raw_; }

 private:
  GUniquePtr<T>& owner_;
  T* raw_ = nullptr;
};
template <typename T>
OutPtr<T> out_ptr(GUniquePtr<T>& owner) {
  return OutPtr<T>(owner);
}

// ---------------------------------------------------------------- signals

// One signal handler; disconnected when the handle dies, unless the instance
// is already gone (watched through a weak reference).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : id_(id) {
    if (instance && id) {
      ref_ = std::make_unique<GWeakRef>();
      g_weak_ref_init(ref_.get(), instance);
    }
  }
  SignalConnection(SignalConnection&& o) noexcept = default;
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      ref_ = std::move(o.ref_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!ref_) return;
    if (gpointer obj = g_weak_ref_get(ref_.get())) {
      if (id_ && g_signal_handler_is_connected(obj, id_)) g_signal_handler_disconnect(obj, id_);
      g_object_unref(obj);
    }
    g_weak_ref_clear(ref_.get());
    ref_.reset();
    id_ = 0;
  }

 private:
  std::unique_ptr<GWeakRef> ref_;
  gulong id_ = 0;
};

inline SignalConnection connect_signal(gpointer instance, const char* signal, GCallback handler,
                                       gpointer data, GConnectFlags flags = GConnectFlags(0)) {
  return SignalConnection(instance,
                          g_signal_connect_data(instance, signal, handler, data, nullptr, flags));
}

// ---------------------------------------------------------------- main-loop sources

// A source attached to a main context; destroyed (removed) with the handle.
// Destroying a source that already ran out is harmless.
class SourceHandle {
 public:
  SourceHandle() = default;
  // Takes over `source`, which the caller has attached and still references.
  static SourceHandle adopt(GSource* source) {
    SourceHandle h;
    h.src_.reset(source);
    return h;
  }
  // Finds an attached source of the default context by id.
  static SourceHandle from_id(guint id) {
    SourceHandle h;
    if (GSource* s = id ? g_main_context_find_source_by_id(nullptr, id) : nullptr)
      h.src_.reset(g_source_ref(s));
    return h;
  }
  SourceHandle(SourceHandle&&) noexcept = default;
  SourceHandle& operator=(SourceHandle&& o) noexcept {
    if (this != &o) {
      remove();
      src_ = std::move(o.src_);
    }
    return *this;
  }
  ~SourceHandle() { remove(); }

  void remove() {
    if (src_) g_source_destroy(src_.get());
    src_.reset();
  }
  bool active() const { return src_ && !g_source_is_destroyed(src_.get()); }

 private:
  GUniquePtr<GSource> src_;
};

}  // namespace fw::gtk
