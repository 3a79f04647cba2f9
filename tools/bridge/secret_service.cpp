/*
 * Asks the message bus itself, not the Secret Service, about one name: first whether it has an
 * owner, and only if not, whether it is among the names the bus can start. Neither question starts
 * the service. A failed call counts as "no", so the caller gets a plain bool and no reason.
 */
#include "secret_service.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bridge {

namespace {

constexpr const char* SERVICE_NAME = "org.freedesktop.secrets";
constexpr int BUS_TIMEOUT_MS = 2000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The result is empty when the call fails, times out or answers with another type than reply_type;
// the error text is dropped. A floating parameters value is consumed by the call, so callers do
// not unref it.
Variant ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

bool owned(GDBusConnection* bus) {
  Variant reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", SERVICE_NAME), "(b)");
  gboolean has_owner = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner;
}

bool activatable(GDBusConnection* bus) {
  Variant reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  Variant names(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const gchar** list = g_variant_get_strv(names.get(), &count);
  bool found = false;
  for (gsize i = 0; i < count && !found; ++i) found = std::strcmp(list[i], SERVICE_NAME) == 0;
  // Frees only the array: its strings belong to names, which must therefore live until the loop is
  // done.
  g_free(list);
  return found;
}

}  // namespace

bool secret_service_reachable() {
  // Without an address GLib would fall back to starting a bus of its own for the display.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  if (!bus) return false;
  return owned(bus.get()) || activatable(bus.get());
}

}  // namespace bridge
