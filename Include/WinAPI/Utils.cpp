#include "WinAPI/Utils.h"

#include <algorithm>
#include <cstring>

#include "Base/VxHandles.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxTextDecode.h"
#include "wininet.h"

namespace {

constexpr const char* kSource = "Include\\WinAPI\\Utils";
constexpr DWORD kBlockSize = 0x20000;
constexpr size_t kTextGrowth = 10u << 20;
constexpr DWORD kResponseRoom = 512;
constexpr LPCWSTR kCopyAgent = u"Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)";
constexpr LPCWSTR kReadAgent = u"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)";

// Closes an internet handle when it goes out of scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : m_handle(handle) {}
  ~InternetHandle() {
    if (m_handle) InternetCloseHandle(m_handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HINTERNET m_handle;
};

// The server's last response: its code and up to 511 characters of its text.
struct Response {
  DWORD code = 0;
  WCHAR text[kResponseRoom] = {};
};

Response LastResponse() {
  Response response;
  DWORD length = kResponseRoom;
  if (!InternetGetLastResponseInfoW(&response.code, response.text, &length)) response.text[0] = 0;
  return response;
}

HRESULT LastErrorResult(DWORD error) { return error ? HRESULT_FROM_WIN32(error) : S_OK; }

// Appends a block to the text buffer, growing it by 10 MiB (or to the size needed plus 2), and
// keeps two zero bytes after the data.
void BufferAppend(InternetTextBuffer& buffer, const BYTE* bytes, size_t count) {
  const size_t needed = buffer.length + count + 2;
  if (needed > buffer.data.size())
    buffer.data.resize(count + 2 > kTextGrowth ? needed : buffer.data.size() + kTextGrowth);
  std::memcpy(buffer.data.data() + buffer.length, bytes, count);
  buffer.length += count;
  buffer.data[buffer.length] = 0;
  buffer.data[buffer.length + 1] = 0;
}

// Replaces the bytes by their UTF-16 text; false (bytes kept) when no decoding takes them.
bool BufferDecode(InternetTextBuffer& buffer) {
  std::vector<BYTE> text((buffer.length + 1) * sizeof(WCHAR) + 2);  // at most a character a byte
  const INT chars = TextBytesToWide(buffer.data.data(), buffer.length, reinterpret_cast<LPWSTR>(text.data()));
  if (chars <= 0) return false;
  buffer.length = static_cast<size_t>(chars) * sizeof(WCHAR);
  buffer.data.swap(text);
  buffer.data[buffer.length] = 0;
  buffer.data[buffer.length + 1] = 0;
  return true;
}

}  // namespace

HRESULT CopyInternetFile(LPCWSTR url, LPCWSTR file) {
  const InternetHandle session(InternetOpenW(kCopyAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    const DWORD error = GetLastError();
    VX_TRACE_AT(kSource, eVxLL_Error, "CopyInternetFile",
                u"###Err### CopyInternetFile(%s->%s) - InternetOpen() FAILED dwRes = %d\n", url, file, error);
    return LastErrorResult(error);
  }
  const InternetHandle request(InternetOpenUrlW(session.Get(), url, nullptr, 0, INTERNET_FLAG_NO_UI, 0));
  if (!request) {
    const DWORD error = GetLastError();
    const Response response = LastResponse();
    VX_TRACE_AT(kSource, eVxLL_Error, "CopyInternetFile",
                u"###Err### CopyInternetFile(%ws->%ws) - InternetOpenUrl() FAILED dwRes = %d\nRESPONCE:[%08X - %ws]", url,
                file, error, response.code, response.text);
    return LastErrorResult(error);
  }
  const CAutoHandle out(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.IsValid()) {
    const DWORD error = GetLastError();
    VX_TRACE_AT(kSource, eVxLL_Error, "CopyInternetFile",
                u"###Err### CopyInternetFile(%ws->%ws) - CreateFile() FAILED dwRes = %d\n", url, file, error);
    return LastErrorResult(error);
  }
  std::vector<BYTE> block(kBlockSize);
  LONGLONG total = 0;
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request.Get(), block.data(), kBlockSize, &read)) {
      const DWORD error = GetLastError();
      VX_TRACE_AT(kSource, eVxLL_Error, "CopyInternetFile",
                  u"###Err### CopyInternetFile(%s->%s) - InternetReadFile() FAILED dwRes = %d\n", url, file, error);
      return LastErrorResult(error);
    }
    // Only an empty read ends the body: a short one may be the last bytes before a broken transfer,
    // whose failure the next read reports.
    if (read == 0) return S_OK;
    DWORD written = 0;
    const BOOL bRes = WriteFile(out.Get(), block.data(), read, &written, nullptr);
    if (!VX_CHECK_TEXT_AT(kSource, bRes && written == read, "bRes && cbWritten == cbRead")) {
      const DWORD error = GetLastError();
      VX_TRACE_AT(kSource, eVxLL_Error, "CopyInternetFile",
                  u"###Err### CopyInternetFile(%s->%s) - WriteFile() FAILED dwRes = %d\n", url, file, error);
      return LastErrorResult(error);
    }
    total += read;
    WCHAR grouped[32];
    VX_TRACE_AT(kSource, eVxLL_Trace, "CopyInternetFile", u"CopyInternetFile(%s->%s) - [%s bytes copied (%d read)]\n",
                url, file, Int64ToStrGrouped(total, grouped), read);
  }
}

HRESULT ReadInternetFile(LPCWSTR url, InternetTextBuffer& buffer, DWORD flags, LONGLONG maxBytes) {
  buffer.length = 0;
  const InternetHandle session(InternetOpenW(kReadAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    const DWORD error = GetLastError();
    VX_TRACE_AT(kSource, eVxLL_Error, "ReadInternetFile", u"###Err### ReadInternetFile(%ws) - InternetOpen() FAILED dwRes = %d\n",
                url, error);
    return LastErrorResult(error);
  }
  SetLastError(0);
  const InternetHandle request(InternetOpenUrlW(session.Get(), url, nullptr, 0, flags | INTERNET_FLAG_NO_UI, 0));
  if (!request) {
    const DWORD error = GetLastError();
    const Response response = LastResponse();
    VX_TRACE_AT(kSource, eVxLL_Error, "ReadInternetFile",
                u"###Err### ReadInternetFile(%s) - InternetOpenUrl() FAILED dwRes = %d\nRESPONCE:[%08X - %ws]", url, error,
                response.code, response.text);
    return LastErrorResult(error);
  }
  std::vector<BYTE> block(kBlockSize);
  LONGLONG total = 0;
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request.Get(), block.data(), kBlockSize, &read)) {
      // A transfer broken part-way is a failure, not a shorter file.
      const DWORD error = GetLastError();
      VX_TRACE_AT(kSource, eVxLL_Error, "ReadInternetFile",
                  u"###Err### ReadInternetFile(%ws) - InternetReadFile() FAILED dwRes = %d\n", url, error);
      buffer.length = 0;
      return LastErrorResult(error);
    }
    if (read == 0) break;
    total += read;
    if (maxBytes > 0 && total > maxBytes) {
      VX_TRACE_AT(kSource, eVxLL_Error, "ReadInternetFile",
                  u"###Err### ReadInternetFile(%ws) - LONGER THAN %I64d BYTES\n", url, maxBytes);
      buffer.length = 0;
      return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    BufferAppend(buffer, block.data(), read);
    WCHAR grouped[32];
    VX_TRACE_AT(kSource, eVxLL_Trace, "ReadInternetFile", u"ReadInternetFile(%s) - [%s bytes copied (%d read)]\n", url,
                Int64ToStrGrouped(total, grouped), read);
  }
  if (buffer.length == 0) return LastErrorResult(GetLastError());
  BufferDecode(buffer);
  return S_OK;
}
