// Registered schemes served to pages: the web-process part rewrites a request for a registered
// address into the internal scheme; its WebKit handler here hands it to the client's factory and
// resource handler on the framework's IO thread and answers WebKit with what the handler gave.
#include "CefInternal.h"

#include <dlfcn.h>
#include <glib.h>
#include <wpe/webkit.h>

#include <algorithm>
#include <cstring>

namespace cefwpe {

namespace {

// The web process's CefWebProcess.cpp holds the same name with a colon appended and puts it before
// the escaped address, so the two texts must change together. OnInternalRequest also relies on the
// array's size: 11 letters plus the terminating zero make 12, the length of "corvane-cef:".
constexpr char kInternalScheme[] = "corvane-cef";

// The IO thread: resource handlers run there, one task after the other; never joined.
class IoThread {
 public:
  // The object is created on first use and never destroyed, because its detached thread goes on
  // using the lock and the queue until the process ends.
  static IoThread& Get() {
    static IoThread* io = new IoThread;
    return *io;
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(m_lock);
      m_tasks.push_back(std::move(fn));
    }
    m_wake.notify_one();
  }

 private:
  // The thread starts in the constructor body, when the lock, the condition and the queue have
  // already been built.
  IoThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> fn;
        {
          std::unique_lock lock(m_lock);
          m_wake.wait(lock, [&] { return !m_tasks.empty(); });
          fn = std::move(m_tasks.front());
          m_tasks.pop_front();
        }
        // The task runs with the lock released, so it may call Post itself, as Step does. The
        // function object dies at the end of the round, and the references it captured are
        // released on this thread.
        fn();
      }
    }).detach();
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
};

class RequestImpl : public CefRequest {
 public:
  RequestImpl(std::string url, std::string method) : m_url(std::move(url)), m_method(std::move(method)) {}
  CefString GetURL() override { return m_url; }
  CefString GetMethod() override { return m_method; }

 private:
  std::string m_url, m_method;
};

// Carries what the handler sets in GetResponseHeaders over to Finish. A handler that sets nothing
// answers with status 200 and "text/html".
class ResponseImpl : public CefResponse {
 public:
  void SetStatus(int status) override { m_status = status; }
  int GetStatus() override { return m_status; }
  void SetStatusText(const CefString& text) override { m_text = text.ToString(); }
  void SetMimeType(const CefString& mime) override { m_mime = mime.ToString(); }
  CefString GetMimeType() override { return m_mime; }
  std::string StatusText() const { return m_text; }

 private:
  int m_status = 200;
  std::string m_text, m_mime = "text/html";
};

// One request: the handler's steps, each on the IO thread, then the answer on the engine thread.
class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
 public:
  // Takes over the reference to the request that OnInternalRequest added; Fail or Finish passes it
  // on to the closure that gives the answer.
  ResourceJob(WebKitURISchemeRequest* request, CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> cefRequest)
      : m_request(request), m_handler(std::move(handler)), m_cefRequest(std::move(cefRequest)) {}

  // The job must already be owned by a shared_ptr, since shared_from_this needs one. After Start
  // returns, only the callbacks given to the handler and the tasks made from them keep the job
  // alive.
  void Start() {
    auto self = shared_from_this();
    if (!m_handler->ProcessRequest(m_cefRequest, Callback([self] { self->Headers(); }, [self] { self->Fail(); })))
      Fail();
  }

 private:
  // The callback given to the handler for one step: Continue resumes the job and Cancel ends it.
  class Step : public CefCallback {
   public:
    Step(std::function<void()> go, std::function<void()> stop) : m_go(std::move(go)), m_stop(std::move(stop)) {}
    void Continue() override { Once(m_go); }
    void Cancel() override { Once(m_stop); }

   private:
    // The first call of either kind wins and later ones do nothing, whichever thread they come
    // from. The step is posted instead of called, so a handler that continues from inside
    // ReadResponse doesn't re-enter Read; the next round starts after the current one has
    // returned.
    void Once(std::function<void()>& fn) {
      if (m_used.exchange(true)) return;
      IoThread::Get().Post(std::move(fn));
    }
    std::atomic<bool> m_used{false};
    std::function<void()> m_go, m_stop;
  };
  static CefRefPtr<CefCallback> Callback(std::function<void()> go, std::function<void()> stop) {
    return new Step(std::move(go), std::move(stop));
  }

  void Headers() {
    int64_t length = -1;
    CefString redirect;
    m_handler->GetResponseHeaders(m_response, length, redirect);
    Read();
  }

  // Collects the whole body before anything is answered. A handler with 150000 bytes that fills
  // the buffer each time gives pieces of 65536, 65536 and 18928, and its next call returns false
  // and leads to Finish. Each call gets a new callback, because a Step works only once.
  void Read() {
    auto self = shared_from_this();
    for (;;) {
      char buffer[65536];
      int got = 0;
      if (!m_handler->ReadResponse(buffer, sizeof buffer, got, Callback([self] { self->Read(); }, [self] { self->Fail(); }))) {
        Finish();
        return;
      }
      // No bytes but a true result means that the data isn't there yet. The callback just handed
      // over starts Read again, and m_body keeps what has come so far.
      if (got <= 0) return;  // the handler continues later
      m_body.append(buffer, static_cast<size_t>(got));
    }
  }

  void Fail() {
    m_handler->Cancel();
    // The closure gets the bare request and its reference, not the job, so the job may be gone
    // when the engine thread runs it.
    WebKitURISchemeRequest* request = std::exchange(m_request, nullptr);
    EnginePost([request] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled by the resource handler");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }

  void Finish() {
    WebKitURISchemeRequest* request = std::exchange(m_request, nullptr);
    const int status = m_response->GetStatus();
    // Everything the answer needs is copied or moved out here on the IO thread; the engine thread
    // touches neither the handler nor the job.
    const std::string mime = m_response->GetMimeType().ToString(), text = m_response->StatusText();
    std::string body = std::move(m_body);
    EnginePost([request, status, mime, text, body = std::move(body)] {
      const gsize size = body.size();
      // The stream gets its own copy of the bytes and frees it with g_free, as WebKit may read it
      // after this closure and its body are gone. The size sent is that of the collected body, not
      // the length the handler reported.
      GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size), static_cast<gssize>(size), g_free);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), text.empty() ? nullptr : text.c_str());
      webkit_uri_scheme_response_set_content_type(response, mime.c_str());
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* m_request;  // counted until answered
  CefRefPtr<CefResourceHandler> m_handler;
  CefRefPtr<CefRequest> m_cefRequest;
  CefRefPtr<ResponseImpl> m_response = new ResponseImpl;
  std::string m_body;
};

// Must run on the engine thread. It leaves the request's reference count alone, so a caller that
// added a reference drops it afterwards.
void FinishError(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// "http://sync/x?y" -> ("http", "sync").
std::pair<std::string, std::string> SchemeAndDomain(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon), domain;
  for (size_t i = colon + 3; i < url.size() && !std::strchr("/?#:", url[i]); ++i) domain += url[i];
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  std::transform(domain.begin(), domain.end(), domain.begin(), ::tolower);
  return {scheme, domain};
}

// Engine thread: a request of the internal scheme.
void OnInternalRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* inst = static_cast<Instance*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  gchar* original = g_uri_unescape_string(uri + sizeof kInternalScheme, nullptr);  // after "corvane-cef:"
  const std::string url = original ? original : "";
  g_free(original);
  const auto [scheme, domain] = SchemeAndDomain(url);
  // A factory for the exact domain goes first; one registered with an empty domain serves the
  // scheme's other domains.
  CefRefPtr<CefSchemeHandlerFactory> factory = inst->SchemeFind(scheme, domain);
  if (!factory) factory = inst->SchemeFind(scheme, "");
  if (!factory) {
    FinishError(request, "no handler for this address");
    return;
  }
  CefRefPtr<CefBrowser> browser = BrowserForView(*inst, webkit_uri_scheme_request_get_web_view(request));
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  CefRefPtr<CefRequest> cefRequest = new RequestImpl(url, method ? method : "GET");
  // WebKit lends the request only for this call. The added reference keeps it until the answer,
  // which is given later from another task.
  g_object_ref(request);
  // The browser and frame were looked up above on the engine thread; the factory and the handler
  // it creates are first called on the IO thread.
  IoThread::Get().Post([request, factory, browser, frame, scheme = scheme, cefRequest] {
    CefRefPtr<CefResourceHandler> handler = factory->Create(browser, frame, scheme, cefRequest);
    if (!handler) {
      EnginePost([request] {
        FinishError(request, "the factory gave no handler");
        g_object_unref(request);
      });
      return;
    }
    std::make_shared<ResourceJob>(request, handler, cefRequest)->Start();
  });
}

// The folder of this library: the web-process part lies in its "cefweb" folder.
std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&CefInitialize), &info) || !info.dli_fname) return {};
  std::string path(info.dli_fname);
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// WebKit emits this signal before it launches a web process, and the data set here reaches that
// process as its start-up arguments. The web process reads the prefixes only then, so a running
// one doesn't learn of later registrations. The tuple "(ass)" must match what
// webkit_web_extension_initialize_with_user_data expects.
void OnInitializeWebExtensions(WebKitWebContext* context, gpointer data) {
  auto* inst = static_cast<Instance*>(data);
  GVariantBuilder prefixes;
  g_variant_builder_init(&prefixes, G_VARIANT_TYPE("as"));
  for (const std::string& p : inst->SchemePrefixes()) g_variant_builder_add(&prefixes, "s", p.c_str());
  const std::string module = inst->settings.browser_subprocess_path.ToString();
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ass)", &prefixes, module.c_str()));
}

}  // namespace

// Must run before the context launches its first web process, or that process starts without the
// extension and the prefixes. The signal and the scheme handler keep the bare address of inst, so
// it has to outlive the context's use of them.
void SchemesAttach(Instance& inst) {
  WebKitWebContext* context = inst.webContext;
  webkit_web_context_set_web_extensions_directory(context, (LibraryFolder() + "/cefweb").c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), &inst);
  webkit_web_context_register_uri_scheme(context, kInternalScheme, OnInternalRequest, &inst, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A rewritten request has another scheme than its page, so the page's scripts reach it across
  // origins; WebKit permits that for schemes registered as CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kInternalScheme);
}

}  // namespace cefwpe
