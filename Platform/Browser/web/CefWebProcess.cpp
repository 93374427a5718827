// The framework's part in every web process (WebKit loads it as its web extension): requests to an
// address a scheme handler is registered for are rewritten into the internal scheme the browser
// process serves, process messages are relayed between the browser and the page's render side,
// and the module that browser_subprocess_path names is loaded.
//
// The render side of a page is its script: the main frame's window holds `cefProcess`, whose
// `onmessage(name, args)` (set by the page) receives the browser's messages and whose
// `send(name, ...args)` sends one to the browser. Arguments are whole numbers in the int32 range
// or texts; any other value goes as its text.
#include <gmodule.h>
#include <wpe/webkit-web-extension.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr char kInternalScheme[] = "corvane-cef:";
constexpr char kRelayName[] = "cefProcess";

WebKitWebExtension* g_extension = nullptr;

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

// ---- Process messages: a WebKit user message named as the message, its arguments an "av" of
// int32 and string values (the browser process reads and writes the same form).
GVariant* ArgumentsFromScript(GPtrArray* values, guint first) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (guint i = first; i < values->len; ++i) {
    auto* v = static_cast<JSCValue*>(g_ptr_array_index(values, i));
    const double number = jsc_value_is_number(v) ? jsc_value_to_double(v) : NAN;
    if (std::isfinite(number) && number == std::trunc(number) && number >= INT32_MIN && number <= INT32_MAX) {
      g_variant_builder_add(&b, "v", g_variant_new_int32(static_cast<gint32>(number)));
      continue;
    }
    gchar* text = jsc_value_to_string(v);
    g_variant_builder_add(&b, "v", g_variant_new_string(text ? text : ""));
    g_free(text);
  }
  return g_variant_builder_end(&b);
}

JSCValue* ArgumentsToScript(JSCContext* context, GVariant* params) {
  JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("av"))) return array;
  const gsize n = g_variant_n_children(params);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(params, i);
    GVariant* inner = g_variant_get_variant(boxed);
    JSCValue* value = g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)
                          ? jsc_value_new_number(context, g_variant_get_int32(inner))
                      : g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)
                          ? jsc_value_new_string(context, g_variant_get_string(inner, nullptr))
                          : jsc_value_new_string(context, "");
    jsc_value_object_set_property_at_index(array, static_cast<guint>(i), value);
    g_object_unref(value);
    g_variant_unref(inner);
    g_variant_unref(boxed);
  }
  return array;
}

// cefProcess.send(name, ...args): to the browser, from the page the call came from.
void OnScriptSend(GPtrArray* values, gpointer data) {
  const guint64 pageId = GPOINTER_TO_SIZE(data);
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, pageId) : nullptr;
  if (!page || values->len == 0) return;
  gchar* name = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(values, 0)));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, ArgumentsFromScript(values, 1)), nullptr,
                                       nullptr, nullptr);
  g_free(name);
}

// A fresh window of a main frame gets the relay object, with no receiver yet.
void OnWindowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* relay = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* send = jsc_value_new_function_variadic(context, "send", G_CALLBACK(OnScriptSend),
                                                   GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE);
  JSCValue* none = jsc_value_new_null(context);
  jsc_value_object_set_property(relay, "send", send);
  jsc_value_object_set_property(relay, "onmessage", none);
  jsc_context_set_value(context, kRelayName, relay);
  for (JSCValue* v : {none, send, relay}) g_object_unref(v);
  g_object_unref(context);
}

// A message from the browser: handed to the page's cefProcess.onmessage, when it has one.
gboolean OnBrowserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
  if (!context) return TRUE;
  JSCValue* relay = jsc_context_get_value(context, kRelayName);
  JSCValue* receiver = jsc_value_is_object(relay) ? jsc_value_object_get_property(relay, "onmessage") : nullptr;
  if (receiver && jsc_value_is_function(receiver)) {
    JSCValue* name = jsc_value_new_string(context, webkit_user_message_get_name(message));
    JSCValue* args = ArgumentsToScript(context, webkit_user_message_get_parameters(message));
    JSCValue* result = jsc_value_function_call(receiver, JSC_TYPE_VALUE, name, JSC_TYPE_VALUE, args, G_TYPE_NONE);
    for (JSCValue* v : {result, args, name}) if (v) g_object_unref(v);
    jsc_context_clear_exception(context);  // a failing receiver is the page's own affair
  }
  if (receiver) g_object_unref(receiver);
  g_object_unref(relay);
  g_object_unref(context);
  return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnBrowserMessage), nullptr);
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
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowCleared), nullptr);
}
