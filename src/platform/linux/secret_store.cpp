#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>

#include "platform/linux/glib_ptr.h"

namespace platform {

namespace {

// After the bound the call is cancelled; its answer (the cancellation) is waited for this much
// longer, so that a prompt it put up is withdrawn before the caller goes on.
constexpr std::chrono::milliseconds WITHDRAWAL_GRACE = std::chrono::seconds(2);

// The schema's name is matched along with the attributes, so changing it or an attribute name
// would leave stored credentials unfound. The entry with a null name ends the list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.ventaro.Desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

using glib::ContextPtr;
using glib::ErrorPtr;
using glib::LoopPtr;
using glib::SourcePtr;
using TablePtr = glib::HashTablePtr;
using CancellablePtr = glib::ObjectPtr<GCancellable>;
using ResultPtr = glib::ObjectPtr<GAsyncResult>;
void free_item_list(GList* items) {
  g_list_free_full(items, g_object_unref);
}
using ItemsPtr = glib::Owned<GList, free_item_list>;
using ValuePtr = glib::Owned<SecretValue, secret_value_unref>;

CredentialError unavailable(std::string message) {
  return CredentialError{CredentialError::Kind::Unavailable, std::move(message)};
}

// No session bus, no Secret Service, a cancelled call or a locked collection: the store cannot be
// reached.
CredentialError error_of(const GError* error) {
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                     (error->domain == SECRET_ERROR &&
                      (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return CredentialError{unreachable ? CredentialError::Kind::Unavailable : CredentialError::Kind::Failed,
                         error->message != nullptr ? error->message : "the Secret Service failed"};
}

std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

TablePtr attributes_of(const std::string& service, const std::string& user) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("user"), g_strdup(user.c_str()));
  return table;
}

// One asynchronous call, shared with its completion callback, which may come after the caller has
// stopped waiting.
struct PendingCall {
  LoopPtr loop;
  ResultPtr result;
};

void on_answer(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<PendingCall>> holder(static_cast<std::shared_ptr<PendingCall>*>(data));
  PendingCall& call = **holder;
  call.result.reset(G_ASYNC_RESULT(g_object_ref(result)));
  g_main_loop_quit(call.loop.get());
}

SourcePtr attach_timeout(GMainContext* context, std::chrono::milliseconds after, gpointer data,
                         GSourceFunc callback) {
  SourcePtr source(g_timeout_source_new(static_cast<guint>(after.count())));
  g_source_set_callback(source.get(), callback, data, nullptr);
  g_source_attach(source.get(), context);
  return source;
}

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Where the calls of one operation are answered, from their start until the objects of their
// answer are gone. The thread that runs its context's loop (the main loop, during the setup step)
// turns that loop while it waits; any other thread turns a private context.
class CallContext {
 public:
  CallContext() : m_context(g_main_context_ref_thread_default()) {
    m_private = !g_main_context_is_owner(m_context.get());
    if (!m_private) return;
    m_context.reset(g_main_context_new());
    g_main_context_push_thread_default(m_context.get());
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  ~CallContext() {
    if (!m_private) return;
    // GDBus releases the signal subscriptions of libsecret's objects on the context that made them,
    // once they are gone: that work runs here, before the context goes.
    for (int i = 0; i < 64 && g_main_context_iteration(m_context.get(), FALSE); ++i) {
    }
    g_main_context_pop_thread_default(m_context.get());
  }

  GMainContext* get() const { return m_context.get(); }

 private:
  ContextPtr m_context;
  bool m_private = false;
};

// Starts the call and waits for its answer at most `bound`; none when it ran out.
ResultPtr wait_bounded(const CallContext& context, std::chrono::milliseconds bound, const Start& start) {
  auto call = std::make_shared<PendingCall>();
  call->loop.reset(g_main_loop_new(context.get(), FALSE));
  CancellablePtr cancellable(g_cancellable_new());

  start(cancellable.get(), on_answer, new std::shared_ptr<PendingCall>(call));

  struct Timers {
    GCancellable* cancellable;
    GMainLoop* loop;
  } timers{cancellable.get(), call->loop.get()};
  SourcePtr cancel_at = attach_timeout(context.get(), bound, &timers, [](gpointer data) -> gboolean {
    g_cancellable_cancel(static_cast<Timers*>(data)->cancellable);
    return G_SOURCE_REMOVE;
  });
  SourcePtr give_up_at =
      attach_timeout(context.get(), bound + WITHDRAWAL_GRACE, &timers, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Timers*>(data)->loop);
        return G_SOURCE_REMOVE;
      });

  if (!call->result) g_main_loop_run(call->loop.get());
  bool ran_out = g_cancellable_is_cancelled(cancellable.get());
  g_source_destroy(cancel_at.get());
  g_source_destroy(give_up_at.get());
  if (ran_out) return nullptr;
  return std::move(call->result);
}

// The call's outcome, through its finish function: a call that ran out, and the store's errors,
// as credential errors.
template <class T>
common::Result<T, CredentialError> call_bounded(const CallContext& context, std::chrono::milliseconds bound,
                                                const Start& start, T (*finish)(GAsyncResult*, GError**)) {
  ResultPtr result = wait_bounded(context, bound, start);
  if (!result)
    return tl::unexpected(unavailable("the Secret Service did not answer within " + bound_text(bound)));
  GError* raw_error = nullptr;
  T value = finish(result.get(), &raw_error);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_of(error.get()));
  return value;
}

}  // namespace

common::Result<std::string, CredentialError> SecretServiceStore::read(const std::string& service,
                                                                      const std::string& user) {
  CallContext context;  // first: it outlives the answer's objects
  TablePtr attributes = attributes_of(service, user);
  auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  auto found = call_bounded<GList*>(
      context, m_bound,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_search(nullptr, credential_schema(), attributes.get(), flags, cancellable, done, data);
      },
      [](GAsyncResult* result, GError** error) {
        return secret_service_search_finish(nullptr, result, error);
      });
  if (!found) return tl::unexpected(found.error());
  ItemsPtr items(*found);
  if (!items) return tl::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such credential"});
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    if (secret_item_get_locked(item)) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }
  // The entry is there, but its collection stayed locked (the unlock was refused or could not be
  // asked for): a new secret must not replace it.
  return tl::unexpected(unavailable("the credential is locked"));
}

common::Result<void, CredentialError> SecretServiceStore::write(const std::string& service,
                                                                const std::string& user,
                                                                const std::string& secret) {
  CallContext context;  // first: it outlives the answer's objects
  TablePtr attributes = attributes_of(service, user);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  std::string label = service + " " + user;
  auto stored = call_bounded<gboolean>(
      context, m_bound,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_storev_binary(credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value.get(), cancellable, done, data);
      },
      secret_password_store_finish);
  if (!stored) return tl::unexpected(stored.error());
  if (!*stored)
    return tl::unexpected(CredentialError{CredentialError::Kind::Failed, "the credential was not stored"});
  return {};
}

common::Result<void, CredentialError> SecretServiceStore::remove(const std::string& service,
                                                                 const std::string& user) {
  CallContext context;  // first: it outlives the answer's objects
  TablePtr attributes = attributes_of(service, user);
  auto removed = call_bounded<gboolean>(
      context, m_bound,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_clearv(credential_schema(), attributes.get(), cancellable, done, data);
      },
      secret_password_clear_finish);
  if (!removed) return tl::unexpected(removed.error());
  if (!*removed)
    return tl::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such credential"});
  return {};
}

}  // namespace platform
