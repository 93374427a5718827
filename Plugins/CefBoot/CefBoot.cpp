// CefBoot: installs the page's side of the host bridge in the main frame of every page.
//
//   cef_plugin.subscribe(kind, name)  the page function the host calls for "frame" (frame
//                                     information), "event" (the overlay's events) or "image"
//                                     (pictures fetched by request_image, kept on the page side)
//   cef_plugin.frame_info()           asks the host for the current frame information, which comes
//                                     to the "frame" function
//   cef_plugin.request_image(name)    fetches http://sync/data and hands the picture as ImageData
//                                     (and its name) to the "image" function
//   cef_plugin.props_get(name)        the browser object's property (null when it has none)
//   cef_plugin.props_set(name, value) sets it; true when the host took it
//   __VX_REGISTER(kind, name)         as subscribe
//   __SEND_MESSAGE__(text)            raises ("CEF", "page_message", text) at the host
//
// Host messages go as process messages "js_interop" through the framework's relay cefProcess,
// which is looked up at each call (the framework sets it up after this module's handler ran).
#include <gmodule.h>
#include <wpe/webkit-web-extension.h>

namespace {

constexpr char kBridge[] = R"JS(
(function () {
  if (window.cef_plugin) return;
  var images = null;
  function send() {
    var relay = window.cefProcess;
    if (relay && relay.send) relay.send.apply(relay, ['js_interop'].concat(Array.prototype.slice.call(arguments)));
  }
  function sync(target, query) {
    var request = new XMLHttpRequest();
    request.open('GET', 'http://sync/' + target + '?' + query, false);
    try { request.send(); } catch (e) { return null; }
    return request;
  }
  function call(name, args) {
    var fn = typeof name === 'function' ? name : window[name];
    if (typeof fn === 'function') fn.apply(window, args);
  }
  var plugin = {
    subscribe: function (kind, name) {
      kind = String(kind);
      if (kind === 'image') images = name;
      send('subscribe', kind, typeof name === 'function' ? (name.name || '') : String(name));
    },
    frame_info: function () { send('frame_info'); },
    request_image: function (name) {
      var request = new XMLHttpRequest();
      request.open('GET', 'http://sync/data?name=' + encodeURIComponent(name), true);
      request.responseType = 'arraybuffer';
      request.onload = function () {
        var buffer = request.response;
        if (request.status !== 200 || !buffer || buffer.byteLength < 8) return;
        var size = new DataView(buffer, 0, 8);
        var width = size.getUint32(0, true), height = size.getUint32(4, true);
        if (!width || !height || buffer.byteLength < 8 + width * height * 4) return;
        var pixels = new Uint8ClampedArray(buffer, 8, width * height * 4);
        if (images) call(images, [new ImageData(pixels, width, height), name]);
      };
      request.send();
    },
    props_get: function (name) {
      var request = sync('props', 'name=' + encodeURIComponent(name));
      return request && request.status === 200 ? request.responseText : null;
    },
    props_set: function (name, value) {
      var request = sync('props', 'name=' + encodeURIComponent(name) + '&val=' + encodeURIComponent(String(value)));
      return !!request && request.status === 200;
    }
  };
  window.cef_plugin = plugin;
  window.__VX_REGISTER = function (kind, name) { plugin.subscribe(kind, name); };
  window.__SEND_MESSAGE__ = function (text) { send('message', String(text)); };
})();
)JS";

void OnWindowCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (JSCValue* result = jsc_context_evaluate(context, kBridge, -1)) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

}  // namespace

// GModule's load hook: the framework's web-process part has just opened this module.
extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowCleared), nullptr);
  return nullptr;
}
