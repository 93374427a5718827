/*
 * Answers a page's requests either with raw pixels of one shared picture or with a property value
 * as text. ParseSyncURL splits the address, ProcessRequest picks the answer and fixes its status,
 * GetResponseHeaders reports the length, and repeated ReadResponse calls move m_nOffset through
 * the bytes. The answer lives in the handler, either as m_cpImage or in m_vecData, while
 * SyncImageSlot is shared by the handlers of one factory and guarded by its own lock. A picture
 * stays registered until a handler has read it through, is cancelled, or the host empties the
 * slot, and a new one is refused until then.
 */
#include "VxCefScheme.h"

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefHandler";
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
constexpr HRESULT kNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
// Two 32-bit values, width then height, precede the pixels.
constexpr int kHeaderBytes = 8;
// Unescape rule: normal, spaces, path separators and address special characters.
constexpr int kUnescapeRule = 15;

std::u16string Decoded(const std::u16string& text) {
  return CefURIDecode(CefString(text), false, kUnescapeRule).ToU16String();
}

std::u16string TimeText(LONGLONG t) {
  WCHAR buffer[64];
  return RefTimeToStr(t, buffer);
}

// The picture's bytes and its size.
struct ImageBytes {
  const BYTE* data = nullptr;
  LONG size = 0;
  uint32_t width = 0, height = 0;
};

// The pointer is borrowed from the frame, so the caller must hold the frame while using it. Sizes
// are made positive because a negative height can mark the row order.
ImageBytes BytesOf(IQvFrame* image) {
  ImageBytes out;
  VX_AV_PROPS props{};
  image->QvAVPropsGet(&props, nullptr);
  out.width = static_cast<uint32_t>(std::abs(props.vidProps.nWidth));
  out.height = static_cast<uint32_t>(std::abs(props.vidProps.nHeight));
  LONGLONG address = 0;
  image->QvVideoGetBytes(&out.size, &address);
  out.data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
  // Without an address the picture counts as empty, so ImageRead sends the header alone.
  if (!out.data) out.size = 0;
  return out;
}

// `n` picture bytes from byte `at` on, each pixel's B, G, R, A given as R, G, B, A.
void RgbaCopy(BYTE* out, const BYTE* picture, LONGLONG at, int n) {
  // Source position within a pixel for each output byte. Reads may start or end inside a pixel, so
  // the edges go byte by byte and only whole pixels take the fast loop. With at = 6 and n = 5,
  // bytes 6 and 7 come from 4 and 7, then 8, 9 and 10 come from 10, 9 and 8.
  static constexpr int kFrom[4] = {2, 1, 0, 3};
  int i = 0;
  for (; i < n && (at + i) % 4; ++i) {
    const LONGLONG k = at + i;
    out[i] = picture[k - k % 4 + kFrom[k % 4]];
  }
  for (; i + 4 <= n; i += 4) {
    const BYTE* p = picture + at + i;
    out[i] = p[2], out[i + 1] = p[1], out[i + 2] = p[0], out[i + 3] = p[3];
  }
  for (; i < n; ++i) {
    const LONGLONG k = at + i;
    out[i] = picture[k - k % 4 + kFrom[k % 4]];
  }
}

}  // namespace

// "/props?name=a%20b&val=c" gives target "props", name "a b" and val "c". A slash inside a value
// has to arrive percent-encoded, because the last slash of the whole address starts the target. On
// false, out is left untouched.
bool ParseSyncURL(const std::u16string& url, SyncURL* out) {
  const size_t slash = url.rfind(u'/');
  if (url.empty() || slash == std::u16string::npos || slash + 1 == url.size()) return false;
  const size_t question = url.find(u'?', slash);
  out->target = url.substr(slash + 1, question == std::u16string::npos ? std::u16string::npos : question - slash - 1);
  out->query.clear();
  if (question == std::u16string::npos) return true;
  const std::u16string query = url.substr(question + 1);
  // The bound includes query.size() so that the empty piece after a trailing "&" is visited and
  // ends the loop; its empty key is not stored. A repeated key keeps its last value.
  for (size_t start = 0; start <= query.size();) {
    const size_t amp = query.find(u'&', start);
    const bool last = amp == std::u16string::npos;
    const std::u16string pair = query.substr(start, last ? std::u16string::npos : amp - start);
    const size_t eq = pair.find(u'=');
    std::u16string key = pair.substr(0, eq), value;
    if (eq != std::u16string::npos) {
      value = pair.substr(eq + 1);
      // Raw "=" signs are removed before decoding, so only encoded ones survive: "val=a=b%3D"
      // yields "ab=". Splitting at "&" also precedes decoding, which lets a value contain "%26".
      value.erase(std::remove(value.begin(), value.end(), u'='), value.end());
    }
    if (!last || !key.empty()) out->query[Decoded(key)] = Decoded(value);
    if (last) break;
    start = amp + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The image slot.
HRESULT SyncImageSlot::SetImageForCB(LPCWSTR name, IUnknown* frame) {
  WCHAR desc[512];
  if (!frame) {
    // Must run before the lock below is taken: ImageDrop locks m_lock itself, and a shared_mutex
    // cannot be locked twice by one thread.
    ImageDrop();
    VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::SetImageForCB", u"RESET IMAGE (sts:%d)", 0);
    return S_OK;
  }
  std::unique_lock lock(m_lock);
  if (m_cpImage) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "MyResourceHandler::SetImageForCB", u"Name:%ws Image:%ws NOT HANDLED YET (sts:%d)",
                name ? name : u"", FrameToStr(m_cpImage, desc), 0);
    return kBusy;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::SetImageForCB", u"Name:%ws Image:%ws (sts:%d)", name ? name : u"",
              FrameToStr(frame, desc), 0);
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kNoFactory;
  CComPtr<IUnknown> copy;
  // The copy is forced into CPU memory as 32-bit ARGB because BytesOf needs an address and
  // RgbaCopy four bytes per pixel. The lock stays held from the busy check to the store, so two
  // callers cannot both find the slot empty. A failure leaves it empty.
  const HRESULT hr = factory->QvFrameClone(frame, &copy, eQvC_VideoRef_ForceCPU, eQvCC_ARGB32);
  if (FAILED(hr)) return hr;
  CComQIPtr<IQvFrame> image(copy);
  if (!image) return E_NOINTERFACE;
  m_cpImage = image;
  m_bsImageName = name ? name : u"";
  return hr;
}

// Hands out a reference and leaves the slot filled, so overlapping requests can serve the same
// picture.
CComPtr<IQvFrame> SyncImageSlot::ImageGet() {
  std::shared_lock lock(m_lock);
  return m_cpImage;
}

void SyncImageSlot::ImageDrop(IQvFrame* image) {
  // Declared before the lock, hence destroyed after it: the slot's reference is released once
  // m_lock is free.
  CComPtr<IQvFrame> old;
  std::unique_lock lock(m_lock);
  // A request that finishes late must not remove a newer picture than the one it served.
  if (image && m_cpImage.p != image) return;
  old.Attach(m_cpImage.Detach());
  m_bsImageName.clear();
}

// ---------------------------------------------------------------------------------------------
// One answer.
MyResourceHandler::MyResourceHandler(IVxProps* props, CefRefPtr<SyncImageSlot> slot)
    : m_cpProps(props), m_slot(std::move(slot)) {}

MyResourceHandler::~MyResourceHandler() = default;

bool MyResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
  m_vecData.clear();
  m_nStatus = 200;
  m_nOffset = 0;
  m_cpImage.Release();
  VX_ASSERT_AT(kSource, m_cpProps);
  const std::u16string address = request ? request->GetURL().ToU16String() : std::u16string();
  SyncURL url;
  const bool parsed = ParseSyncURL(address, &url);
  auto value = [&](const char16_t* key) -> const std::u16string* {
    const auto it = url.query.find(key);
    return it == url.query.end() ? nullptr : &it->second;
  };
  const std::u16string *name = value(u"name"), *val = value(u"val");
  VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ProcessRequest", u"URL:%ws target:%ws name:%ws val:%ws",
              address.c_str(), url.target.c_str(), name ? name->c_str() : u"", val ? val->c_str() : u"");
  // Errors are ordinary answers too: only the status changes, and the request still continues with
  // an empty body. A missing property object gives 400 even for a picture request.
  if (!m_cpProps || !parsed) {
    m_nStatus = 400;
  } else if (url.target == u"data") {
    // The registered picture is served whatever name is asked.
    m_cpImage = m_slot->ImageGet();
    if (!m_cpImage) m_nStatus = 400;
    else m_clkRequest.MarkSet(m_clkRequest.TimeGet());
  } else if (url.target == u"props") {
    PropsAnswer(url);
  } else {
    m_nStatus = 404;
  }
  if (callback) callback->Continue();
  return true;
}

void MyResourceHandler::PropsAnswer(const SyncURL& url) {
  const auto name = url.query.find(u"name"), val = url.query.find(u"val");
  if (name == url.query.end()) {
    m_nStatus = 404;
    return;
  }
  CComBSTR key(name->second.c_str());
  if (val == url.query.end()) {
    CComBSTR value;
    // Only S_OK with a non-null string counts as found; S_FALSE also ends in 404.
    if (m_cpProps->PropsGet(key, &value) != S_OK || !value.m_str) {
      m_nStatus = 404;
      return;
    }
    const size_t chars = std::char_traits<char16_t>::length(value.m_str);
    // UTF-16 little-endian byte order mark, so the page can tell the encoding. "Hi" becomes FF FE
    // 48 00 69 00, and an empty value still sends two bytes.
    m_vecData = {0xFF, 0xFE};
    const auto* bytes = reinterpret_cast<const BYTE*>(value.m_str);
    m_vecData.insert(m_vecData.end(), bytes, bytes + chars * 2);
    return;
  }
  // A successful write leaves m_vecData empty, so the page gets status 200 and no body.
  const HRESULT hr = m_cpProps->PropsSet(key, CComBSTR(val->second.c_str()));
  VX_ASSERT_HR_AT(kSource, hr);
  if (FAILED(hr)) m_nStatus = 404;
}

void MyResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) {
  if (m_cpImage) {
    response->SetStatus(m_nStatus);
    // Must match what ImageRead delivers: 2x2 pixels are 16 bytes, so the length is 24.
    length = BytesOf(m_cpImage).size + kHeaderBytes;
    return;
  }
  response->SetMimeType("text/html");
  response->SetStatus(m_nStatus);
  length = static_cast<int64_t>(m_vecData.size());
}

bool MyResourceHandler::ReadResponse(void* out, int bytes, int& read, CefRefPtr<CefCallback>) {
  read = 0;
  if (!out || bytes <= 0) return false;
  read = m_cpImage ? ImageRead(static_cast<BYTE*>(out), bytes) : DataRead(static_cast<BYTE*>(out), bytes);
  // False with read at 0 tells CEF that the response is complete. The data is already in memory,
  // so the callback is not needed.
  return read > 0;
}

// The header (over several reads when the buffers are that small), then the pixels as RGBA.
int MyResourceHandler::ImageRead(BYTE* out, int bytes) {
  const ImageBytes image = BytesOf(m_cpImage);
  int read = 0;
  // For 16 pixel bytes and a 10-byte buffer, the first read gives the header and 2 pixel bytes,
  // the second 10, the third the last 4.
  if (m_nOffset < kHeaderBytes) {
    const uint32_t header[2] = {image.width, image.height};
    const int n = std::min<int>(bytes, kHeaderBytes - static_cast<int>(m_nOffset));
    std::memcpy(out, reinterpret_cast<const BYTE*>(header) + m_nOffset, static_cast<size_t>(n));
    if (m_nOffset == 0)
      VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ReadResponse", u"HEADER size:%d Return Size:%dx%d (QvFrame request)",
                  static_cast<int>(image.size), static_cast<int>(image.width), static_cast<int>(image.height));
    out += n, bytes -= n, m_nOffset += n, read += n;
  }
  // Negative while the header is incomplete; bytes is then 0, so no pixels are copied.
  const LONGLONG at = m_nOffset - kHeaderBytes;
  const int n = static_cast<int>(std::min<LONGLONG>(bytes, image.size - at));
  if (n > 0) {
    RgbaCopy(out, image.data, at, n);
    m_nOffset += n, read += n;
    VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ReadResponse", u"size:%d/%d Read:%d/%d (QvFrame request) Time:%ws",
                static_cast<int>(at + n), static_cast<int>(image.size), n, bytes,
                TimeText(m_clkRequest.TimeFromMark()).c_str());
  }
  if (m_nOffset - kHeaderBytes >= image.size || (n <= 0 && read == 0)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ReadResponse", u"DONE size:%d/%d Read:%d/%d (QvFrame request) Time:%ws",
                static_cast<int>(m_nOffset - kHeaderBytes), static_cast<int>(image.size), read, bytes,
                TimeText(m_clkRequest.TimeFromMark()).c_str());
    // Frees the slot with the last byte, without waiting for another call. The drop comes before
    // the release because it compares against this pointer. A further ReadResponse then falls to
    // DataRead, finds no data and ends the response.
    m_slot->ImageDrop(m_cpImage);
    m_cpImage.Release();
    m_nStatus = 0;
  }
  return read;
}

int MyResourceHandler::DataRead(BYTE* out, int bytes) {
  const LONGLONG size = static_cast<LONGLONG>(m_vecData.size());
  if (size == 0) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ReadResponse", u"size:%d/%d EMPTY DATA", 0, 0);
    return 0;
  }
  const int n = static_cast<int>(std::min<LONGLONG>(bytes, size - m_nOffset));
  if (n > 0) std::memcpy(out, m_vecData.data() + m_nOffset, static_cast<size_t>(n));
  m_nOffset += std::max(n, 0);
  VX_TRACE_AT(kSource, eVxLL_Trace, "MyResourceHandler::ReadResponse", u"size:%d/%d Read:%d/%d (Props request)",
              static_cast<int>(m_nOffset), static_cast<int>(size), n, bytes);
  if (m_nOffset >= size || n <= 0) {
    // Emptying the vector makes the next call return 0, which ends the response.
    m_vecData.clear();
    m_nStatus = 0;
  }
  return std::max(n, 0);
}

void MyResourceHandler::Cancel() {
  // An aborted request must free the slot as well, or SetImageForCB would keep returning busy.
  // After a complete read m_cpImage is already null and nothing happens.
  if (m_cpImage) m_slot->ImageDrop(m_cpImage);
  m_cpImage.Release();
}

// ---------------------------------------------------------------------------------------------
VxCefSchemeHandlerFactory::VxCefSchemeHandlerFactory(IVxProps* props) : m_props(props), m_slot(new SyncImageSlot) {}

VxCefSchemeHandlerFactory::~VxCefSchemeHandlerFactory() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefSchemeHandlerFactory::~VxCefSchemeHandlerFactory",
              u"Cef scheme handler factory being destroyed!");
}

CefRefPtr<CefResourceHandler> VxCefSchemeHandlerFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                const CefString&, CefRefPtr<CefRequest>) {
  // Keeps m_props from being released while the new handler takes its own reference.
  std::lock_guard lock(m_lockProps);
  return new MyResourceHandler(m_props, m_slot);
}

// Handlers already created keep their property object; those created afterwards get null and
// answer 400.
void VxCefSchemeHandlerFactory::PropsRelease() {
  std::lock_guard lock(m_lockProps);
  m_props.Release();
  m_slot->ImageDrop();
}
