// The private scheme: each request of a webview goes to the program's handler with its body, and
// its answer goes back to WebKit on the main thread.
#include <algorithm>
#include <atomic>

#include "platform/linux/gtk_host_impl.h"

namespace platform::gtk {

namespace {

// A request body larger than every limit of the router; the rest is not read.
constexpr size_t BODY_LIMIT = 64u << 20;
constexpr gsize BODY_CHUNK = 64u << 10;
constexpr size_t ATTACHMENTS_KEPT = 16;

using RequestPtr = glib::ObjectPtr<WebKitURISchemeRequest>;

// Content-Disposition "attachment", with or without parameters.
bool is_attachment(const http::Headers& headers) {
  const std::string* value = headers.find("content-disposition");
  if (value == nullptr) return false;
  std::string type = value->substr(0, value->find(';'));
  g_strstrip(type.data());
  return g_ascii_strcasecmp(type.c_str(), "attachment") == 0;
}

void add_header(const char* name, const char* value, gpointer data) {
  static_cast<http::Headers*>(data)->add(name, value);
}

// Fails a request that was not answered and drops the reference to it, on the main thread, from
// wherever its last holder went, and whether or not its host is still there.
void release_on_main(RequestPtr request, bool unanswered) {
  struct Release {
    RequestPtr request;
    bool unanswered;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* release = static_cast<Release*>(data);
        if (release->unanswered) {
          glib::ErrorPtr error(
              g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered"));
          webkit_uri_scheme_request_finish_error(release->request.get(), error.get());
        }
        release->request.reset();
        return G_SOURCE_REMOVE;
      },
      new Release{std::move(request), unanswered}, [](gpointer data) { delete static_cast<Release*>(data); });
}

// The answer road back to WebKit: completed once. A request whose task dropped its responder
// without answering fails instead of waiting for ever.
struct SchemeReply {
  RequestPtr request;
  std::atomic<bool> answered{false};

  ~SchemeReply() { release_on_main(std::move(request), !answered.load()); }
};

}  // namespace

struct GtkHost::SchemeCall {
  GtkHost* host = nullptr;
  RequestPtr request;
  http::Request message;
  glib::ObjectPtr<GInputStream> body;

  // The body is read on the main loop without blocking it, chunk by chunk up to the limit.
  static void read_body(std::shared_ptr<SchemeCall> call) {
    GInputStream* body = call->body.get();
    g_input_stream_read_bytes_async(body, BODY_CHUNK, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                    new std::shared_ptr<SchemeCall>(std::move(call)));
  }

  static void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SchemeCall>> holder(static_cast<std::shared_ptr<SchemeCall>*>(data));
    std::shared_ptr<SchemeCall> call = std::move(*holder);
    glib::BytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
    gsize size = 0;
    const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    if (size > 0) call->message.body.append(chunk, size);
    if (size > 0 && call->message.body.size() <= BODY_LIMIT) {
      read_body(std::move(call));
      return;
    }
    call->body.reset();
    GtkHost* host = call->host;
    host->dispatch_scheme_request(std::move(call));
  }
};

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->begin_scheme_request(request);
}

void GtkHost::begin_scheme_request(WebKitURISchemeRequest* request) {
  auto call = std::make_shared<SchemeCall>();
  call->host = this;
  call->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call->message.method = method ? method : "GET";
  call->message.uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, add_header, &call->message.headers);
  }
  call->body.reset(webkit_uri_scheme_request_get_http_body(request));
  if (call->body) {
    SchemeCall::read_body(std::move(call));
    return;
  }
  dispatch_scheme_request(std::move(call));
}

void GtkHost::dispatch_scheme_request(std::shared_ptr<SchemeCall> call) {
  auto reply = std::make_shared<SchemeReply>();
  reply->request = std::move(call->request);
  if (!m_scheme) {
    reply->answered = true;
    finish_scheme_request(reply->request.get(), http::Answer{404, {}, {}});
    return;
  }
  std::weak_ptr<common::MainQueue> queue = m_queue;
  m_scheme(std::move(call->message), [this, queue, reply](http::Answer answer) {
    if (reply->answered.exchange(true)) return;
    if (auto alive = queue.lock()) {
      alive->post(
          [this, reply, answer = std::move(answer)] { finish_scheme_request(reply->request.get(), answer); });
    }
  });
}

void GtkHost::finish_scheme_request(WebKitURISchemeRequest* request, const http::Answer& answer) {
  if (is_attachment(answer.headers)) {
    m_attachments.push_back(text_or_empty(webkit_uri_scheme_request_get_uri(request)));
    if (m_attachments.size() > ATTACHMENTS_KEPT) m_attachments.pop_front();
  }
  glib::BytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  glib::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::ObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  if (const std::string* type = answer.headers.find("content-type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type->c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const http::Header& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool GtkHost::take_attachment(const std::string& uri) {
  auto it = std::find(m_attachments.begin(), m_attachments.end(), uri);
  if (it == m_attachments.end()) return false;
  m_attachments.erase(it);
  return true;
}

}  // namespace platform::gtk
