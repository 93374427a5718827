// The push sink: publishes the stream to a server by one chunked HTTP POST to the server URL
// (header first, then the data packets). A 401 answer asks the credential callback and the
// request is made once more with Basic authorization. The template URL and the auto-destroy
// choice travel as request headers for the server that creates the publishing point.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "WMNet.h"
#include "WMSinkBase.h"
#include "win/utf.h"

namespace corvane::wmf {

namespace {
// Applies separately to the connect and to the wait for the answer's head, so a Connect that asks
// for credentials can spend it up to four times.
constexpr int kTimeoutMs = 5000;

struct ServerUrl {
  std::string host;
  int port = 80;
  std::string path;
};

bool ParseUrl(const std::string& url, ServerUrl& out) {
  constexpr std::string_view scheme = "http://";
  if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    // Text that is no number becomes 0 here and is refused by the range check below.
    out.port = std::atoi(authority.c_str() + colon + 1);
    authority.resize(colon);
  }
  out.host = authority;
  return !out.host.empty() && out.port > 0 && out.port < 65536;
}

// "HTTP/1.1 401 Unauthorized" gives 401. The version numbers are matched but not stored, so a full
// match counts as one. An empty or unreadable head gives 0, which Connect takes as no answer yet.
int StatusOf(const std::string& head) {
  int code = 0;
  if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %d", &code) != 1) return 0;
  return code;
}

// The realm of a Basic challenge, empty when the answer names none.
std::string RealmOf(const std::string& head) {
  // The 7 added below is the length of realm=" with its quote; a value without a closing quote
  // counts as no realm.
  const size_t at = head.find("realm=\"");
  if (at == std::string::npos) return {};
  const size_t end = head.find('"', at + 7);
  return end == std::string::npos ? std::string() : head.substr(at + 7, end - at - 7);
}

class CWMPushSink final : public CWMSinkBase<CWMPushSink, IWMWriterPushSink> {
 public:
  ~CWMPushSink() override { CloseSocket(); }

  STDMETHOD(Connect)(const WCHAR* url, const WCHAR* templateUrl, BOOL autoDestroy) override;
  // Unlike EndSession this sends no last chunk. With m_fd at -1, Chunk drops whatever the muxer
  // still hands out.
  STDMETHOD(Disconnect)() override {
    std::lock_guard guard(m_lock);
    CloseSocket();
    return S_OK;
  }
  // Ends the stream (the last chunk) and the connection.
  STDMETHOD(EndSession)() override {
    {
      std::lock_guard guard(m_lock);
      // The last chunk needs the open socket, so this comes before CloseSocket.
      EndStream();
      CloseSocket();
    }
    Status().Clear();
    return S_OK;
  }

  STDMETHOD(PacketsBegin)(const MuxLayout& layout) override {
    std::lock_guard guard(m_lock);
    if (m_fd < 0) return NS_E_NOT_CONFIGURED;
    // The muxer's output goes to Chunk while the calling method holds m_lock, so Chunk must not
    // take the lock itself.
    const HRESULT hr =
        m_muxer.OpenStream([this](const uint8_t* data, size_t size) { Chunk(data, size); }, layout);
    if (FAILED(hr)) Status().Report(WMT_ERROR, hr);
    return hr;
  }
  // A packet that comes while no stream is open is dropped with S_FALSE, which is still a success
  // code.
  STDMETHOD(PacketsWrite)(const AVPacket* packet) override {
    std::lock_guard guard(m_lock);
    return m_muxer.IsOpen() ? m_muxer.Write(packet) : S_FALSE;
  }
  STDMETHOD(PacketsEnd)() override {
    std::lock_guard guard(m_lock);
    EndStream();
    return m_broken ? NS_E_CONNECTION_FAILURE : S_OK;
  }

 private:
  HRESULT Request(const ServerUrl& server, const std::string& authorization, std::string& head);
  bool AskCredentials(const std::string& realm, const std::string& site, std::string& authorization);
  // Sends one HTTP chunk: the size in hex, the data, a line end. 1500 bytes go out behind "5dc".
  // An empty block is skipped because a chunk of size 0 would end the request body.
  void Chunk(const uint8_t* data, size_t size) {
    if (m_fd < 0 || m_broken || size == 0) return;
    char prefix[16];
    const int n = std::snprintf(prefix, sizeof prefix, "%zx\r\n", size);
    if (!SendAll(m_fd, prefix, static_cast<size_t>(n)) || !SendAll(m_fd, data, size) || !SendAll(m_fd, "\r\n", 2)) {
      m_broken = true;
      Status().Report(WMT_ERROR, NS_E_CONNECTION_FAILURE);
    }
  }
  void EndStream() {
    if (!m_muxer.IsOpen()) return;
    // Finish comes first so that bytes it still hands to Chunk go out ahead of the zero chunk that
    // closes the body.
    m_muxer.Finish();
    if (m_fd >= 0 && !m_broken) SendAll(m_fd, "0\r\n\r\n", 5);
  }
  void CloseSocket() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  std::mutex m_lock;
  int m_fd = -1;
  // Set by the first failed send. Chunk then stays silent, so the error is reported once, and
  // PacketsEnd returns a failure. Connect clears it.
  bool m_broken = false;
  std::string m_template;
  bool m_autoDestroy = false;
  AsfMuxer m_muxer;
};

// Sends the request head and reads the answer's; the socket stays open in m_fd.
HRESULT CWMPushSink::Request(const ServerUrl& server, const std::string& authorization, std::string& head) {
  // Each request gets a new connection, so the repeat with credentials does not follow the body
  // left open on the first one.
  CloseSocket();
  m_fd = ConnectTcp(server.host, server.port, kTimeoutMs);
  if (m_fd < 0) return NS_E_CONNECTION_FAILURE;
  std::string request = "POST " + server.path + " HTTP/1.1\r\nHost: " + server.host + ":" + std::to_string(server.port) +
                        "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n";
  if (!m_template.empty()) request += "X-WMS-Template-URL: " + m_template + "\r\n";
  request += std::string("X-WMS-Auto-Destroy: ") + (m_autoDestroy ? "1" : "0") + "\r\n";
  if (!authorization.empty()) request += "Authorization: Basic " + authorization + "\r\n";
  request += "\r\n";
  // Success means that the head was sent, whatever the server answered. On failure the socket
  // stays open until Connect closes it.
  if (!SendAll(m_fd, request.data(), request.size())) return NS_E_CONNECTION_FAILURE;
  head = ReadHead(m_fd, kTimeoutMs);
  return S_OK;
}

bool CWMPushSink::AskCredentials(const std::string& realm, const std::string& site, std::string& authorization) {
  CComPtr<IWMCredentialCallback> credentials = Status().Credentials();
  if (!credentials) return false;
  std::u16string wideRealm = win::ToUtf16(realm), wideSite = win::ToUtf16(site);
  WCHAR user[256] = {}, password[256] = {};
  // Basic authorization needs the password itself, hence the clear text flag.
  DWORD flags = WMT_CREDENTIAL_CLEAR_TEXT;
  if (FAILED(credentials->AcquireCredentials(wideRealm.data(), wideSite.data(), user, 256, password, 256,
                                             HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), &flags)))
    return false;
  authorization = Base64(win::ToUtf8(user) + ":" + win::ToUtf8(password));
  return true;
}

STDMETHODIMP CWMPushSink::Connect(const WCHAR* url, const WCHAR* templateUrl, BOOL autoDestroy) {
  if (!url) return E_POINTER;
  std::lock_guard guard(m_lock);
  ServerUrl server;
  if (!ParseUrl(win::ToUtf8(url), server)) return E_INVALIDARG;
  // Request reads both members for its headers, so they are set before the first call.
  m_template = templateUrl ? win::ToUtf8(templateUrl) : std::string();
  m_autoDestroy = autoDestroy != FALSE;
  m_broken = false;
  std::string head, authorization;
  HRESULT hr = Request(server, authorization, head);
  if (SUCCEEDED(hr) && StatusOf(head) == 401) {
    if (!AskCredentials(RealmOf(head), server.host, authorization)) {
      CloseSocket();
      return E_ACCESSDENIED;
    }
    hr = Request(server, authorization, head);
    if (SUCCEEDED(hr) && StatusOf(head) == 401) hr = E_ACCESSDENIED;
  }
  // A server may keep its answer until the stream ends: no answer yet counts as accepted.
  const int status = StatusOf(head);
  // After a failed repeat, head may still hold the first 401, so hr is tested first and keeps its
  // own code. Status 0, 100 and 200 pass; 302 and 404 fail.
  if (SUCCEEDED(hr) && status != 0 && (status < 100 || status >= 300)) hr = NS_E_CONNECTION_FAILURE;
  if (FAILED(hr)) {
    CloseSocket();
    Status().Report(WMT_ERROR, hr);
    return hr;
  }
  Status().Report(WMT_OPENED, S_OK);
  return S_OK;
}
}  // namespace

}  // namespace corvane::wmf

// Detach passes the reference to the caller, who has to release it.
HRESULT WMCreateWriterPushSink(IWMWriterPushSink** pp) {
  if (!pp) return E_POINTER;
  *pp = corvane::wmf::CWMPushSink::Make().Detach();
  return S_OK;
}
