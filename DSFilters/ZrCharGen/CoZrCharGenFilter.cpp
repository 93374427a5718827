// The generator as an in-place DirectShow transform filter: the media-type test of its pins, the
// connection completion, the allocator choice of "ExtraBuffer.Mode", the state changes, new
// segments, the processing of one sample, the format methods of IZrCharGen and the registration
// in the filter registry.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "dshow/filterregistry.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenFilter";

// The maker's filter category, listed beside the DirectShow one.
constexpr GUID kMakerFilterCategory = {0x1D0D0809, 0x3513, 0x244F, {0x4B, 0x3D, 0x2A, 0x0A, 0x1D, 0x13, 0x1B, 0x17}};

using VxDSTrans::BitmapHeader;

// The interlace mode a format's flags give: field 1 first, the other field first, or progressive.
eCG_Interlace InterlaceFromFlags(DWORD flags) {
  if (!(flags & AMINTERLACE_IsInterlaced)) return eCGI_Progressive;
  return (flags & AMINTERLACE_Field1First) ? eCGI_Field1First : eCGI_Field2First;
}

bool IsEvenOnly(DWORD code) {
  constexpr DWORD kEven[] = {eQvCC_YV12, eQvCC_I422, eQvCC_YV16,
                             eQvCC_YUY2, eQvCC_YVYU, eQvCC_HDYC,
                             eQvCC_UYVY};
  return std::find(std::begin(kEven), std::end(kEven), code) != std::end(kEven);
}

bool IsAcceptedRGB(DWORD code) {
  return code == 0xE436EB7A || code == kCGFourCC_RGB24 || code == kCGFourCC_RGB32 || code == kCGFourCC_ARGB32;
}

// The accepted names of SetVideoProperties.
bool IsSettableFourCC(DWORD code) {
  return code != 0 && (IsEvenOnly(code) || code == eQvCC_I420 || code == eQvCC_r210 ||
                       code == kCGFourCC_ARGB32 || code == kCGFourCC_RGB24 || code == kCGFourCC_RGB32);
}


std::u16string NumberText(LONG value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// ---- the media-type test and the connection ----

bool CCoCharGen::CheckVideoType(INT dir, const AM_MEDIA_TYPE* type) {
  if (!type || !GuidEqual(type->majortype, MEDIATYPE_Video)) return false;
  const BITMAPINFOHEADER* header = BitmapHeader(type);
  if (!header) return false;
  const DWORD code = type->subtype.Data1;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  const LONG rectWidth = vih->rcTarget.right - vih->rcTarget.left;
  const LONG width = rectWidth > 0 ? rectWidth : header->biWidth;
  const LONG stride = header->biWidth;
  if (code == eQvCC_I420) return false;
  if (m_dwSetFourCC && code != m_dwSetFourCC) return false;
  if (width < 0 || (stride != 0 && stride < width)) return false;
  if (IsEvenOnly(code)) {
    if ((width & 1) || (stride & 1)) return false;
  } else if (!IsAcceptedRGB(code)) {
    return false;
  }
  if (StateGet() != State_Stopped) return true;
  // While stopped, the pin on the other side must take the type too.
  if (dir == 0) {
    IPin* down = OutputPin()->ConnectedPin();
    return !down || down->QueryAccept(type) == S_OK;
  }
  IPin* up = InputPin()->ConnectedPin();
  return up && up->QueryAccept(type) == S_OK;
}

namespace {
// The byte offset of the second view: `offset` pixels to the right (side by side) or rows down (top
// and bottom) in the input's buffer; none for a planar format, whose planes no one offset moves.
LONG SecondViewBytes(const PIC_PROPS& format, LONG offset, bool sideBySide) {
  const INT bytes = FourCCBitsPerPixel(format.fccType) / 8;
  if (offset <= 0 || bytes <= 0 || FourCCIsPlanarYUV(format.fccType, true)) return 0;
  return sideBySide ? offset * bytes : offset * format.nRowWidth * bytes;
}
}  // namespace

LONG CCoCharGen::ExtraPictureOffset(const PIC_PROPS& target) const {
  const bool own = target.nWidth == m_format.nWidth && std::abs(target.nHeight) == std::abs(m_format.nHeight) &&
                   target.nRowWidth == m_format.nRowWidth;
  return own ? m_nExtraPictureOffset : 0;
}

void CCoCharGen::InputFormatTake(const CMediaTypeEx& type) {
  m_rtFrameDuration = type.FrameDuration();
  m_eInterlace = m_eInterlaceRequested != eCGI_Auto ? m_eInterlaceRequested : InterlaceFromFlags(type.InterlaceFlags());
  const BITMAPINFOHEADER* header = BitmapHeader(&type);
  PIC_PROPS format;
  format.fccType = type.subtype.Data1;
  format.nWidth = InputPin()->ViewWidth() > 0 ? InputPin()->ViewWidth() : type.Width();
  const LONG height = InputPin()->ViewHeight() > 0 ? InputPin()->ViewHeight() : std::abs(type.Height());
  // YUV rows run top down; RGB rows bottom up unless the height is negative.
  const bool topDown = !IsAcceptedRGB(format.fccType) || (header && header->biHeight < 0);
  format.nHeight = topDown ? -height : height;
  format.nRowWidth = header && header->biWidth > 0 ? header->biWidth : format.nWidth;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (format.nWidth != m_format.nWidth || std::abs(format.nHeight) != std::abs(m_format.nHeight))
    m_bItemsChanged.store(true);
  m_format = format;
  m_nExtraPictureOffset = SecondViewBytes(format, InputPin()->ViewOffset(), format.nWidth < type.Width());
  m_dblDefaultWidth = format.nWidth;
  m_dblDefaultHeight = height;
}

HRESULT CCoCharGen::Filter_CompleteConnect(INT dir) {
  CCoCharGenIn* in = InputPin();
  CCoCharGenOut* out = OutputPin();
  if (dir == 0) {
    // The format itself was taken when the pin's type was set.
    if (!out->IsConnected()) return out->TypeSet(&in->Type());
    if (StateGet() == State_Stopped) return out->Reconnect(&in->Type());
    return ChangeOutputMT();
  }
  if (dir == 1) {
    if (!in->IsConnected()) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::Filter_CompleteConnect", u"###Assert### %ls\n",
                  u"m_apIn->IsConnected()");
      return VFW_E_NOT_CONNECTED;
    }
    return S_OK;
  }
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::Filter_CompleteConnect", u"###Assert### %ls\n",
              u"!L\"CTransInPlaceFilter::Filter_CompleteConnect(): Unknown cookie\"");
  return E_ABORT;
}

// A new input format while paused or running, on the connections the pins keep. A downstream pin
// that takes the type receives it, and a new frame size renews the output's allocator; else the
// downstream pin is asked to connect again with it, and a refusal keeps the old type.
HRESULT CCoCharGen::ChangeOutputMT() {
  CCoCharGenOut* out = OutputPin();
  const CMediaTypeEx& type = InputPin()->Type();
  IPin* peer = out->ConnectedPin();
  if (peer->QueryAccept(&type) != S_OK) {
    const CDSMediaType previous(&out->Type());
    HRESULT hr = out->TypeSet(&type);
    if (SUCCEEDED(hr)) hr = peer->ReceiveConnection(out, &type);
    if (SUCCEEDED(hr)) return hr;
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::Filter_CompleteConnect",
                u"###Err### %ls Filter_CompleteConnect(): Dynamic reconnection failed, ReceiveConnection()=0x%X\n",
                m_wszName, static_cast<DWORD>(hr));
    out->TypeSet(&previous);
    return hr;
  }
  if (const HRESULT hr = peer->ReceiveConnection(out, &type); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::ChangeOutputMT",
                u"###Err### %ls::ChangeOutputMT() - m_spConnected->ReceiveConnection() FAILED hr = 0x%08X\n", m_wszName,
                static_cast<DWORD>(hr));
    return hr;
  }
  const bool sameSize = GuidEqual(type.subtype, out->Type().subtype) && type.Width() == out->Type().Width() &&
                        std::abs(type.Height()) == std::abs(out->Type().Height());
  HRESULT hr = out->TypeSet(&type);
  if (FAILED(hr) || sameSize) return hr;
  if (FAILED(hr = out->AllocatorRenew()))
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::ChangeOutputMT",
                u"###Err### %ls::ChangeOutputMT() - CHANGE/RECOMMIT ALLOCATORS FAILED hr = 0x%08X\n", m_wszName,
                static_cast<DWORD>(hr));
  return hr;
}

void CCoCharGen::Filter_BreakConnect(INT dir) {
  const CDSMediaType none;
  if (dir == 0) InputPin()->SetMediaType(nullptr);
  if (dir == 0 ? !OutputPin()->IsConnected() : !InputPin()->IsConnected()) OutputPin()->TypeSet(&none);
  m_bCopyMode = false;
}

// An output connected with another type than the input's would get bytes of the wrong layout:
// the input is connected again with the output's type, or the output connection is undone.
HRESULT CCoCharGen::Filter_ConnectDone() {
  CCoCharGenIn* in = InputPin();
  CCoCharGenOut* out = OutputPin();
  if (!in->IsConnected() || MediaTypeEqual(&in->Type(), &out->Type())) return S_OK;
  CComPtr<IPin> up(in->ConnectedPin());
  const CDSMediaType wanted(&out->Type());
  const CDSMediaType current(&in->Type());
  HRESULT hr = InputReconnect(up, wanted);
  if (SUCCEEDED(hr) && MediaTypeEqual(&in->Type(), &out->Type())) return hr;
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::Filter_CompleteConnect",
              u"###Err### %ls Filter_CompleteConnect(): input reconnection with the output type failed, hr=0x%X\n",
              m_wszName, static_cast<DWORD>(hr));
  if (!in->IsConnected()) InputReconnect(up, current);
  out->Disconnect();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// ---- the allocators ----

HRESULT CCoCharGen::InputAllocatorGet(IMemAllocator** allocator) {
  *allocator = nullptr;
  CCoCharGenOut* out = OutputPin();
  // In place the samples come in the output's buffers.
  if (ExtraBufferMode() == 0 && out->IsConnected() && out->Allocator() &&
      MediaTypeEqual(&out->Type(), &InputPin()->Type())) {
    *allocator = out->Allocator();
    (*allocator)->AddRef();
    return S_OK;
  }
  return CMemoryAllocatorT::Create(allocator);
}

HRESULT CCoCharGen::InputAllocatorNotify(IMemAllocator* allocator, BOOL readOnly) {
  if (ExtraBufferMode() != 0) {
    m_bCopyMode = true;
    return S_OK;
  }
  CCoCharGenOut* out = OutputPin();
  if (!out->IsConnected()) return S_OK;
  if (allocator != out->Allocator() && out->AllocatorKind() == eTransAllocator::PassThrough) {
    if (const HRESULT hr = out->PassThroughReplace(allocator, readOnly); FAILED(hr)) {
      out->Disconnect();
      return hr;
    }
  }
  m_bCopyMode = allocator != out->Allocator();
  if (!m_bCopyMode) out->DownstreamInput()->NotifyAllocator(allocator, readOnly);
  return S_OK;
}

// Upstream's new allocator passed through in place of the recorded one when downstream takes it;
// a read-only one too small for the agreement is left alone.
HRESULT CCoCharGenOut::PassThroughReplace(IMemAllocator* allocator, BOOL readOnly) {
  ALLOCATOR_PROPERTIES before{};
  allocator->GetProperties(&before);
  const ALLOCATOR_PROPERTIES agreed = AllocatorProps();
  if (readOnly && !VxDSTrans::PropsAcceptable(before, agreed)) return S_OK;
  IMemInputPin* down = DownstreamInput();
  if (SUCCEEDED(AllocatorOffer(down, allocator, readOnly, VxDSTrans::PropsRaise(before, agreed))))
    return AllocatorKeep(allocator, eTransAllocator::PassThrough);
  if (!readOnly) {
    ALLOCATOR_PROPERTIES actual{};
    if (const HRESULT hr = allocator->SetProperties(&before, &actual); FAILED(hr)) return hr;
  }
  return down->NotifyAllocator(Allocator(), FALSE);
}

HRESULT CCoCharGenOut::AllocatorAgree(IMemInputPin* input) {
  CCoCharGen* filter = Filter();
  const HRESULT hr = filter->ExtraBufferMode() == 0 ? InPlaceAgree(input) : AllocatorAgreeBase(input, true);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "COurAllocator::AllocatorAgree",
                u"###Err### %ls COurAllocator::AllocatorAgree() - allocator agreement failed, hr=0x%X\n",
                u"[CCoCharGenOut]", static_cast<DWORD>(hr));
  return hr;
}

// Upstream's allocator passed through when it is large enough or may be enlarged; else the
// downstream pin's; else one of the generator's own.
HRESULT CCoCharGenOut::InPlaceAgree(IMemInputPin* input) {
  CCoCharGenIn* in = Filter()->InputPin();
  IMemAllocator* upstream = in->IsConnected() ? in->Allocator() : nullptr;
  const BOOL readOnly = in->IsReadOnly();
  ALLOCATOR_PROPERTIES wanted = Requirements(input);
  bool pass = upstream != nullptr;
  if (upstream) {
    ALLOCATOR_PROPERTIES props{};
    upstream->GetProperties(&props);
    wanted = VxDSTrans::PropsRaise(wanted, props);
    if (readOnly && !VxDSTrans::PropsAcceptable(props, wanted)) pass = false;
  }
  CComPtr<IMemAllocator> down;
  down.Attach(DownstreamAllocator(input));
  if (pass && SUCCEEDED(AllocatorOffer(input, upstream, readOnly, wanted)))
    return AllocatorKeep(upstream, eTransAllocator::PassThrough);
  if (down && SUCCEEDED(AllocatorOffer(input, down, FALSE, wanted)))
    return AllocatorKeep(down, eTransAllocator::Downstream);
  CComPtr<IMemAllocator> own;
  HRESULT hr = CMemoryAllocatorT::Create(&own);
  if (SUCCEEDED(hr)) hr = AllocatorOffer(input, own, FALSE, wanted);
  if (SUCCEEDED(hr)) hr = AllocatorKeep(own, eTransAllocator::Own);
  return hr;
}

// ---- the pins' construction ----

HRESULT CCoCharGenIn::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGenIn::FinalConstruct", u"CCoCharGenIn::FinalConstruct\n");
  return S_OK;
}

HRESULT CCoCharGenOut::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGenOut::FinalConstruct", u"CCoCharGenOut::FinalConstruct\n");
  return S_OK;
}

// ---- the input's format ----

HRESULT CCoCharGenIn::SetMediaType(const AM_MEDIA_TYPE* type) {
  CCoCharGen* filter = Filter();
  const bool hasFormat = GuidIsSet(Type().majortype);
  if (filter && filter->Settings().Int(u"ChangeResolution.UpdateCG", 0) != 0 && hasFormat && (!type || IsConnected()))
    SnapshotTake();
  if (const HRESULT hr = CTransInPlaceInputPin<CCoCharGen>::SetMediaType(type); FAILED(hr)) return hr;
  UpdateViewRect();
  // A snapshot taken when the format was cleared waits for the next one.
  if (!type || !filter) return S_OK;
  filter->InputFormatTake(Type());
  SnapshotApply();
  return S_OK;
}

void CCoCharGenIn::SnapshotTake() {
  m_snapshot = XMLParse::XMLNodeNew(u"zr-chargen");
  if (m_snapshot.Peek()) Filter()->ItemsSaveXML(m_snapshot.Peek(), nullptr, false, nullptr);
}

void CCoCharGenIn::SnapshotApply() {
  const XMLNodePtr snapshot = m_snapshot;
  m_snapshot.Set(nullptr);
  if (!snapshot.Peek() || snapshot.Peek()->ChildCount() == 0) return;
  // The apply changes the element it is given: each pass works on a copy.
  for (const double t : {-0.00001, 0.0}) {
    XMLNodePtr copy;
    if (SUCCEEDED(snapshot.Peek()->CloneDeep(copy)) && copy.Peek())
      Filter()->ApplyXMLComposition(copy.Peek(), nullptr, nullptr, t, nullptr, nullptr, nullptr);
  }
}

void CCoCharGenIn::UpdateViewRect() {
  m_nViewWidth = Type().Width();
  m_nViewHeight = Type().Height() < 0 ? -Type().Height() : Type().Height();
  m_nViewOffset = 0;
  if (!Filter()) return;
  const std::u16string view = Filter()->Settings().Text(u"3d-view");
  if (_wcsicmp(view.c_str(), u"side") == 0) {
    m_nViewWidth /= 2;
    m_nViewOffset = m_nViewWidth;
  } else if (_wcsicmp(view.c_str(), u"top") == 0) {
    m_nViewHeight /= 2;
    m_nViewOffset = m_nViewHeight;
  }
}

// ---- the state changes, the graph and new segments ----

HRESULT CCoCharGen::Filter_ChangeState(LONG state, REFERENCE_TIME start) {
  const LONG previous = StateGet();
  HRESULT hr = S_OK;
  if (previous == State_Stopped && state != State_Stopped) hr = OnStart();
  if (state == State_Stopped && previous != State_Stopped) hr = OnStop();
  if (FAILED(hr)) return hr;
  if (previous == State_Stopped && state != State_Stopped) {
    StreamTimeReset();
    if (IMemAllocator* allocator = InputPin()->Allocator(); allocator && m_bCopyMode) allocator->Commit();
  }
  OutputPin()->Commit(state != State_Stopped);
  if (state == State_Stopped)
    if (IMemAllocator* allocator = InputPin()->Allocator(); allocator && m_bCopyMode) allocator->Decommit();
  return SetState(state, start);
}

HRESULT CCoCharGen::Filter_Activate(bool joined) {
  if (!joined) {
    EventsDrop();
    InputPin()->Detach();
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  m_llFrameCounter = 0;
  m_rtSegmentStart = 0;
  m_llSampleCalls = 0;
  m_dblSegmentStartSec = 0;
  for (CCGItem* item : m_mapItems) item->UpdateCallback(joined ? this : nullptr);
  return S_OK;
}

HRESULT CCoCharGen::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_rtSegmentStart = start;
  m_llSampleCalls = 0;
  m_dblSegmentRate = rate;
  m_dblSegmentStartSec = static_cast<double>(start) / 10000000.0;
  CCoCharGenOut* out = OutputPin();
  if (!out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return out->DeliverNewSegment(start, stop, rate);
}

void CCoCharGen::StreamTimeReset() {
  std::lock_guard<std::mutex> lock(m_csStreamTime);
  m_bStreamBaseSet = false;
  m_rtStreamBase = 0;
  m_bSampleLengthSeen = false;
}

// ---- subtitles beside the graph's source files ----

namespace {

// Whether nothing feeds the filter: every pin an output pin, or an input left unconnected (the
// FFmpeg source opens its file itself and keeps its input pin for a reader).
bool IsSourceFilter(IBaseFilter* filter) {
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return false;
  IPin* pin = nullptr;
  ULONG got = 0;
  bool source = true;
  while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    pin->QueryDirection(&dir);
    IPin* peer = nullptr;
    if (dir != PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      peer->Release();
      source = false;
    }
    pin->Release();
  }
  return source;
}

// The file name cut at its extension, with ".srt".
std::u16string SubtitlesPathOf(std::u16string name) {
  if (name.size() > MAX_PATH) name.resize(MAX_PATH);
  const size_t dot = name.find_last_of(u'.');
  const size_t separator = name.find_last_of(u"\\/:");
  if (dot != std::u16string::npos && (separator == std::u16string::npos || dot > separator)) name.resize(dot);
  return name + u".srt";
}

}  // namespace

void CCoCharGen::SubtitlesAutoLoad() {
  if (!m_pGraph) return;
  CComPtr<IEnumFilters> filters;
  if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters) return;
  std::vector<CComPtr<IBaseFilter>> sources;
  IBaseFilter* filter = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &filter, &got) == S_OK && got == 1) {
    if (IsSourceFilter(filter)) sources.emplace_back(filter);
    filter->Release();
  }
  for (const CComPtr<IBaseFilter>& source : sources) {
    CComQIPtr<IFileSourceFilter> file(source);
    LPOLESTR name = nullptr;
    if (!file || FAILED(file->GetCurFile(&name, nullptr)) || !name) continue;
    const std::u16string srt = SubtitlesPathOf(name);
    CoTaskMemFree(name);
    if (GetFileAttributesW(srt.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    RemoveItem(CComBSTR(u"SRT-Auto"), 0);
    CComBSTR id(u"SRT-Auto");
    AddNewItem(CComBSTR(srt.c_str()), 0.0, 0.0, 1, 1, &id);
  }
}

// ---- one sample ----

bool CCoCharGen::SampleLengthFix(IMediaSample* sample) {
  if (sample->GetActualDataLength() != 0) {
    m_bSampleLengthSeen = true;
    return true;
  }
  if (m_bSampleLengthSeen) return false;
  const DWORD size = CGBufferSize(&m_format);
  sample->SetActualDataLength(static_cast<LONG>(std::min<DWORD>(size, static_cast<DWORD>(sample->GetSize()))));
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::Filter_SendSample",
              u"WARNING !!! CCoCharGen::Filter_SendSample - ZERO ACTUAL LENGTH, Set:%d\n", static_cast<INT>(size));
  return true;
}

REFERENCE_TIME CCoCharGen::SampleOverlayTime(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  REFERENCE_TIME t = 0;
  {
    std::lock_guard<std::mutex> lock(m_csStreamTime);
    const REFERENCE_TIME scaled = std::llround(static_cast<double>(start) * m_dblSegmentRate);
    // The first sample after a reset starts the stream at 0.
    if (!m_bStreamBaseSet) {
      m_bStreamBaseSet = true;
      m_rtStreamBase = -scaled;
    }
    t = m_rtStreamBase + scaled;
  }
  return t + TimeOffsetTake(t);
}

// The offset for a sample at t: a pending stream-time offset becomes the one that puts this
// sample at the offset given.
LONGLONG CCoCharGen::TimeOffsetTake(REFERENCE_TIME t) {
  std::lock_guard<std::mutex> lock(m_csOffset);
  if (m_bOffsetStreamTime) {
    m_llTimeOffset -= t;
    m_bOffsetStreamTime = false;
  }
  return m_llTimeOffset;
}

// The type-specific (field) flags of a sample's extended properties; 0 without them.
DWORD CCoCharGen::SampleFieldFlags(IMediaSample* sample) {
  CComQIPtr<IMediaSample2> extended(sample);
  AM_SAMPLE2_PROPERTIES values{};
  const DWORD size = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
  if (!extended || FAILED(extended->GetProperties(size, reinterpret_cast<BYTE*>(&values)))) return 0;
  return values.dwTypeSpecificFlags;
}

// The picture of a sample: its buffer, or with "ExtraBuffer.Mode" above 1 a copy in the extra
// buffer; what is drawn elsewhere than in the sample goes back into it.
HRESULT CCoCharGen::SampleDraw(IMediaSample* sample, REFERENCE_TIME time) {
  const DWORD fieldFlags = SampleFieldFlags(sample);
  BYTE* pixels = nullptr;
  if (const HRESULT hr = sample->GetPointer(&pixels); FAILED(hr)) return hr;
  if (const HRESULT hr = OnSampleTime(time); FAILED(hr)) return hr;
  const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
  BYTE* picture = pixels;
  if (ExtraBufferMode() > 1) {
    if (m_extraBuffer.size() < length) m_extraBuffer.resize(length);
    memcpy(m_extraBuffer.data(), pixels, length);
    picture = m_extraBuffer.data();
  }
  const BYTE* drawn = picture;
  const HRESULT hr = PictureDraw(picture, length, time, fieldFlags, &drawn);
  if (SUCCEEDED(hr) && drawn != pixels) memcpy(pixels, drawn, length);
  return hr;
}

// The items on the picture. With an output rectangle they go on the scratch picture instead: the
// background, and the video scaled into the target rectangle under the items (over them when the
// video is topmost).
HRESULT CCoCharGen::PictureDraw(BYTE* picture, size_t length, REFERENCE_TIME time, DWORD fieldFlags,
                                const BYTE** drawn) {
  const PIC_PROPS format = DrawingFormat();
  VX_VID_PROPS props{};
  props.fccType = static_cast<eQvCC>(format.fccType);
  props.nWidth = format.nWidth;
  props.nHeight = FourCCIsRGB(format.fccType) ? format.nHeight : std::abs(format.nHeight);
  props.nRowBytes = FourCCRowBytes(format.fccType, format.nRowWidth ? format.nRowWidth : format.nWidth);
  props.eInterlace = static_cast<eVxInterlace>(m_eInterlace);
  const bool interlaced = m_eInterlace == eCGI_Field1First || m_eInterlace == eCGI_Field2First;
  std::unique_lock<std::mutex> lock(m_csOutput);
  const bool fullSource = RectFull(m_output.source, format.nWidth, format.nHeight);
  const bool fullTarget = RectFull(m_output.target, format.nWidth, format.nHeight);
  const bool topVideo = m_bTopVideo;
  const LONG extra = ExtraPictureOffset(format);
  BYTE* canvas = picture;
  if (!fullSource || !fullTarget) {
    const size_t size = std::max<size_t>(length, CGBufferSize(&format));
    if (m_scratch.size() < size) m_scratch.resize(size);
    canvas = m_scratch.data();
    OutputBackgroundFill(canvas, props, extra);
    if (!topVideo) OutputVideoScale(picture, canvas, props, interlaced, extra);
  }
  // The items are drawn without the rectangle's lock: a task they run may set the rectangle.
  lock.unlock();
  const HRESULT hr = OverlayItems(format, canvas, time, fieldFlags, nullptr, nullptr);
  lock.lock();
  if (canvas != picture && topVideo) OutputVideoScale(picture, canvas, props, interlaced, extra);
  VideoOutputFrameEnd(fullSource, fullTarget);
  *drawn = canvas;
  return hr;
}

HRESULT CCoCharGen::Filter_SendSample(IMediaSample* sample) {
  if (!sample) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::Filter_SendSample", u"###Assert### %ls\n", u"pSample != 0");
    return E_POINTER;
  }
  CCoCharGenOut* out = OutputPin();
  if (!SampleLengthFix(sample)) return out->Deliver(sample);
  const REFERENCE_TIME time = SampleOverlayTime(sample);
  HRESULT hr = S_OK;
  IMediaSample* delivered = sample;
  CComPtr<IMediaSample> copy;
  if (m_bCopyMode || (out->Allocator() && out->Allocator() != InputPin()->Allocator())) {
    hr = SampleCopy(sample, &copy);
    delivered = copy;
  }
  if (SUCCEEDED(hr)) hr = SampleDraw(delivered, time);
  if (FAILED(hr)) {
    if (m_pEventSink) m_pEventSink->Notify(EC_ERRORABORT, hr, 0);
    return hr;
  }
  AM_MEDIA_TYPE* type = nullptr;
  const bool typed = delivered->GetMediaType(&type) == S_OK && type;
  if (typed)
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::Filter_SendSample",
                u"CCoCharGen::Filter_SendSample(): sample has media type\n");
  hr = out->Deliver(delivered);
  // The downstream pin has taken the format the sample carried: it is the output's from now on.
  if (typed && SUCCEEDED(hr)) {
    CAutoCS lock(FilterCS());
    out->TypeSet(type);
  }
  if (type) MediaTypeFree(type);
  return hr;
}

// An output sample of the output's allocator with the input sample's bytes and properties. A
// buffer downstream marked with another format than the input's would get bytes of the wrong
// layout: it is refused.
HRESULT CCoCharGen::SampleCopy(IMediaSample* sample, IMediaSample** copy) {
  IMemAllocator* allocator = OutputPin()->Allocator();
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  HRESULT hr = allocator->GetBuffer(copy, timed ? &start : nullptr, timed ? &stop : nullptr, 0);
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE* type = nullptr;
  const bool otherType = (*copy)->GetMediaType(&type) == S_OK && type && !MediaTypeEqual(type, &InputPin()->Type());
  if (type) MediaTypeFree(type);
  if (otherType) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::SampleCopy",
                u"###Err### %ls::SampleCopy() - the output buffer has another format than the input, not copied\n",
                m_wszName);
    return VFW_E_INVALIDMEDIATYPE;
  }
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  sample->GetPointer(&from);
  (*copy)->GetPointer(&to);
  const LONG length = std::min(sample->GetActualDataLength(), (*copy)->GetSize());
  memcpy(to, from, static_cast<size_t>(length));
  (*copy)->SetActualDataLength(length);
  hr = VxDSTrans::SamplePropsCopy(sample, *copy, VxDSTrans::kSamplePropsNoData);
  return FAILED(hr) ? hr : S_OK;
}

// ---- the format methods of IZrCharGen ----

INT CCoCharGen::ExtraBufferMode() { return m_settings.Int(u"ExtraBuffer.Mode", 0); }

HRESULT CCoCharGen::UseExtraBuffer(LONG _nUse) {
  CAutoCS lock(FilterCS());
  if (StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
  const INT previous = ExtraBufferMode();
  if (previous == _nUse) return S_FALSE;
  m_settings.Set(u"ExtraBuffer.Mode", NumberText(_nUse).c_str());
  if (!m_pGraph || !InputPin()->IsConnected() || !OutputPin()->IsConnected()) return S_OK;
  // A failed reconnection leaves the connection of the previous mode, which is written back.
  const HRESULT hr = OutputPin()->Reconnect(&InputPin()->Type());
  if (FAILED(hr)) m_settings.Set(u"ExtraBuffer.Mode", NumberText(previous).c_str());
  return hr;
}

HRESULT CCoCharGen::IsUseExtraBuffer(LONG* _pnUse) {
  const INT mode = ExtraBufferMode();
  if (_pnUse) *_pnUse = mode;
  return mode != 0 ? S_OK : S_FALSE;
}

HRESULT CCoCharGen::SetVideoProperties(CG_VIDEO_PROPS* _pVideoProps) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::SetVideoProperties", u"CCoCharGen::SetVideoProperties() - START\n");
  CAutoCS lock(FilterCS());
  const bool named = _pVideoProps && _pVideoProps->bsColorSpace && _pVideoProps->bsColorSpace[0] &&
                     _wcsicmp(_pVideoProps->bsColorSpace, u"Any") != 0;
  DWORD code = 0;
  if (named) {
    code = CGFourCCFromName(_pVideoProps->bsColorSpace);
    if (InputPin()->IsConnected()) {
      if (code == m_dwSetFourCC && code) return S_FALSE;
      if (StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
    }
    if (!IsSettableFourCC(code)) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (InputPin()->IsConnected()) {
    if (named) return InputReconnectAs(code, *_pVideoProps);
    m_dwSetFourCC = 0;
    m_bVideoPropsSet = _pVideoProps != nullptr;
    if (_pVideoProps) m_videoPropsSet = *_pVideoProps;
    return VideoPropsSetDone();
  }
  m_dwSetFourCC = code;
  m_bVideoPropsSet = false;
  if (!_pVideoProps) return VideoPropsSetDone();
  if (const HRESULT hr = VideoPropsStore(*_pVideoProps, code ? code : kCGFourCC_RGB32, true); FAILED(hr)) return hr;
  return VideoPropsSetDone();
}

HRESULT CCoCharGen::VideoPropsSetDone() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::SetVideoProperties", u"CCoCharGen::SetVideoProperties() - OK\n");
  return S_OK;
}

HRESULT CCoCharGen::VideoPropsStore(const CG_VIDEO_PROPS& props, DWORD code, bool withDuration) {
  PIC_PROPS format;
  format.fccType = code;
  format.nWidth = props.nWidth;
  format.nHeight = props.nHeight;
  format.nRowWidth = props.nWidth;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const bool changed = format.fccType != m_format.fccType || format.nWidth != m_format.nWidth ||
                       format.nHeight != m_format.nHeight || props.eInterlace != m_eInterlaceRequested;
  m_format = format;
  m_nExtraPictureOffset = 0;  // a format given or followed from frames holds one picture
  m_eInterlaceRequested = props.eInterlace;
  m_nAspectX = props.nApsectX;
  m_nAspectY = props.nApsectY;
  m_dblFPS = props.dblFPS;
  m_videoPropsSet = props;
  m_videoPropsSet.bsColorSpace = nullptr;
  m_bVideoPropsSet = true;
  if (!withDuration) m_dwSetFourCC = code;
  if (withDuration) m_rtFrameDuration = props.dblFPS > 0 ? std::llround(10000000.0 / props.dblFPS) : 0;
  if (format.nWidth > 0 && format.nHeight != 0) {
    m_dblDefaultWidth = format.nWidth;
    m_dblDefaultHeight = std::abs(format.nHeight);
  }
  // A change lays the items out again; until the layouts come the items keep their places.
  if (changed) m_bItemsChanged.store(true);
  return S_OK;
}

// The first upstream type of the subtype that both neighbours take; the input reconnected with it.
HRESULT CCoCharGen::InputReconnectAs(DWORD code, const CG_VIDEO_PROPS& props) {
  CComPtr<IPin> up(InputPin()->ConnectedPin());
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(up->EnumMediaTypes(&types)) || !types) return VFW_E_TYPE_NOT_ACCEPTED;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG got = 0;
  while (types->Next(1, &type, &got) == S_OK && got == 1) {
    CDSMediaType candidate(type);
    MediaTypeFree(type);
    if (candidate.subtype.Data1 != code || up->QueryAccept(&candidate) != S_OK) continue;
    IPin* down = OutputPin()->ConnectedPin();
    if (down && down->QueryAccept(&candidate) != S_OK) continue;
    const DWORD previousCode = m_dwSetFourCC;
    const CG_VIDEO_PROPS previousProps = m_videoPropsSet;
    const bool previousSet = m_bVideoPropsSet;
    const CDSMediaType current(&InputPin()->Type());
    m_dwSetFourCC = code;
    m_videoPropsSet = props;
    m_videoPropsSet.bsColorSpace = nullptr;
    m_bVideoPropsSet = true;
    const HRESULT hr = InputReconnect(up, candidate);
    // A refused type leaves the input as it was.
    if (FAILED(hr)) {
      m_dwSetFourCC = previousCode;
      m_videoPropsSet = previousProps;
      m_bVideoPropsSet = previousSet;
      InputReconnect(up, current);
    }
    return hr;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCoCharGen::InputReconnect(IPin* upstream, const AM_MEDIA_TYPE& type) {
  CComPtr<IPin> input;
  InputPin()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&input));
  upstream->Disconnect();
  InputPin()->Disconnect();
  return upstream->Connect(input, &type);
}

HRESULT CCoCharGen::GetVideoProperties(CG_VIDEO_PROPS* _pVideoPropsSet, CG_VIDEO_PROPS* _pVideoPropsOrigin) {
  CAutoCS lock(FilterCS());
  const double fps = m_rtFrameDuration >= 1 ? 10000000.0 / static_cast<double>(m_rtFrameDuration) : 0.0;
  std::lock_guard<std::recursive_mutex> items(m_csItems);
  if (_pVideoPropsSet) {
    *_pVideoPropsSet = m_bVideoPropsSet ? m_videoPropsSet : CG_VIDEO_PROPS{};
    if (!m_bVideoPropsSet) _pVideoPropsSet->eInterlace = m_eInterlaceRequested;
    const LPCWSTR name = m_dwSetFourCC ? CGFourCCName(m_dwSetFourCC) : nullptr;
    _pVideoPropsSet->bsColorSpace = SysAllocString(name ? name : u"Any");
    _pVideoPropsSet->dblFPS = fps;
    _pVideoPropsSet->nWidth = m_format.nWidth;
    _pVideoPropsSet->nHeight = std::abs(m_format.nHeight);
  }
  if (_pVideoPropsOrigin) {
    *_pVideoPropsOrigin = CG_VIDEO_PROPS{};
    CCoCharGenIn* in = InputPin();
    if (in->IsConnected()) {
      const CMediaTypeEx& type = in->Type();
      const LPCWSTR name = CGFourCCName(type.subtype.Data1);
      _pVideoPropsOrigin->bsColorSpace = SysAllocString(name ? name : u"###Error###");
      _pVideoPropsOrigin->dblFPS = fps;
      _pVideoPropsOrigin->nWidth = m_format.nWidth;
      _pVideoPropsOrigin->nHeight = std::abs(m_format.nHeight);
      if (const VIDEOINFOHEADER2* vih2 = MediaTypeVideoInfo2(&type)) {
        _pVideoPropsOrigin->nApsectX = static_cast<LONG>(vih2->dwPictAspectRatioX);
        _pVideoPropsOrigin->nApsectY = static_cast<LONG>(vih2->dwPictAspectRatioY);
      }
      _pVideoPropsOrigin->eInterlace = InterlaceFromFlags(type.InterlaceFlags());
    }
  }
  return S_OK;
}

// ---- registration ----

HRESULT CCoCharGen::PinInfoGet(INT index, PinRecord* pin) {
  if (index == -1) return 2;
  if (index < 0 || index > 1 || !pin) return E_INVALIDARG;
  pin->name = index == 0 ? u"In" : u"Out";
  pin->output = index == 1;
  pin->type = {MEDIATYPE_Video, GUID_NULL};
  return S_OK;
}

HRESULT CCoCharGen::FilterRegister(bool doRegister) {
  WCHAR clsidText[64];
  StringFromGUID2(CLSID_CoZrCharGen, clsidText, 64);
  const std::u16string instance = clsidText;
  const CLSID categories[] = {CLSID_LegacyAmFilterCategory, kMakerFilterCategory};
  if (!doRegister) {
    // Every category is tried; the first failure is the answer.
    HRESULT first = S_OK;
    for (const CLSID& category : categories) {
      const HRESULT hr = corvane::dshow::UnregisterFilter(category, instance);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
  // The name is the class key's default value.
  WCHAR name[256] = {};
  DWORD size = sizeof(name);
  const std::u16string key = u"CLSID\\" + instance;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS ||
      !name[0])
    return E_FAIL;
  corvane::dshow::RegisteredFilter filter;
  filter.instance = instance;
  filter.clsid = CLSID_CoZrCharGen;
  filter.friendlyName = name;
  filter.merit = MERIT_DO_NOT_USE;
  for (INT i = 0; i < 2; ++i) {
    PinRecord pin;
    PinInfoGet(i, &pin);
    (pin.output ? filter.outputTypes : filter.inputTypes).push_back(pin.type);
  }
  HRESULT hr = S_OK;
  for (const CLSID& category : categories) {
    corvane::dshow::UnregisterFilter(category, instance);
    filter.category = category;
    if (FAILED(hr = corvane::dshow::RegisterFilter(filter))) return hr;
  }
  return hr;
}
