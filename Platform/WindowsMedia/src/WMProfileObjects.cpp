/*
 * Implements stream configurations, mutual exclusions and profiles as COM objects, together with
 * the codec table and the helpers that copy strings and media types into caller buffers. A client
 * makes a stream with CreateNewStream, fills it in, gives it a number and passes it to AddStream,
 * which stores a clone; later edits to the client's object reach the profile through
 * ReconfigStream. Exclusions are held by reference instead, so edits to them show at once. Streams
 * are matched by number and exclusions by pointer. There is no locking around the members, so
 * callers have to serialize their calls on one object.
 */
#include "WMProfileObjects.h"

#include <algorithm>

#include "win/text.h"

namespace corvane::wmf {

namespace {
// The first character lands in the lowest byte, so WMV2 becomes 0x32564D57. The uint8_t casts keep
// a negative char from spreading its sign bits over the other bytes.
constexpr DWORD FourCC(char a, char b, char c, char d) {
  return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}
}  // namespace

// The order is visible to clients, since the codec index of the profile manager is a position in
// this list.
const std::vector<CodecEntry>& VideoCodecs() {
  static const std::vector<CodecEntry> codecs = {
      {u"Windows Media Video 8", "wmv2", WMMEDIASUBTYPE_WMV2, FourCC('W', 'M', 'V', '2')},
      {u"Windows Media Video 7", "wmv1", WMMEDIASUBTYPE_WMV1, FourCC('W', 'M', 'V', '1')},
  };
  return codecs;
}

const std::vector<CodecEntry>& AudioCodecs() {
  static const std::vector<CodecEntry> codecs = {
      {u"Windows Media Audio 9.2", "wmav2", WMMEDIASUBTYPE_WMAudioV8, 0x0161},
      {u"Windows Media Audio 1", "wmav1", WMMEDIASUBTYPE_WMAudioV7, 0x0160},
  };
  return codecs;
}

// A major type other than video is looked up among the audio codecs. The result points into a
// static table and must not be freed.
const CodecEntry* CodecBySubtype(REFGUID majortype, REFGUID subtype) {
  const auto& codecs = IsEqualGUID(majortype, MEDIATYPE_Video) ? VideoCodecs() : AudioCodecs();
  for (const CodecEntry& codec : codecs)
    if (IsEqualGUID(codec.subtype, subtype)) return &codec;
  return nullptr;
}

template <class Count>
HRESULT CopyName(const std::u16string& text, WCHAR* buffer, Count* count) {
  if (!count) return E_POINTER;
  // Lengths count characters with the terminator, so a three-letter name needs 4 and an empty one
  // needs 1.
  const size_t needed = text.size() + 1;
  if (!buffer) {
    *count = static_cast<Count>(needed);
    return S_OK;
  }
  // A short buffer is left untouched and the needed length is reported, so the caller can allocate
  // and call again.
  if (*count < needed) {
    *count = static_cast<Count>(needed);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *count = static_cast<Count>(needed);
  return S_OK;
}
// The template body is in this source file, so other sources can link just the counts instantiated
// here: WORD for the stream interfaces, DWORD for the profile and codec ones.
template HRESULT CopyName<WORD>(const std::u16string&, WCHAR*, WORD*);
template HRESULT CopyName<DWORD>(const std::u16string&, WCHAR*, DWORD*);

// ---- stream configuration ----

CWMStreamConfig::CWMStreamConfig(REFGUID type) : m_streamType(type) {
  // The major type matches the stream type from the start, and SetMediaType refuses a type that
  // would break this.
  m_type.majortype = type;
  m_type.bFixedSizeSamples = IsEqualGUID(type, MEDIATYPE_Audio);
}

// m_type owns its format block, so the block is released with the object.
CWMStreamConfig::~CWMStreamConfig() { FreeMediaType(m_type); }

// Copies member by member into a fresh object, so a field added to the class has to be added here
// as well. Returns null when the media type cannot be copied; AddStream and ReconfigStream report
// that as E_OUTOFMEMORY.
CComPtr<CWMStreamConfig> CWMStreamConfig::Clone() const {
  auto copy = Make(m_streamType);
  copy->m_number = m_number;
  copy->m_name = m_name;
  copy->m_connection = m_connection;
  copy->m_language = m_language;
  copy->m_bitrate = m_bitrate;
  copy->m_bufferWindow = m_bufferWindow;
  copy->m_transport = m_transport;
  copy->m_keySpacing = m_keySpacing;
  copy->m_quality = m_quality;
  copy->m_extensions = m_extensions;
  // CopyMediaType overwrites its target without freeing it, so the old contents go first.
  FreeMediaType(copy->m_type);
  if (FAILED(CopyMediaType(&copy->m_type, &m_type))) return nullptr;
  return copy;
}

// The class implements IWMVideoMediaProps for both kinds of stream, so an audio stream has to turn
// that interface down here. S_OK means there is no objection.
HRESULT CWMStreamConfig::QueryRefuse(REFIID riid) {
  if (IsEqualIID(riid, IID_IWMVideoMediaProps) && !IsVideo()) return E_NOINTERFACE;
  return S_OK;
}

HRESULT CWMStreamConfig::QueryMore(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IWMStreamConfig) || IsEqualIID(riid, IID_IWMStreamConfig2))
    return Answer(static_cast<IWMStreamConfig3*>(this), ppv);
  // IWMMediaProps is a base of IWMVideoMediaProps. It is answered for audio too, which is how an
  // audio stream exposes its media type.
  if (IsEqualIID(riid, IID_IWMMediaProps)) return Answer(static_cast<IWMVideoMediaProps*>(this), ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP CWMStreamConfig::GetStreamType(GUID* p) {
  if (!p) return E_POINTER;
  *p = m_streamType;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetStreamNumber(WORD* p) {
  if (!p) return E_POINTER;
  *p = m_number;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetStreamNumber(WORD n) {
  // A refused number leaves the old one in place. 0 is the state of a new stream that has no
  // number yet, and it cannot be set again through this call.
  if (n < 1 || n > 63) return E_INVALIDARG;
  m_number = n;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetStreamName(WCHAR* p, WORD* cch) { return CopyName(m_name, p, cch); }
STDMETHODIMP CWMStreamConfig::SetStreamName(const WCHAR* p) {
  if (!p) return E_POINTER;
  m_name = p;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetConnectionName(WCHAR* p, WORD* cch) { return CopyName(m_connection, p, cch); }
STDMETHODIMP CWMStreamConfig::SetConnectionName(const WCHAR* p) {
  if (!p) return E_POINTER;
  m_connection = p;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetBitrate(DWORD* p) {
  if (!p) return E_POINTER;
  *p = m_bitrate;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetBitrate(DWORD b) {
  m_bitrate = b;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetBufferWindow(DWORD* p) {
  if (!p) return E_POINTER;
  *p = m_bufferWindow;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetBufferWindow(DWORD ms) {
  m_bufferWindow = ms;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetTransportType(LONG* p) {
  if (!p) return E_POINTER;
  *p = m_transport;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetTransportType(LONG t) {
  m_transport = t;
  return S_OK;
}
// An extension id may appear once per stream; a second one with the same id is refused even if its
// size differs.
STDMETHODIMP CWMStreamConfig::AddDataUnitExtension(GUID id, WORD size, BYTE*, DWORD) {
  for (const DataUnitExtension& known : m_extensions)
    if (IsEqualGUID(known.id, id)) return E_INVALIDARG;
  m_extensions.push_back({id, size});
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetDataUnitExtensionCount(WORD* p) {
  if (!p) return E_POINTER;
  *p = static_cast<WORD>(m_extensions.size());
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetDataUnitExtension(WORD n, GUID* id, WORD* size, BYTE*, DWORD* cbInfo) {
  if (n >= m_extensions.size()) return E_INVALIDARG;
  if (id) *id = m_extensions[n].id;
  if (size) *size = m_extensions[n].size;
  // AddDataUnitExtension stores the id and the size alone, so there is no system information to
  // return.
  if (cbInfo) *cbInfo = 0;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::RemoveAllDataUnitExtensions() {
  m_extensions.clear();
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetLanguage(WCHAR* p, WORD* cch) { return CopyName(m_language, p, cch); }
STDMETHODIMP CWMStreamConfig::SetLanguage(const WCHAR* p) {
  // Null clears the language, whereas the two name setters reject it.
  m_language = p ? p : u"";
  return S_OK;
}

STDMETHODIMP CWMStreamConfig::GetType(GUID* p) { return GetStreamType(p); }

STDMETHODIMP CWMStreamConfig::GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcb) {
  return MediaTypeCopyOut(m_type, pType, pcb);
}

HRESULT MediaTypeCopyOut(const WM_MEDIA_TYPE& type, WM_MEDIA_TYPE* out, DWORD* size) {
  if (!size) return E_POINTER;
  // One buffer holds the record and the format block; a video type with a VIDEOINFOHEADER needs 88
  // bytes on top of the record.
  const DWORD needed = sizeof(WM_MEDIA_TYPE) + type.cbFormat;
  if (!out) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  *out = type;
  // The caller's record holds no reference, so there is nothing to release in it.
  out->pUnk = nullptr;
  // Points into the caller's own buffer, just behind the record. It must not be freed separately,
  // and it has to be set again if the buffer is copied elsewhere.
  out->pbFormat = type.cbFormat ? reinterpret_cast<BYTE*>(out + 1) : nullptr;
  if (type.cbFormat) std::memcpy(out->pbFormat, type.pbFormat, type.cbFormat);
  *size = needed;
  return S_OK;
}

STDMETHODIMP CWMStreamConfig::SetMediaType(WM_MEDIA_TYPE* pType) {
  if (!pType) return E_POINTER;
  if (!IsEqualGUID(pType->majortype, m_streamType)) return E_INVALIDARG;
  // The new type is copied before the old one is freed. A failed copy therefore leaves the stream
  // as it was, and a pType that shares the current format block is still readable while it is
  // copied.
  AM_MEDIA_TYPE copy{};
  const HRESULT hr = CopyMediaType(&copy, pType);
  if (FAILED(hr)) return hr;
  // CopyMediaType took a reference on pUnk; the stream does not keep that object, so the reference
  // is given back.
  if (copy.pUnk) {
    copy.pUnk->Release();
    copy.pUnk = nullptr;
  }
  FreeMediaType(m_type);
  // Plain assignment moves the format block into m_type, so copy must not be freed afterwards.
  m_type = copy;
  return S_OK;
}

STDMETHODIMP CWMStreamConfig::GetMaxKeyFrameSpacing(LONGLONG* p) {
  if (!p) return E_POINTER;
  *p = m_keySpacing;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetMaxKeyFrameSpacing(LONGLONG t) {
  if (t < 0) return E_INVALIDARG;
  m_keySpacing = t;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::GetQuality(DWORD* p) {
  if (!p) return E_POINTER;
  *p = m_quality;
  return S_OK;
}
STDMETHODIMP CWMStreamConfig::SetQuality(DWORD q) {
  if (q > 100) return E_INVALIDARG;
  m_quality = q;
  return S_OK;
}

// The query gives null for null and for objects without the interface, and the cast sorts out
// other implementations of it. The temporary reference ends on return, so the result is valid just
// as long as the caller keeps config alive.
CWMStreamConfig* StreamConfigOf(IUnknown* config) {
  CComQIPtr<IWMStreamConfig3> face(config);
  return face ? dynamic_cast<CWMStreamConfig*>(face.p) : nullptr;
}

// ---- mutual exclusion ----

HRESULT CWMMutualExclusion::QueryMore(REFIID riid, void** ppv) {
  // IWMStreamList is the base of IWMMutualExclusion, so one pointer serves both.
  if (IsEqualIID(riid, IID_IWMStreamList)) return Answer(static_cast<IWMMutualExclusion*>(this), ppv);
  return E_NOINTERFACE;
}
STDMETHODIMP CWMMutualExclusion::GetStreams(WORD* numbers, WORD* count) {
  if (!count) return E_POINTER;
  // Without an array the call just reports how many numbers there are; a short array is left
  // unwritten.
  if (numbers) {
    if (*count < m_streams.size()) {
      *count = static_cast<WORD>(m_streams.size());
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(m_streams.begin(), m_streams.end(), numbers);
  }
  *count = static_cast<WORD>(m_streams.size());
  return S_OK;
}
STDMETHODIMP CWMMutualExclusion::AddStream(WORD n) {
  // Numbers are kept in the order they were added, without duplicates. They are not compared with
  // the streams of a profile, which this object does not know.
  if (std::find(m_streams.begin(), m_streams.end(), n) != m_streams.end()) return E_INVALIDARG;
  m_streams.push_back(n);
  return S_OK;
}
STDMETHODIMP CWMMutualExclusion::RemoveStream(WORD n) {
  const auto it = std::find(m_streams.begin(), m_streams.end(), n);
  if (it == m_streams.end()) return E_INVALIDARG;
  m_streams.erase(it);
  return S_OK;
}
STDMETHODIMP CWMMutualExclusion::GetType(GUID* p) {
  if (!p) return E_POINTER;
  *p = m_type;
  return S_OK;
}
STDMETHODIMP CWMMutualExclusion::SetType(REFGUID type) {
  m_type = type;
  return S_OK;
}

// ---- profile ----

STDMETHODIMP CWMProfile::GetVersion(WMT_VERSION* p) {
  if (!p) return E_POINTER;
  *p = m_version;
  return S_OK;
}
STDMETHODIMP CWMProfile::GetName(WCHAR* p, DWORD* cch) { return CopyName(m_name, p, cch); }
STDMETHODIMP CWMProfile::SetName(const WCHAR* p) {
  if (!p) return E_POINTER;
  m_name = p;
  return S_OK;
}
STDMETHODIMP CWMProfile::GetDescription(WCHAR* p, DWORD* cch) { return CopyName(m_description, p, cch); }
STDMETHODIMP CWMProfile::SetDescription(const WCHAR* p) {
  if (!p) return E_POINTER;
  m_description = p;
  return S_OK;
}
STDMETHODIMP CWMProfile::GetStreamCount(DWORD* p) {
  if (!p) return E_POINTER;
  *p = static_cast<DWORD>(m_streams.size());
  return S_OK;
}
STDMETHODIMP CWMProfile::GetStream(DWORD index, IWMStreamConfig** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  if (index >= m_streams.size()) return E_INVALIDARG;
  // Hands out the profile's own object and not a copy, so changes made through it act on the
  // profile directly.
  return m_streams[index]->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
}
STDMETHODIMP CWMProfile::GetStreamByNumber(WORD number, IWMStreamConfig** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  for (const auto& stream : m_streams)
    if (stream->StreamNumber() == number)
      return stream->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
  return NS_E_NO_STREAM;
}
// Matches by number and not by identity: the profile holds a clone, so the object the client once
// added is not the one in the list.
STDMETHODIMP CWMProfile::RemoveStream(IWMStreamConfig* config) {
  CWMStreamConfig* own = StreamConfigOf(config);
  return own ? RemoveStreamByNumber(own->StreamNumber()) : E_INVALIDARG;
}
STDMETHODIMP CWMProfile::RemoveStreamByNumber(WORD number) {
  const auto it = std::find_if(m_streams.begin(), m_streams.end(),
                               [number](const auto& stream) { return stream->StreamNumber() == number; });
  if (it == m_streams.end()) return NS_E_NO_STREAM;
  m_streams.erase(it);
  return S_OK;
}
// The profile keeps a copy; a stream needs a number of its own.
STDMETHODIMP CWMProfile::AddStream(IWMStreamConfig* config) {
  CWMStreamConfig* own = StreamConfigOf(config);
  if (!own) return E_INVALIDARG;
  // 0 means the stream was not numbered yet.
  if (own->StreamNumber() == 0) return NS_E_INVALID_STREAM;
  for (const auto& stream : m_streams)
    if (stream->StreamNumber() == own->StreamNumber()) return NS_E_INVALID_STREAM;
  // Cloned before the list is touched, so a failure leaves the profile unchanged.
  CComPtr<CWMStreamConfig> copy = own->Clone();
  if (!copy) return E_OUTOFMEMORY;
  m_streams.push_back(copy);
  return S_OK;
}
STDMETHODIMP CWMProfile::ReconfigStream(IWMStreamConfig* config) {
  CWMStreamConfig* own = StreamConfigOf(config);
  if (!own) return E_INVALIDARG;
  for (auto& stream : m_streams)
    if (stream->StreamNumber() == own->StreamNumber()) {
      CComPtr<CWMStreamConfig> copy = own->Clone();
      if (!copy) return E_OUTOFMEMORY;
      // Replaced in place, so the stream keeps its index. Pointers handed out earlier by GetStream
      // still refer to the old object, which no longer belongs to the profile.
      stream = copy;
      return S_OK;
    }
  return NS_E_NO_STREAM;
}
STDMETHODIMP CWMProfile::CreateNewStream(REFGUID type, IWMStreamConfig** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  if (!IsEqualGUID(type, MEDIATYPE_Video) && !IsEqualGUID(type, MEDIATYPE_Audio)) return E_INVALIDARG;
  // The new stream is not part of the profile and has number 0; the client must number it and call
  // AddStream.
  auto made = CWMStreamConfig::Make(type);
  return made->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
}
STDMETHODIMP CWMProfile::GetMutualExclusionCount(DWORD* p) {
  if (!p) return E_POINTER;
  *p = static_cast<DWORD>(m_exclusions.size());
  return S_OK;
}
STDMETHODIMP CWMProfile::GetMutualExclusion(DWORD index, IWMMutualExclusion** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  if (index >= m_exclusions.size()) return E_INVALIDARG;
  // CopyTo adds the reference that the caller has to release.
  return m_exclusions[index].CopyTo(pp);
}
STDMETHODIMP CWMProfile::RemoveMutualExclusion(IWMMutualExclusion* me) {
  const auto it = std::find_if(m_exclusions.begin(), m_exclusions.end(),
                               [me](const auto& held) { return held.p == me; });
  if (it == m_exclusions.end()) return E_INVALIDARG;
  m_exclusions.erase(it);
  return S_OK;
}
// Keeps a reference to the caller's object, without a copy and without a check for one already
// held.
STDMETHODIMP CWMProfile::AddMutualExclusion(IWMMutualExclusion* me) {
  if (!me) return E_POINTER;
  m_exclusions.emplace_back(me);
  return S_OK;
}
STDMETHODIMP CWMProfile::CreateNewMutualExclusion(IWMMutualExclusion** pp) {
  if (!pp) return E_POINTER;
  // Like a new stream, it joins the profile only through AddMutualExclusion.
  auto made = CWMMutualExclusion::Make();
  *pp = made.Detach();
  return S_OK;
}

// Adds no reference, so the result lives as long as the caller's own pointer.
CWMProfile* ProfileOf(IWMProfile* profile) { return profile ? dynamic_cast<CWMProfile*>(profile) : nullptr; }

}  // namespace corvane::wmf
