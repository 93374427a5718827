#include "Devices/VxPullImpl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxCustomResource.h"
#include "Base/VxModule.h"
#include "Video/VxConverterRC2.h"

namespace VxPullImpl {

namespace {
constexpr LONGLONG kPictureDefaultDuration = 400000;  // 25 pictures a second without a known rate

bool FormatKnown(const VX_VID_PROPS& v) { return v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0; }

// The source's current video format, when it tells it.
bool SourceFormatGet(IVxSource* source, VX_VID_PROPS* format) {
  CComQIPtr<IQvSource_I> internal(source);
  VX_AV_PROPS av{};
  if (!internal || FAILED(internal->Source_LastAVPropsGet(&av)) || !FormatKnown(av.vidProps)) return false;
  *format = av.vidProps;
  return true;
}
}  // namespace

CPullCore::ThreadState::ThreadState() = default;

CPullCore::ThreadState::~ThreadState() {
  if (!converter) return;
  converter->Close();
  converter->Release();
}

void CPullCore::ThreadNameSet(BSTR name) {
  CComBSTR text(u"PullThread");
  if (name && *name) {
    text.Append(u" - ");
    text.Append(name);
  }
  SetThreadDescription(GetCurrentThread(), text);
}

void CPullCore::NoVideoPictureSet(WORD resourceId) {
  CComPtr<IVxFrame> old;
  CAutoCS lock(&m_csPull);
  m_nNoVideoId = resourceId;
  old.Attach(m_cpFrameNoVideoOrg.Detach());
}

HRESULT CPullCore::NoVideoLoad() {
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  HRESULT hr = ResourceLoadCustom(ModuleHandleGet(), m_nNoVideoId, &header, &pixels);
  if (FAILED(hr)) return hr;
  // Rows top first, as the system's pictures are kept.
  const LONG rows = std::abs(header.biHeight);
  const LONG stride = ((header.biWidth * header.biBitCount + 31) / 32) * 4;
  std::vector<BYTE> picture(size_t(stride) * rows);
  for (LONG y = 0; y < rows; ++y)
    std::memcpy(picture.data() + size_t(y) * stride,
                static_cast<const BYTE*>(pixels) + size_t(header.biHeight > 0 ? rows - 1 - y : y) * stride, size_t(stride));
  CoTaskMemFree(pixels);
  VX_AV_PROPS av{};
  av.vidProps.fccType = header.biBitCount == 32 ? eQvCC_RGB32 : eQvCC_RGB24;
  av.vidProps.nWidth = header.biWidth;
  av.vidProps.nHeight = -rows;
  av.vidProps.nRowBytes = stride;
  av.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  IQvFactory* factory = QvFactory_Get();
  hr = factory ? factory->QvFrameCreateFromMem(&av, LONGLONG(reinterpret_cast<uintptr_t>(picture.data())), 0, 0, &made,
                                               nullptr)
               : E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  m_cpFrameNoVideoOrg = CComQIPtr<IVxFrame>(made);
  return m_cpFrameNoVideoOrg ? S_OK : E_NOINTERFACE;
}

CComPtr<IVxFrame> CPullCore::NoVideoFrameNext(IVxSource* source, ThreadState& state) {
  CComPtr<IVxFrame> picture;
  {
    CAutoCS lock(&m_csPull);
    if (m_nNoVideoId && !m_cpFrameNoVideoOrg) {
      const WORD id = m_nNoVideoId;
      const HRESULT hr = NoVideoLoad();
      if (FAILED(hr)) {
        m_nNoVideoId = 0;  // said once; the thread goes on without a picture
        VX_TRACE_AT("Include\\Devices\\VxPullImpl", 4, "CPullImpl::RunThread",
                    u"###Err### CPullImpl(%08X)::RunThread() NO VIDEO picture %d FAILED hr=0x%08X \n",
                    DWORD(reinterpret_cast<uintptr_t>(this)), INT(id), hr);
      }
    }
    picture = m_cpFrameNoVideoOrg;
  }
  if (!picture) return nullptr;
  CComPtr<IVxFrame> out;
  VX_VID_PROPS format{};
  if (SourceFormatGet(source, &format)) {
    CComQIPtr<IVxFrame_I> original(picture);
    CComPtr<IVxFrame_I> converted;
    if (!state.converter) VxConverterRC2::Create(&state.converter);
    if (original && state.converter &&
        SUCCEEDED(state.converter->ConvertFrame(original, nullptr, &format, 2, &converted, XMLNodePtr())))
      out = CComQIPtr<IVxFrame>(converted);
  } else {
    picture->FrameClone(&out, eQvC_Full, eQvCC(0));
  }
  if (!out) return nullptr;
  VX_AV_PROPS av{};
  out->FrameAVPropsGet(&av);
  state.pictureDuration = av.vidProps.dblRate > 0 ? VxRound(1e7 / av.vidProps.dblRate) : kPictureDefaultDuration;
  const LONGLONG now = state.clock.TimeGet();
  // The first picture of a gap, or one after a delay of more than a picture, starts now.
  if (state.pictureDue == VX_TIME_NONE || now - state.pictureDue > state.pictureDuration) state.pictureDue = now;
  VX_TIME time{};
  out->FrameTimeGet(&time);
  time.rtStartTime = state.pictureDue;
  time.rtEndTime = state.pictureDue + state.pictureDuration;
  out->FrameTimeSet(&time);
  return out;
}

void CPullCore::NoVideoWait(ThreadState& state) {
  state.pictureDue += state.pictureDuration;
  state.clock.Sleep(state.pictureDue - state.clock.TimeGet());
}

CPullCore::CPullCore() { InitializeCriticalSection(&m_csPull); }

CPullCore::~CPullCore() {
  SourceClear();
  DeleteCriticalSection(&m_csPull);
}

CComBSTR CPullCore::ReaderNameGet() {
  CAutoCS lock(&m_csPull);
  return m_bsReader;
}

CComBSTR CPullCore::SourceNameGet() {
  CAutoCS lock(&m_csPull);
  return m_bsName;
}

bool CPullCore::HasSource() {
  CAutoCS lock(&m_csPull);
  return m_pSource != nullptr;
}

void CPullCore::StreamRelease() {
  if (!m_pStream) return;
  const LARGE_INTEGER start{};
  m_pStream->Seek(start, STREAM_SEEK_SET, nullptr);
  CoReleaseMarshalData(m_pStream);
  m_pStream.Release();
}

LONGLONG CPullCore::ReaderMake(IUnknown* source) {
  CComQIPtr<IVxSource> pull(source);
  LONGLONG readerId = 0;
  if (!pull || FAILED(pull->SourceFrameGetEx(&readerId, 0, nullptr, eFGT_Normal))) return 0;
  return readerId;
}

void CPullCore::ReaderTake(const Cycle& c, ThreadState& state) {
  if (!c.source) return;
  if (c.readerId != state.taken) {
    ReaderEnd(state);
    state.readerId = state.taken = c.readerId;
    state.last = c.source;
  } else if (c.source.p != state.last.p) {
    // The same source for this thread (its marshalled pointer) keeps its reader.
    if (!c.readerId) state.readerId = 0;
    state.last = c.source;
  }
}

void CPullCore::ReaderEnd(ThreadState& state) {
  if (state.last && state.readerId > 0) state.last->SourceFrameGetEx(&state.readerId, -1, nullptr, eFGT_Remove);
  state.readerId = 0;
}

void CPullCore::SourceSet(IUnknown* source, BSTR name, LONGLONG readerId) {
  CComQIPtr<IVxSource> pull(source);
  CComPtr<IVxSource> old;  // released after the lock
  LONGLONG oldReader = 0;
  {
    CAutoCS lock(&m_csPull);
    old.Attach(m_pSource.Detach());
    m_pSource = pull;
    oldReader = m_llReader;
    m_llReader = readerId;
    m_bsReader = name;
    StreamRelease();
    CComPtr<IUnknown> identity;
    if (source) source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (identity) CoMarshalInterThreadInterfaceInStream(IID_IUnknown, identity, &m_pStream);
  }
  // The reader of the start before ends here, whether the thread took it over or not.
  if (old && oldReader) old->SourceFrameGetEx(&oldReader, -1, nullptr, eFGT_Remove);
}

void CPullCore::SourceClear() {
  CComPtr<IVxSource> old;
  CAutoCS lock(&m_csPull);
  old.Attach(m_pSource.Detach());
  m_llReader = 0;
  StreamRelease();
}

CPullCore::Cycle CPullCore::CycleGet() {
  CAutoCS lock(&m_csPull);
  return Cycle{m_pSource, m_bsReader, m_bsName, m_llReader};
}

void CPullCore::SourceHold(IVxSource* source) {
  CComPtr<IVxSource> old;
  CAutoCS lock(&m_csPull);
  old.Attach(m_pSource.Detach());
  m_pSource = source;
  m_llReader = 0;  // a source found again makes its reader at the first get
}

void CPullCore::SourceFromStream() {
  CAutoCS lock(&m_csPull);
  if (!m_pStream) return;
  const LARGE_INTEGER start{};
  m_pStream->Seek(start, STREAM_SEEK_SET, nullptr);
  CComPtr<IUnknown> object;
  if (SUCCEEDED(CoUnmarshalInterface(m_pStream, IID_IUnknown, reinterpret_cast<void**>(&object))))
    m_pSource = CComQIPtr<IVxSource>(object);
  m_pStream.Release();  // the normal data is used up
}

}  // namespace VxPullImpl
