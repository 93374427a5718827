// The framework's part in every web process (WebKit loads it as its web extension): requests to an
// address a scheme handler is registered for are rewritten into the internal scheme the browser
// process serves, and the module that browser_subprocess_path names is loaded.
#include <gmodule.h>
#include <wpe/webkit-web-extension.h>

#include <string>
#include <vector>

namespace {

constexpr char kInternalScheme[] = "corvane-cef:";

std::vector<std::string>& Prefixes() {
  static std::vector<std::string> prefixes;
  return prefixes;
}

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  gchar* lower = g_ascii_strdown(uri, -1);
  const std::string address(lower);
  g_free(lower);
  for (const std::string& prefix : Prefixes()) {
    if (address.compare(0, prefix.size(), prefix) != 0) continue;
    gchar* escaped = g_uri_escape_string(uri, nullptr, FALSE);
    const std::string internal = std::string(kInternalScheme) + escaped;
    g_free(escaped);
    webkit_uri_request_set_uri(request, internal.c_str());
    break;
  }
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

// The client's module: the named file, or the same name with ".so" for a ".exe" or ".dll" one.
void LoadClientModule(const char* path) {
  if (!path || !*path) return;
  std::string file(path);
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos) return;
    file = file.substr(0, dot) + ".so";
    if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) return;
  }
  if (GModule* module = g_module_open(file.c_str(), G_MODULE_BIND_LOCAL)) g_module_make_resident(module);
}

}  // namespace

// Initialisation data: (prefixes of the registered addresses in lower case, client module path).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ass)"))) {
    GVariantIter* prefixes = nullptr;
    const gchar* module = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(as&s)", &prefixes, &module);
    const gchar* prefix = nullptr;
    while (g_variant_iter_loop(prefixes, "&s", &prefix)) Prefixes().emplace_back(prefix);
    g_variant_iter_free(prefixes);
    LoadClientModule(module);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
