// WinINet's internet file calls on libcurl's multi interface: one easy transfer per opened
// address, driven by the reading thread until it has what it asked for.
#include "wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "win/utf.h"

namespace {

constexpr DWORD kDefaultTimeoutMs = 60000;
// Atomic because one thread may set it while others open or read. Drive loads it once per call, so
// a change does not affect a wait already under way.
std::atomic<DWORD> g_timeoutMs{kDefaultTimeoutMs};
// Above this many bytes waiting for a reader the transfer pauses.
constexpr size_t kBufferHigh = 4u << 20;

struct LastResponse {
  DWORD code = 0;
  std::u16string text;
};
// Kept per thread, so the details must be asked for on the thread that opened the address. An open
// that fails before it has a status leaves the earlier entry in place.
thread_local LastResponse t_lastResponse;

void GlobalInit() {
  // libcurl's global setup must come before its handles are made. InternetOpenW calls this, and a
  // request can't be opened without a session.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class HandleKind : uint32_t { kSession = 0x494E5353, kRequest = 0x494E5251 };

// The common head of both handle types, whose kind tells HandleAs what a handle really is. There
// is no virtual destructor, so delete must go through the concrete type.
struct HandleBase {
  explicit HandleBase(HandleKind k) : kind(k) {}
  HandleKind kind;
};

struct Session : HandleBase {
  Session() : HandleBase(HandleKind::kSession) {}
  std::string agent;
};

struct Request : HandleBase {
  Request() : HandleBase(HandleKind::kRequest) {}
  ~Request() {
    // libcurl wants the easy handle taken out of the multi handle before either is cleaned up. The
    // null checks cover a request whose setup got just one of the two.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string body;  // received and not yet read
  // Offset of the first unread byte in body. Reads advance it instead of erasing, which would move
  // the remaining bytes each time.
  size_t bodyStart = 0;
  std::string statusLine;
  bool done = false;
  bool paused = false;
  size_t wanted = 0;  // the size the reader asks for now
  CURLcode result = CURLE_OK;
  // Renewed by arriving headers and body, and at the start of each read, so the time a caller
  // spends between reads doesn't count as a stall.
  std::chrono::steady_clock::time_point lastProgress;

  size_t Waiting() const { return body.size() - bodyStart; }
  // The transfer pauses above this many bytes waiting for the reader.
  size_t High() const { return std::max(kBufferHigh, wanted); }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  // Checked before anything is taken: libcurl keeps a paused block and delivers it again after the
  // resume, so no byte is lost or doubled.
  if (request->Waiting() >= request->High()) {
    request->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // With everything read, the string restarts at 0 and its memory is used again.
  if (request->bodyStart > 0 && request->bodyStart == request->body.size()) request->body.clear(), request->bodyStart = 0;
  request->body.append(data, size * count);
  request->lastProgress = std::chrono::steady_clock::now();
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  // libcurl's header data has no terminator, so the length must come from size * count.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each response in a redirect chain brings its own status line; the last one stays.
  if (line.compare(0, 5, "HTTP/") == 0) request->statusLine = line;
  request->lastProgress = std::chrono::steady_clock::now();
  return size * count;
}

DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_INVALID_CA;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Runs the transfer until `enough` holds, it ended, or it made no progress for the time-out.
// False with the thread's last error set on failure.
template <class Enough>
bool Drive(Request& request, Enough enough) {
  const auto timeout = std::chrono::milliseconds(g_timeoutMs.load());
  if (request.paused && request.Waiting() < request.High()) {
    // Cleared before the resume because curl_easy_pause may call OnBody at once, and OnBody may
    // set it again.
    request.paused = false;
    curl_easy_pause(request.easy, CURLPAUSE_CONT);
  }
  // Skipped when the buffer already holds enough, so such a read does no network work.
  while (!request.done && !enough()) {
    int running = 0;
    if (curl_multi_perform(request.multi, &running) != CURLM_OK) {
      SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
      return false;
    }
    int left = 0;
    // The multi handle carries one transfer, so a DONE message can only be this request's.
    while (CURLMsg* message = curl_multi_info_read(request.multi, &left))
      if (message->msg == CURLMSG_DONE) request.done = true, request.result = message->data.result;
    // OnBody pauses when Waiting() has reached High(), which is at least wanted, so the reader can
    // be served.
    if (request.done || enough() || request.paused) break;
    // Measures silence, not total time: a slow transfer that keeps delivering doesn't time out.
    if (std::chrono::steady_clock::now() - request.lastProgress > timeout) {
      SetLastError(ERROR_INTERNET_TIMEOUT);
      return false;
    }
    // Sleeps until there is socket activity, 50 ms at most, so the time-out is checked again
    // regularly.
    curl_multi_poll(request.multi, nullptr, 0, 50, nullptr);
  }
  // Bytes received before a failure are handed out first. With 100 buffered and the connection
  // reset, a read of 500 succeeds with 100, and the next one fails with the error.
  if (request.done && request.result != CURLE_OK && request.Waiting() == 0) {
    SetLastError(ErrorOf(request.result));
    return false;
  }
  return true;
}

void StoreLastResponse(const Request& request, long status) {
  t_lastResponse.code = static_cast<DWORD>(status);
  t_lastResponse.text = corvane::win::ToUtf16(request.statusLine);
}

template <class T>
T* HandleAs(HINTERNET handle, HandleKind kind) {
  // Reads kind through the pointer, so a handle must be null or still open.
  auto* base = static_cast<HandleBase*>(handle);
  return base && base->kind == kind ? static_cast<T*>(base) : nullptr;
}

}  // namespace

extern "C" {

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  GlobalInit();
  auto* session = new Session;
  session->agent = corvane::win::ToUtf8(lpszAgent);
  return session;
}

HINTERNET InternetOpenUrlW(HINTERNET hInternet, LPCWSTR lpszUrl, LPCWSTR, DWORD, DWORD, DWORD_PTR) {
  Session* session = HandleAs<Session>(hInternet, HandleKind::kSession);
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!lpszUrl || !*lpszUrl) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto* request = new Request;
  request->easy = curl_easy_init();
  request->multi = curl_multi_init();
  if (!request->easy || !request->multi) {
    delete request;
    SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
    return nullptr;
  }
  const std::string url = corvane::win::ToUtf8(lpszUrl);
  CURL* easy = request->easy;
  // libcurl copies string options, so url and the session's agent need not outlive the request.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // A 21st redirect fails the transfer, which ErrorOf reports through its default as an internal
  // error.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  if (!session->agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent.c_str());
  // Covers the connect phase inside libcurl; Drive watches for stalls with lastProgress.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(g_timeoutMs.load()));
  // Keeps libcurl from using signals for its time-outs, which doesn't suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, request);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, request);
  curl_multi_add_handle(request->multi, easy);
  request->lastProgress = std::chrono::steady_clock::now();

  // The headers are in once the first body bytes came or the transfer ended.
  if (!Drive(*request, [request] { return request->Waiting() > 0; })) {
    // Saved first so that nothing the cleanup does can replace the error the caller will see.
    const DWORD error = GetLastError();
    delete request;
    SetLastError(error);
    return nullptr;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Stored before the status check, so a 404's status line can still be read after the handle is
  // gone.
  StoreLastResponse(*request, status);
  // An error page is not the file asked for.
  if (status >= 400) {
    delete request;
    SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
    return nullptr;
  }
  // The caller owns the request until InternetCloseHandle. It keeps no pointer to the session,
  // which may be closed earlier.
  return request;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
  Request* request = HandleAs<Request>(hFile, HandleKind::kRequest);
  if (!request || !lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
    SetLastError(request ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpdwNumberOfBytesRead = 0;
  request->lastProgress = std::chrono::steady_clock::now();
  request->wanted = dwNumberOfBytesToRead;
  // On a time-out the bytes already received stay in body for a later read.
  if (!Drive(*request, [&] { return request->Waiting() >= dwNumberOfBytesToRead; })) return FALSE;
  const size_t count = std::min<size_t>(request->Waiting(), dwNumberOfBytesToRead);
  std::copy_n(request->body.data() + request->bodyStart, count, static_cast<char*>(lpBuffer));
  request->bodyStart += count;
  // Erasing waits until 4 MiB have been read, so the move of the unread rest happens rarely.
  if (request->bodyStart >= kBufferHigh) {  // drop what was read
    request->body.erase(0, request->bodyStart);
    request->bodyStart = 0;
  }
  *lpdwNumberOfBytesRead = static_cast<DWORD>(count);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  if (Request* request = HandleAs<Request>(hInternet, HandleKind::kRequest)) {
    delete request;
    return TRUE;
  }
  if (Session* session = HandleAs<Session>(hInternet, HandleKind::kSession)) {
    delete session;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL InternetGetLastResponseInfoW(LPDWORD lpdwError, LPWSTR lpszBuffer, LPDWORD lpdwBufferLength) {
  if (!lpdwError || !lpdwBufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpdwError = t_lastResponse.code;
  const std::u16string& text = t_lastResponse.text;
  // Equal is too small because the terminator needs a place: 20 characters need a room of 21.
  // Failure reports 21, success reports 20.
  if (!lpszBuffer || *lpdwBufferLength <= text.size()) {
    *lpdwBufferLength = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(text.begin(), text.end(), lpszBuffer);
  lpszBuffer[text.size()] = 0;
  *lpdwBufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

void CorvaneTestSetInternetTimeout(DWORD milliseconds) { g_timeoutMs = milliseconds ? milliseconds : kDefaultTimeoutMs; }

}  // extern "C"
