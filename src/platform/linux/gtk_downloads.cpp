// Downloads: a window's download handler chooses where a download goes and hears how it ended,
// for the webview's own downloads and for the program's answers marked as attachments, which are
// fetched through the private scheme.
#include <fstream>

#include "platform/linux/gtk_host_impl.h"

namespace platform::gtk {

namespace {

namespace fs = std::filesystem;

// The last segment of the URL's path, decoded; none when it is empty.
std::optional<fs::path> name_in_url(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.rfind('/') + 1);
  glib::StringPtr decoded(g_uri_unescape_string(last.c_str(), "/"));
  std::string name = text_or_empty(decoded.get());
  if (name.empty()) return std::nullopt;
  return fs::path(name);
}

bool write_whole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::optional<fs::path> path_of_uri(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  glib::StringPtr file(g_filename_from_uri(uri, nullptr, nullptr));
  if (!file) return std::nullopt;
  return fs::path(file.get());
}

}  // namespace

struct GtkHost::DownloadWatch {
  std::string label;
  std::string url;
  DownloadHandler handler;
  bool failed = false;

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    DownloadEvent event{DownloadEvent::Kind::Requested, watch->url, std::nullopt, false};
    if (suggested != nullptr && *suggested != '\0') event.path = fs::path(suggested);
    if (!watch->handler(watch->label, event) || !event.path) {
      webkit_download_cancel(download);
      return TRUE;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(*event.path, ec);
    glib::StringPtr uri(g_filename_to_uri((ec ? *event.path : absolute).c_str(), nullptr, nullptr));
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The handler may have reserved the name with an empty file of its own.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  }

  static void failed_signal(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadWatch*>(data)->failed = true;
  }

  static void finished_signal(WebKitDownload* download, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    DownloadEvent event{DownloadEvent::Kind::Finished, watch->url, std::nullopt, !watch->failed};
    event.path = path_of_uri(webkit_download_get_destination(download));
    watch->handler(watch->label, event);
  }
};

void GtkHost::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  Window* w = host->find(webkit_download_get_web_view(download));
  if (w == nullptr || !w->options.on_download) return;  // WebKit's own choice of destination
  std::string url;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    url = text_or_empty(webkit_uri_request_get_uri(request));
  }
  if (is_private_scheme(url)) {
    webkit_download_cancel(download);
    host->save_through_scheme(w->label, w->options.on_download, url, name_in_url(url));
    return;
  }
  auto* watch = new DownloadWatch{w->label, url, w->options.on_download, false};
  // The download owns its watch.
  g_object_set_data_full(G_OBJECT(download), "ventaro-download", watch,
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadWatch::decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(DownloadWatch::failed_signal), watch);
  g_signal_connect(download, "finished", G_CALLBACK(DownloadWatch::finished_signal), watch);
}

bool GtkHost::save_attachment(Window& w, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  std::string uri = text_or_empty(webkit_uri_response_get_uri(response));
  if (!w.options.on_download || !take_attachment(uri)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  std::optional<fs::path> proposed;
  if (const char* name = webkit_uri_response_get_suggested_filename(response); name && *name) proposed = name;
  save_through_scheme(w.label, w.options.on_download, uri, proposed);
  return true;
}

void GtkHost::save_through_scheme(const std::string& label, const DownloadHandler& handler,
                                  const std::string& url, std::optional<fs::path> proposed) {
  DownloadEvent event{DownloadEvent::Kind::Requested, url, std::move(proposed), false};
  if (!m_scheme || !handler(label, event) || !event.path) return;

  fs::path destination = *event.path;
  std::weak_ptr<common::MainQueue> queue = m_queue;
  m_scheme(http::Request{"GET", url, {}, {}}, [queue, label, handler, url, destination](http::Answer answer) {
    bool saved = answer.status >= 200 && answer.status <= 299 && write_whole(destination, answer.body);
    if (auto alive = queue.lock()) {
      alive->post([label, handler, url, destination, saved] {
        DownloadEvent event{DownloadEvent::Kind::Finished, url, destination, saved};
        handler(label, event);
      });
    }
  });
}

}  // namespace platform::gtk
