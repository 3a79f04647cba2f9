#pragma once
// Owners of GLib and GObject resources: each a unique_ptr that releases with the resource's own
// function, so that no path forgets a free or frees twice.
#include <glib-object.h>

#include <memory>

namespace platform::glib {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* resource) const {
    if (resource != nullptr) Release(resource);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

using StringPtr = Owned<gchar, g_free>;           // a text that GLib made
using StringListPtr = Owned<gchar*, g_strfreev>;  // a list of such texts, ended by a null
using ErrorPtr = Owned<GError, g_error_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;
using HashTablePtr = Owned<GHashTable, g_hash_table_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;
using ContextPtr = Owned<GMainContext, g_main_context_unref>;
using LoopPtr = Owned<GMainLoop, g_main_loop_unref>;
using SourcePtr = Owned<GSource, g_source_unref>;
// One reference to any GObject (a stream, a WebKit object, a GTK style provider).
template <class T>
using ObjectPtr = Owned<T, g_object_unref>;

}  // namespace platform::glib
