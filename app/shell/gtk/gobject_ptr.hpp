#pragma once
// Ownership of GLib objects held beyond one function (locals use g_autoptr/g_autofree).
#include <glib-object.h>

#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace qb::shell::gtk {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const noexcept {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes over a reference the caller already owns (a "transfer full" answer).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own on a borrowed object.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A boxed or otherwise non-GObject reference, released by its own function.
template <class T, auto Release>
struct ReleaseWith {
  void operator()(T* object) const noexcept {
    if (object) Release(object);
  }
};

template <class T, auto Release>
using GLibPtr = std::unique_ptr<T, ReleaseWith<T, Release>>;

// A reference taken on the main thread and carried by objects any thread may drop: WebKit's
// objects may be touched on the main thread only, so the release is run there.
template <class T, class Release>
struct ReleaseOnMain {
  void operator()(T* object) const {
    if (object) run_on_main([object] { Release{}(object); });
  }
};

template <class T, class Release = GObjectUnref<T>>
using MainThreadPtr = std::unique_ptr<T, ReleaseOnMain<T, Release>>;

}  // namespace qb::shell::gtk
