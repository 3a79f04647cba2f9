// What the web content may do in its window: each navigation and each request for a new window is
// the window's handler's decision; page loads are reported; a web process that ended is reloaded.
#include "platform/linux/gtk_host_impl.h"

namespace platform::gtk {

namespace {

// A window whose web process ends this many times within this span is no longer reloaded.
constexpr size_t WEB_PROCESS_ENDS_GIVEN_UP = 3;
constexpr auto WEB_PROCESS_END_WINDOW = std::chrono::minutes(1);

std::string navigation_uri(WebKitNavigationAction* action) {
  if (action == nullptr) return {};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
}

}  // namespace

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return w->host->save_attachment(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  std::string uri = navigation_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  // Copies: a handler may close the window that called it.
  std::string label = w->label;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto handler = w->options.on_new_window;
    webkit_policy_decision_ignore(decision);
    if (handler) handler(label, uri);
    return TRUE;
  }
  auto handler = w->options.on_navigation;
  if (!handler) return FALSE;
  if (handler(label, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string label = w->label;
  auto handler = w->options.on_new_window;
  if (handler) handler(label, navigation_uri(action));
  return nullptr;  // the webview never opens a window of its own
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::optional<PageLoad> load;
  if (event == WEBKIT_LOAD_STARTED) load = PageLoad::Started;
  if (event == WEBKIT_LOAD_FINISHED) load = PageLoad::Finished;
  if (!load) return;
  std::string label = w->label;
  auto handler = w->options.on_page_load;
  if (handler) handler(label, *load);
}

void GtkHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
  // The view keeps its last frame and takes no input: the page is loaded again, unless its web
  // process keeps ending, when the window is left as it is.
  auto* w = static_cast<Window*>(data);
  auto now = std::chrono::steady_clock::now();
  auto& ends = w->web_process_ends;
  while (!ends.empty() && now - ends.front() >= WEB_PROCESS_END_WINDOW) ends.pop_front();
  ends.push_back(now);
  if (ends.size() >= WEB_PROCESS_ENDS_GIVEN_UP) return;
  std::string uri = text_or_empty(webkit_web_view_get_uri(view));
  if (!is_private_scheme(uri)) uri = w->options.url;
  // Loaded once the signal has been handled, from the loop.
  std::string label = w->label;
  GtkHost* host = w->host;
  host->run_on_main([host, label, uri] {
    if (Window* window = host->find(label)) webkit_web_view_load_uri(window->view, uri.c_str());
  });
}

}  // namespace platform::gtk
