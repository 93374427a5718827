// Renderers that show and play nothing: the video renderer (answering IBasicVideo from the
// connected format), the audio renderer (IBasicAudio keeps volume and balance) and the null
// renderer that takes any type. They pace samples on the graph clock like real renderers.
#include "dshow/baseclasses.h"

namespace corvane::dshow {
namespace {

// IDispatch of the automation interfaces: no type library stands behind them here.
template <class Base>
class CNoDispatch : public Base {
 public:
  // Zero tells a caller that there is no type information to ask for. A null `n` is tolerated, and
  // the three methods below refuse outright.
  STDMETHOD(GetTypeInfoCount)(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Three things have to agree: major type, format block kind and a subtype from the list. Only
// GUIDs are compared here, so the length of the format block is left to HeaderOf.
bool IsUncompressedVideo(const AM_MEDIA_TYPE* mt) {
  static const GUID* const kTypes[] = {&MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_NV12,
                                       &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_I420,
                                       &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_ARGB32};
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return false;
  if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && !IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) return false;
  for (const GUID* t : kTypes)
    if (IsEqualGUID(*t, mt->subtype)) return true;
  return false;
}

// The result points into `mt.pbFormat`, so it is good only while the media type keeps that block.
// On null, `*frameTime` is left unwritten.
const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt, REFERENCE_TIME* frameTime) {
  // The length test comes before the cast, so a block shorter than the structure is never read
  // through it.
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    *frameTime = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  // VIDEOINFOHEADER2 has extra fields ahead of `bmiHeader`, so the header sits at another offset
  // and needs its own cast and length test.
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    *frameTime = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  return nullptr;
}

// Size and frame time are read from the connected type on each call, not cached. The source and
// destination rectangles are only stored and reported; no drawing uses them. They are held as
// edges, while the interface speaks of positions and sizes, so the setters add and the getters
// subtract.
class CNullVideoRenderer : public CBaseRenderer, public CNoDispatch<IBasicVideo> {
 public:
  BEGIN_COM_MAP(CNullVideoRenderer)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IBasicVideo)
  COM_INTERFACE_ENTRY_CHAIN(CBaseRenderer)
  END_COM_MAP()

  explicit CNullVideoRenderer(const CLSID& clsid) : CBaseRenderer(clsid, u"Input") {}

  // S_FALSE is still a success code, so a caller has to compare with S_OK, not use SUCCEEDED, to
  // notice a refusal.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return IsUncompressedVideo(pmt) ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

  // The format counts in units of 100 ns and REFTIME in seconds: 400000 becomes 0.04, which is 25
  // frames a second.
  STDMETHOD(get_AvgTimePerFrame)(REFTIME* p) override {
    REFERENCE_TIME t = 0;
    if (!p) return E_POINTER;
    if (!Header(&t)) return VFW_E_NOT_CONNECTED;
    *p = static_cast<double>(t) / 1e7;
    return S_OK;
  }
  // Nothing is measured, so this and the error rate read 0 whether or not the pin is connected.
  STDMETHOD(get_BitRate)(LONG* p) override { return Zero(p); }
  STDMETHOD(get_BitErrorRate)(LONG* p) override { return Zero(p); }
  STDMETHOD(get_VideoWidth)(LONG* p) override { return Size(p, nullptr); }
  STDMETHOD(get_VideoHeight)(LONG* p) override { return Size(nullptr, p); }
  STDMETHOD(put_SourceLeft)(LONG v) override { return Put(&m_src.left, v); }
  STDMETHOD(get_SourceLeft)(LONG* p) override { return Get(m_src.left, p); }
  // Stored as the right edge, counted from the left edge held at this moment: with left at 10, a
  // width of 100 stores 110.
  STDMETHOD(put_SourceWidth)(LONG v) override { return Put(&m_src.right, m_src.left + v); }
  STDMETHOD(get_SourceWidth)(LONG* p) override { return Get(m_src.right - m_src.left, p); }
  STDMETHOD(put_SourceTop)(LONG v) override { return Put(&m_src.top, v); }
  STDMETHOD(get_SourceTop)(LONG* p) override { return Get(m_src.top, p); }
  STDMETHOD(put_SourceHeight)(LONG v) override { return Put(&m_src.bottom, m_src.top + v); }
  STDMETHOD(get_SourceHeight)(LONG* p) override { return Get(m_src.bottom - m_src.top, p); }
  STDMETHOD(put_DestinationLeft)(LONG v) override { return Put(&m_dst.left, v); }
  STDMETHOD(get_DestinationLeft)(LONG* p) override { return Get(m_dst.left, p); }
  STDMETHOD(put_DestinationWidth)(LONG v) override { return Put(&m_dst.right, m_dst.left + v); }
  STDMETHOD(get_DestinationWidth)(LONG* p) override { return Get(m_dst.right - m_dst.left, p); }
  STDMETHOD(put_DestinationTop)(LONG v) override { return Put(&m_dst.top, v); }
  STDMETHOD(get_DestinationTop)(LONG* p) override { return Get(m_dst.top, p); }
  STDMETHOD(put_DestinationHeight)(LONG v) override { return Put(&m_dst.bottom, m_dst.top + v); }
  STDMETHOD(get_DestinationHeight)(LONG* p) override { return Get(m_dst.bottom - m_dst.top, p); }
  // Sizes become edges: (10, 20, 100, 50) is stored as {10, 20, 110, 70}. The values are not
  // compared with the video size.
  STDMETHOD(SetSourcePosition)(LONG l, LONG t, LONG w, LONG h) override {
    m_src = {l, t, l + w, t + h};
    return S_OK;
  }
  STDMETHOD(GetSourcePosition)(LONG* l, LONG* t, LONG* w, LONG* h) override { return Rect(m_src, l, t, w, h); }
  STDMETHOD(SetDefaultSourcePosition)() override { return DefaultRect(&m_src); }
  STDMETHOD(SetDestinationPosition)(LONG l, LONG t, LONG w, LONG h) override {
    m_dst = {l, t, l + w, t + h};
    return S_OK;
  }
  STDMETHOD(GetDestinationPosition)(LONG* l, LONG* t, LONG* w, LONG* h) override { return Rect(m_dst, l, t, w, h); }
  STDMETHOD(SetDefaultDestinationPosition)() override { return DefaultRect(&m_dst); }
  STDMETHOD(GetVideoSize)(LONG* w, LONG* h) override {
    // Size takes a null pointer to mean a dimension that is not wanted, so both pointers have to
    // be tested before the call.
    if (!w || !h) return E_POINTER;
    return Size(w, h);
  }
  STDMETHOD(GetVideoPaletteEntries)(LONG, LONG, LONG*, LONG*) override { return VFW_E_NO_PALETTE_AVAILABLE_ALIAS; }
  STDMETHOD(GetCurrentImage)(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(IsUsingDefaultSource)() override { return S_OK; }
  STDMETHOD(IsUsingDefaultDestination)() override { return S_OK; }

 protected:
  // Both rectangles go back to the whole picture, replacing positions set earlier. DefaultRect
  // reads ConnectedType(), so the type has to be in place by now, or both end up empty.
  HRESULT OnConnected(const AM_MEDIA_TYPE&) override {
    DefaultRect(&m_src);
    return DefaultRect(&m_dst);
  }

 private:
  static constexpr HRESULT VFW_E_NO_PALETTE_AVAILABLE_ALIAS = E_NOTIMPL;
  // Null covers two cases, no valid connected type and a format block that HeaderOf cannot use;
  // callers report both as VFW_E_NOT_CONNECTED.
  const BITMAPINFOHEADER* Header(REFERENCE_TIME* t) {
    if (!ConnectedType().IsValid()) return nullptr;
    return HeaderOf(ConnectedType(), t);
  }
  // Either pointer may be null to leave that dimension out. On failure neither is written, which
  // DefaultRect relies on.
  HRESULT Size(LONG* w, LONG* h) {
    REFERENCE_TIME t;
    const BITMAPINFOHEADER* bih = Header(&t);
    if (!bih) return VFW_E_NOT_CONNECTED;
    if (w) *w = bih->biWidth;
    // A negative height marks a top-down bitmap, not a size: -480 is reported as 480.
    if (h) *h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    return S_OK;
  }
  // The result of Size is not looked at: without a usable format `w` and `h` keep their 0, the
  // rectangle becomes empty and the call still succeeds.
  HRESULT DefaultRect(RECT* r) {
    LONG w = 0, h = 0;
    Size(&w, &h);
    *r = {0, 0, w, h};
    return S_OK;
  }
  static HRESULT Zero(LONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }
  static HRESULT Put(LONG* field, LONG v) {
    *field = v;
    return S_OK;
  }
  static HRESULT Get(LONG v, LONG* p) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  // All four pointers are tested before the first write, so a refused call leaves the caller's
  // values untouched.
  static HRESULT Rect(const RECT& r, LONG* l, LONG* t, LONG* w, LONG* h) {
    if (!l || !t || !w || !h) return E_POINTER;
    *l = r.left;
    *t = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    return S_OK;
  }
  // Empty until OnConnected or a setter fills them.
  RECT m_src{}, m_dst{};
};

// Volume and balance are remembered for the getters only; samples are dropped without either being
// applied.
class CNullAudioRenderer : public CBaseRenderer, public CNoDispatch<IBasicAudio> {
 public:
  BEGIN_COM_MAP(CNullAudioRenderer)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IBasicAudio)
  COM_INTERFACE_ENTRY_CHAIN(CBaseRenderer)
  END_COM_MAP()

  explicit CNullAudioRenderer(const CLSID& clsid) : CBaseRenderer(clsid, u"Audio Input pin (rendered)") {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    // The length is tested together with the GUIDs because the cast below reads a WAVEFORMATEX
    // from the block.
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) ||
        pmt->cbFormat < sizeof(WAVEFORMATEX))
      return S_FALSE;
    const WORD tag = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat)->wFormatTag;
    // Only the format tag decides; sample rate, channel count and bit depth are not examined.
    return (tag == WAVE_FORMAT_PCM || tag == 3 || tag == 0xFFFE) ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

  // Volume in hundredths of a decibel (0 full, -10000 silence); balance -10000 (left) to 10000.
  STDMETHOD(put_Volume)(LONG v) override {
    // Both ends are allowed: 0 and -10000 pass, 1 and -10001 are refused and the stored volume
    // stays as it was.
    if (v > 0 || v < -10000) return E_INVALIDARG;
    m_volume = v;
    return S_OK;
  }
  STDMETHOD(get_Volume)(LONG* p) override {
    if (!p) return E_POINTER;
    *p = m_volume;
    return S_OK;
  }
  STDMETHOD(put_Balance)(LONG v) override {
    // Both ends are allowed here too, and a refused value leaves the old balance in place.
    if (v > 10000 || v < -10000) return E_INVALIDARG;
    m_balance = v;
    return S_OK;
  }
  STDMETHOD(get_Balance)(LONG* p) override {
    if (!p) return E_POINTER;
    *p = m_balance;
    return S_OK;
  }

 private:
  // The starting values are full volume and centred balance.
  LONG m_volume = 0, m_balance = 0;
};

// Adds no control interface of its own; what it answers beyond IBaseFilter comes from the base
// class through the chained map.
class CNullRenderer : public CBaseRenderer {
 public:
  BEGIN_COM_MAP(CNullRenderer)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseRenderer)
  END_COM_MAP()
  explicit CNullRenderer(const CLSID& clsid) : CBaseRenderer(clsid, u"In") {}
  // The type is not even read, so no format is a reason to refuse a connection.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// The renderers under the class ids that callers create them by.
template <class Renderer, const CLSID* clsid>
class CRendererClass : public Renderer, public CComCoClass<CRendererClass<Renderer, clsid>, clsid> {
 public:
  // Creation with an outer object is refused. The constructor hands `*clsid` to the renderer,
  // which lets one renderer class serve two class ids.
  DECLARE_NOT_AGGREGATABLE(CRendererClass)
  CRendererClass() : Renderer(*clsid) {}
};

using CVideoRendererDefault = CRendererClass<CNullVideoRenderer, &CLSID_VideoRendererDefault>;
using CVideoRenderer = CRendererClass<CNullVideoRenderer, &CLSID_VideoRenderer>;
using CDSoundRender = CRendererClass<CNullAudioRenderer, &CLSID_DSoundRender>;
using CAudioRender = CRendererClass<CNullAudioRenderer, &CLSID_AudioRender>;
using CNullRendererClass = CRendererClass<CNullRenderer, &CLSID_NullRenderer>;

}  // namespace
}  // namespace corvane::dshow

// The aliases are needed here: written out, the template's arguments contain a comma, which the
// preprocessor would take as a separator between macro arguments.
OBJECT_ENTRY_AUTO(CLSID_VideoRendererDefault, corvane::dshow::CVideoRendererDefault)
OBJECT_ENTRY_AUTO(CLSID_VideoRenderer, corvane::dshow::CVideoRenderer)
OBJECT_ENTRY_AUTO(CLSID_DSoundRender, corvane::dshow::CDSoundRender)
OBJECT_ENTRY_AUTO(CLSID_AudioRender, corvane::dshow::CAudioRender)
OBJECT_ENTRY_AUTO(CLSID_NullRenderer, corvane::dshow::CNullRendererClass)
