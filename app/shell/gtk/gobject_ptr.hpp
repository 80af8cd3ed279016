#pragma once
// Ownership of GLib objects held beyond one function (locals use g_autoptr/g_autofree).
#include <glib-object.h>

#include <memory>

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

}  // namespace qb::shell::gtk
