// Recording stand-ins of the browser framework's frame, browser and host for the client handler's
// tests: the addresses loaded, the scripts run and the pacing's calls, without a browser engine.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Cef.h"
#include "VxCefHandler.h"
#include "support/Support.h"

namespace corvane::test::cef {

using corvane::test::Narrow;

struct Calls {
  std::vector<std::string> loads;
  std::vector<std::pair<std::string, std::string>> scripts;  // code, script address
};

// Scripts may come from the work queue (the second field): the frame records under a lock and
// tells a waiting test.
struct ScriptLog {
  std::mutex lock;
  std::condition_variable changed;
};

class FakeFrame : public CefFrame {
 public:
  explicit FakeFrame(Calls& calls) : m_calls(calls) {}
  void LoadURL(const CefString& url) override { m_calls.loads.push_back(url.ToString()); }
  void ExecuteJavaScript(const CefString& code, const CefString& url, int) override {
    {
      std::lock_guard hold(log.lock);
      m_calls.scripts.emplace_back(code.ToString(), url.ToString());
    }
    log.changed.notify_all();
  }
  // Waits until `done` holds over the scripts (under the lock), at most `ms`.
  template <class Pred>
  bool WaitScripts(Pred done, int ms) {
    std::unique_lock hold(log.lock);
    return log.changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done(m_calls.scripts); });
  }
  ScriptLog log;
  CefString GetURL() override { return url; }
  bool IsMain() override { return true; }
  bool IsValid() override { return true; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
  std::string url = "file:///shown.html";

 private:
  Calls& m_calls;
};

class FakeBrowser : public CefBrowser {
 public:
  explicit FakeBrowser(CefRefPtr<FakeFrame> frame, CefRefPtr<CefBrowserHost> host = nullptr)
      : m_frame(frame), m_host(host) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return m_host; }
  CefRefPtr<CefFrame> GetMainFrame() override { return m_frame; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  int GetIdentifier() override { return 1; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void StopLoad() override {}

 private:
  CefRefPtr<FakeFrame> m_frame;
  CefRefPtr<CefBrowserHost> m_host;
};

// A host that records the pacing's calls: resizes, zoom levels and paint rates.
class FakeHost : public CefBrowserHost {
 public:
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void WasResized() override { ++resized; }
  void WasHidden(bool) override {}
  void Invalidate(cef_paint_element_type_t) override {}
  double GetZoomLevel() override { return level; }
  void SetZoomLevel(double l) override { level = l, ++zoomSets; }
  int GetWindowlessFrameRate() override { return rate; }
  void SetWindowlessFrameRate(int r) override { rate = r, ++rateSets; }
  void* GetWindowHandle() override { return nullptr; }
  void SendMouseClickEvent(const CefMouseEvent&, cef_mouse_button_type_t, bool, int) override {}
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
  void SendKeyEvent(const CefKeyEvent&) override {}
  void SetFocus(bool) override {}
  bool TryCloseBrowser() override { return true; }
  void CloseBrowser(bool) override {}
  int resized = 0, zoomSets = 0, rateSets = 0, rate = 30;
  double level = 0.0;
};

// The script bridge's "subscribe" message of a page: its `what` ("frame", "event") function.
inline bool Subscribe(VxCefHandler* handler, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      const char* what, const char* function) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("js_interop");
  message->GetArgumentList()->SetString(0, "subscribe");
  message->GetArgumentList()->SetString(1, what);
  message->GetArgumentList()->SetString(2, function);
  return handler->OnProcessMessageReceived(browser, frame, PID_RENDERER, message);
}

class Sink : public IVxCefEventSink {
 public:
  void CefEventSend(LPCWSTR name, LPCWSTR event, LPCWSTR param) override {
    events.push_back(Narrow(name) + "|" + Narrow(event) + "|" + Narrow(param));
  }
  std::vector<std::string> events;
};

}  // namespace corvane::test::cef
