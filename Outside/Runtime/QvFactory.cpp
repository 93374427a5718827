#include "QvFactory.h"

#include <cstdlib>
#include <cstring>

#include "Audio/AudioRing.h"
#include "Base/VxColors.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxPlanes.h"
#include "Base/VxStrUtil.h"
#include "QvAllocatorGpu.h"
#include "QvConvert.h"
#include "QvFrameGpu.h"
#include "QvFramePaint.h"
#include "QvPacket.h"
#include "Video/VxConverter.h"

namespace corvane::runtime {
namespace {

// True for an option whose value is "1", "true", "yes" or "on".
bool OptionIsTrue(LPCWSTR options, std::u16string_view name) {
  std::u16string value;
  if (!OptionValueGet(options, name, &value)) return false;
  return _wcsicmp(value.c_str(), u"1") == 0 || _wcsicmp(value.c_str(), u"true") == 0 ||
         _wcsicmp(value.c_str(), u"yes") == 0 || _wcsicmp(value.c_str(), u"on") == 0;
}

// A decimal process id; 0 for anything else.
DWORD ParsePid(std::u16string_view text) {
  ULONGLONG value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i == text.size()) return 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + static_cast<ULONGLONG>(text[i] - u'0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<DWORD>(value);
}

HRESULT Out(CComPtr<CComObject<CQvFrame>>& frame, IUnknown** out) {
  *out = static_cast<IQvFrame*>(frame.Detach());
  return S_OK;
}

bool HasPicture(const VX_VID_PROPS& props) {
  return props.nWidth > 0 && props.nHeight != 0 && props.fccType != 0 && (props.eVideoFormat & 0xFF) != eVxVF_Disabled;
}

// The picture of `source` in pixel format `fcc` as the picture of `clone`: a copy that converts the
// colours (RGB24 widened to RGB32 with opaque alpha, YUV to and from RGB in the frame's colour
// space). RGB rows keep the source's order when it is RGB and run top-down otherwise.
HRESULT PictureConvert(IQvFrame* source, const VX_VID_PROPS& props, eQvCC fcc, CQvFrame& clone) {
  QV_VID_PTR from;
  HRESULT hr = source->QvVideoGetBytesEx(&from);
  if (FAILED(hr)) return hr;
  VX_VID_PROPS to = props;
  to.fccType = fcc;
  to.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), props.nWidth);
  const LONG rows = std::abs(props.nHeight);
  const bool rgbIn = FourCCIsRGB(static_cast<DWORD>(props.fccType)), rgbOut = FourCCIsRGB(static_cast<DWORD>(fcc));
  to.nHeight = rgbOut && !(rgbIn && props.nHeight > 0) ? -rows : rows;
  if (to.nRowBytes <= 0) return E_NOTIMPL;
  // The copy writes every pixel: rows without padding need no clearing first.
  hr = clone.InitVideo(to, nullptr, false, !VidPropsRowsWhole(&to));
  if (FAILED(hr)) return hr;
  QV_VID_PTR planes;
  hr = clone.QvVideoGetBytesEx(&planes);
  if (FAILED(hr)) return hr;
  const INT colourSpace = rgbIn == rgbOut ? -1 : FrameColorSpaceGet(source);
  hr = VxConverter::CopyFrameCC_VidPtr(&from, &planes, &props, &to, colourSpace, 1);
  return FAILED(hr) ? E_NOTIMPL : hr;  // a pair the copy does not convert
}

// The picture of `clone` (a copy or a reference of the source's) labelled with `fcc`, a pixel
// format of the same memory layout (HDYC for UYVY, ARGB32 for RGB32).
HRESULT PictureRelabel(CQvFrame& clone, eQvCC fcc) {
  VX_AV_PROPS props;
  HRESULT hr = clone.QvAVPropsGet(&props, nullptr);
  if (FAILED(hr)) return hr;
  props.vidProps.fccType = fcc;
  return clone.QvAVPropsSet(&props, CComBSTR(u"override"));
}

// A new picture filled with the colour that "color=" (or "solid_color=") names ("rgb=true" asks nothing more of a
// picture in memory); S_OK without a colour.
HRESULT ColorFill(CQvFrame& frame, LPCWSTR options) {
  std::u16string text;
  // "solid_color=" is the letter-box background's spelling of the same fill.
  if (!OptionValueGet(options, u"color", &text) && !OptionValueGet(options, u"solid_color", &text)) return S_OK;
  VX_AV_PROPS props;
  QV_VID_PTR planes;
  HRESULT hr = frame.QvAVPropsGet(&props, nullptr);
  if (SUCCEEDED(hr)) hr = frame.QvVideoGetBytesEx(&planes);
  if (FAILED(hr)) return hr;
  hr = QvPictureFill(props.vidProps, planes, ColorFromStr(text.c_str(), 0xFF000000));
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT WINAPI QvFactorySingletonCreator::CreateInstance(void* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_OUTOFMEMORY;
  return static_cast<IQvFactory*>(factory)->QueryInterface(riid, ppv);
}

CQvFactory* CQvFactory::Instance() {
  // Created once and never released: the factory and this module stay for the life of the process.
  static CQvFactory* const instance = []() -> CQvFactory* {
    CComObject<CQvFactory>* object = nullptr;
    if (FAILED(CComObject<CQvFactory>::CreateInstance(&object)) || !object) return nullptr;
    object->AddRef();
    QvGpuAllocatorPublish(object);
    return object;
  }();
  return instance;
}

DWORD CQvFactory::FrameProcessID() {
  CComBSTR key(kForeignPidKey + 9), value;  // the key as the factory's tree holds it
  const DWORD pid = GetLocal(key, &value) == S_OK && value ? ParsePid(std::u16string_view(value.m_str)) : 0;
  return pid ? pid : GetCurrentProcessId();
}

HRESULT CQvFactory::CloneFrameAs(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID,
                                 CComPtr<CComObject<CQvFrame>>& out) {
  if (!source) return E_INVALIDARG;
  CComQIPtr<IQvFrame> frame(source);
  if (!frame) return E_NOINTERFACE;
  // The record of one of this module's frames is read without the picture's address, which would
  // lay an adopted picture out as one block.
  QV_FRAME_INFO info;
  CQvFrame* own = CQvFrame::FromUnknown(source);
  HRESULT hr = S_OK;
  if (own)
    own->RecordGet(&info);
  else
    hr = frame->QvAllGet(&info);
  if (FAILED(hr)) return hr;
  // Another pixel format: a pair of one memory layout is relabelled, any other pair converted.
  // The conversion is the colour-converting copy, never the converter object: its path for
  // unchanged pictures clones into the target format and would come back here.
  const bool other = (kind & (eQvC_Video | eQvC_VideoRef)) && fcc != eQvCC_Default && info.cbVideo &&
                     fcc != info.avProps.vidProps.fccType;
  const bool relabel = other && FourCCSameFamily(static_cast<DWORD>(fcc), static_cast<DWORD>(info.avProps.vidProps.fccType));
  const bool convert = other && !relabel;
  if (convert) kind &= ~(eQvC_Video | eQvC_VideoRef);  // the picture is converted below instead
  const bool video = (kind & (eQvC_Video | eQvC_VideoRef)) != 0;
  auto picture = [&](CQvFrame& made) -> HRESULT {
    if (relabel) return PictureRelabel(made, fcc);
    return convert ? PictureConvert(frame, info.avProps.vidProps, fcc, made) : S_OK;
  };

  CComPtr<CComObject<CQvFrame>> clone;
  hr = CQvFrame::Create(processID, clone);
  if (FAILED(hr)) return hr;
  if (own) {
    hr = clone->CopyFrom(*own, kind);
    if (SUCCEEDED(hr)) hr = picture(*clone);
    if (FAILED(hr)) return hr;
    out = clone;
    return S_OK;
  }

  // A frame of another implementation: read through its public interfaces and copy.
  clone->QvTimeSet(&info.mTime);
  clone->InitProps(info.avProps);
  if (video && info.cbVideo) {
    QV_VID_PTR planes;
    hr = frame->QvVideoGetBytesEx(&planes);
    if (FAILED(hr)) return hr;
    hr = clone->InitVideo(info.avProps.vidProps, nullptr, false);
    if (FAILED(hr)) return hr;
    QV_VID_PTR target;
    clone->QvVideoGetBytesEx(&target);
    VidPtrCopy(&target, &planes);
  }
  hr = picture(*clone);
  if (FAILED(hr)) return hr;
  if ((kind & eQvC_Audio) && info.cbAudio && info.lpAudio) {
    hr = clone->InitAudio(info.avProps.audProps, info.lAudioSamples,
                          reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(info.lpAudio)));
    if (FAILED(hr)) return hr;
  }
  CComQIPtr<IQvSideData> side(source);
  if (side && (kind & eQvC_Data)) {
    for (LONG i = 0;; ++i) {
      CComBSTR name, text;
      if (side->QvStrGetByIndex(i, &name, &text) != S_OK) break;
      clone->QvStrSet(name, text);
    }
    for (LONG i = 0;; ++i) {
      CComBSTR name;
      LONG size = 0;
      LONGLONG address = 0;
      if (side->QvDataGetByIndex(i, &name, &size, &address) != S_OK) break;
      clone->QvDataSet(name, size, address);
    }
  }
  if (side && (kind & eQvC_Obj)) {
    for (LONG i = 0;; ++i) {
      CComBSTR name;
      CComPtr<IUnknown> object;
      if (side->QvObjGetByIndex(i, &name, &object, FALSE) != S_OK) break;
      clone->QvObjSet(name, object);
    }
  }
  out = clone;
  return S_OK;
}

// The sound of a new frame and the rest of its record; sound given without meters is measured as
// it comes.
HRESULT SoundAndRecordSet(CQvFrame& frame, const VX_AV_PROPS& props, LONG samples, LONGLONG sound) {
  const HRESULT hr = frame.InitAudio(props.audProps, samples, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(sound)));
  if (FAILED(hr)) return hr;
  frame.InitProps(props);
  if (sound && props.ancData.audOutput.nValidChannels == 0) frame.QvAudioGain(CComBSTR(u"recalc_vu_meters"), 0, 0);
  return S_OK;
}

// ---- IQvFactory ----

STDMETHODIMP CQvFactory::QvFrameClone(IUnknown* _pFrame, IUnknown** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) {
  if (!_ppClone) return E_POINTER;
  *_ppClone = nullptr;
  if (GpuCloneTakes(_pFrame, _eClone)) return GpuFrameClone(_pFrame, _eClone, _fccType, FrameProcessID(), _ppClone);
  CComPtr<CComObject<CQvFrame>> clone;
  const HRESULT hr = CloneFrame(_pFrame, _eClone, _fccType, clone);
  return FAILED(hr) ? hr : Out(clone, _ppClone);
}

STDMETHODIMP CQvFactory::QvFrameCreatePlain(LONG _cbVideo, IUnknown** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (_cbVideo < 0) return E_INVALIDARG;
  CComPtr<CComObject<CQvFrame>> frame;
  HRESULT hr = CQvFrame::Create(FrameProcessID(), frame);
  if (SUCCEEDED(hr)) hr = frame->InitPlain(static_cast<DWORD>(_cbVideo));
  return FAILED(hr) ? hr : Out(frame, _ppFrame);
}

STDMETHODIMP CQvFactory::QvFrameCreateFromMem(VX_AV_PROPS* _pAVProps, LONGLONG _lpVideo, LONG _nAudioSamples,
                                              LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsOptions) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (_nAudioSamples < 0 || (!_pAVProps && _nAudioSamples > 0)) return E_INVALIDARG;
  CComPtr<CComObject<CQvFrame>> frame;
  HRESULT hr = CQvFrame::Create(FrameProcessID(), frame);
  if (FAILED(hr)) return hr;
  if (_pAVProps) {
    // Pictures stay in memory here; "gpu=" is accepted and has no effect. "no_fill=true" leaves a
    // new picture zeroed, "no_clear=true" beside it not even that, for a caller that writes every
    // byte of the picture at once (a reused buffer still holds an earlier picture).
    const VX_AV_PROPS& props = *_pAVProps;
    const BYTE* video = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(_lpVideo));
    hr = HasPicture(props.vidProps) ? frame->InitVideo(props.vidProps, video, !OptionIsTrue(_bsOptions, u"no_fill"),
                                                       !OptionIsTrue(_bsOptions, u"no_clear"))
                                    : frame->InitVideo(VX_VID_PROPS{}, nullptr, false);
    if (SUCCEEDED(hr) && !video && HasPicture(props.vidProps)) hr = ColorFill(*frame, _bsOptions);
    if (FAILED(hr)) return hr;
    if (!HasPicture(props.vidProps)) {
      // A format without a picture (disabled or not specified) is kept as it was given.
      VX_AV_PROPS kept;
      frame->QvAVPropsGet(&kept, nullptr);
      kept.vidProps = props.vidProps;
      kept.vidProps.eGPUFlags = eGTF_CPU_Frame;
      frame->QvAVPropsSet(&kept, nullptr);
    }
    hr = SoundAndRecordSet(*frame, props, _nAudioSamples, _lpAudio);
    if (FAILED(hr)) return hr;
  }
  return Out(frame, _ppFrame);
}

namespace {

// Every row of the frame's own planes zeroed.
void PlanesClear(const QV_VID_PTR& own) {
  for (int i = 0; i < 4; ++i)
    for (LONG row = 0; own.lpVideoPlanes[i] && row < own.szVideoPlanes[i].cy; ++row)
      std::memset(reinterpret_cast<BYTE*>(static_cast<uintptr_t>(own.lpVideoPlanes[i])) +
                      static_cast<ptrdiff_t>(row) * own.cbVideoRowBytes[i],
                  0, static_cast<size_t>(std::abs(own.cbVideoRowBytes[i])));
}

// The planes of the record copied into the frame's own picture, row by row. A picture not cleared
// beforehand is cleared first when the record does not give every byte of every row.
HRESULT PlanesCopy(CQvFrame& frame, const QV_VID_PTR& planes, bool cleared) {
  QV_VID_PTR own{};
  HRESULT hr = frame.VideoPtrGet(&own);
  if (FAILED(hr)) return hr;
  QV_VID_PTR source = planes;
  bool whole = true;
  for (int i = 0; i < 4; ++i) {
    if (!own.lpVideoPlanes[i]) source.lpVideoPlanes[i] = 0;
    source.szVideoPlanes[i].cy = own.szVideoPlanes[i].cy;
    if (own.lpVideoPlanes[i])
      whole = whole && source.lpVideoPlanes[i] && std::abs(source.cbVideoRowBytes[i]) >= std::abs(own.cbVideoRowBytes[i]);
  }
  const bool valid = Img_VidPtrValid(&source);
  if (!cleared && !(valid && whole)) PlanesClear(own);
  return !valid || VidPtrCopy(&own, &source, true) ? S_OK : E_INVALIDARG;
}

// Planar sound (one block per channel, one after the other) interleaved; empty when the width has
// no interleaving.
std::vector<BYTE> SoundInterleaved(const VX_AUD_PROPS& props, LONG samples, LONGLONG sound) {
  const int channels = props.nChannels;
  const int width = std::abs(props.nBitsPerSample) / 8;
  if (!sound || channels <= 0 || samples <= 0 || width <= 0) return {};
  const BYTE* first = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(sound));
  std::vector<const BYTE*> planes(channels);
  for (int c = 0; c < channels; ++c) planes[c] = first + static_cast<size_t>(c) * samples * width;
  std::vector<BYTE> out(static_cast<size_t>(channels) * samples * width);
  if (AudioInterleave(planes.data(), channels, samples, width, out.data()) < 0) return {};
  return out;
}

}  // namespace

STDMETHODIMP CQvFactory::QvFrameCreateFromMemEx(VX_AV_PROPS* _pAVProps, QV_VID_PTR* _pVideoPtr, LONG _nAudioSamples,
                                                LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsOptions) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (!_pAVProps || _nAudioSamples < 0) return E_INVALIDARG;
  VX_AV_PROPS props = *_pAVProps;
  const bool picture = HasPicture(props.vidProps) && _pVideoPtr && _pVideoPtr->lpVideoPlanes[0];
  if (!picture) props.vidProps = VX_VID_PROPS{};
  CComPtr<CComObject<CQvFrame>> frame;
  HRESULT hr = CQvFrame::Create(FrameProcessID(), frame);
  // The copy writes every pixel: rows without padding need no clearing first.
  const bool clear = !picture || !VidPropsRowsWhole(&props.vidProps);
  if (SUCCEEDED(hr)) hr = frame->InitVideo(props.vidProps, nullptr, false, clear);
  if (SUCCEEDED(hr) && picture) hr = PlanesCopy(*frame, *_pVideoPtr, clear);
  if (FAILED(hr)) return hr;
  LONGLONG sound = _lpAudio;
  std::vector<BYTE> interleaved;
  std::u16string planar;
  const bool keepAsGiven = OptionValueGet(_bsOptions, u"convert_planar", &planar) && !OptionIsTrue(_bsOptions, u"convert_planar");
  if (!keepAsGiven && props.audProps.nChannels > 1) {
    interleaved = SoundInterleaved(props.audProps, _nAudioSamples, _lpAudio);
    sound = interleaved.empty() ? 0 : static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(interleaved.data()));
  }
  hr = SoundAndRecordSet(*frame, props, _nAudioSamples, sound);
  return FAILED(hr) ? hr : Out(frame, _ppFrame);
}

// QvFrameCreateFromFile: QvFactoryFile.cpp.

STDMETHODIMP CQvFactory::QvFrameCreateFromTexture(VX_AV_PROPS* _pAVProps, IUnknown* _pTexture, LONG _nAudioSamples,
                                                  LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsHints) {
  return GpuFrameFromTexture(FrameProcessID(), _pAVProps, _pTexture, _nAudioSamples, _lpAudio, _ppFrame);
}

STDMETHODIMP CQvFactory::QvFrameCreateFromFields(VX_AV_PROPS* _pAVProps, IUnknown* _pField1, IUnknown* _pField2,
                                                 LONG _nAudioSamples, LONGLONG _lpAudio, IUnknown** _ppFrame,
                                                 BSTR _bsOptions) {
  return GpuFrameFromFields(FrameProcessID(), _pAVProps, _pField1, _pField2, _nAudioSamples, _lpAudio, _ppFrame);
}

STDMETHODIMP CQvFactory::QvFrameMakeLocal(IUnknown* _pFrame, IUnknown** _ppLocal, LONG _bAlwaysClone) {
  if (!_ppLocal) return E_POINTER;
  *_ppLocal = nullptr;
  if (!_pFrame) return E_INVALIDARG;
  CComQIPtr<IQvFrame> frame(_pFrame);
  if (!frame) return E_NOINTERFACE;
  DWORD pid = 0;
  HRESULT hr = frame->QvGetProcessID(&pid);
  if (FAILED(hr)) return hr;
  const DWORD self = GetCurrentProcessId();
  if (pid == self && !_bAlwaysClone) return _pFrame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(_ppLocal));
  // A copy of everything (the picture copied, not referenced) that belongs to this process.
  CComPtr<CComObject<CQvFrame>> local;
  hr = CloneFrameAs(_pFrame, eQvC_Full, eQvCC_Default, self, local);
  return FAILED(hr) ? hr : Out(local, _ppLocal);
}

// ---- IQvBuffersAllocator ----

// Buffers of other processes do not exist in the stand-in; frames are made local with QvFrameMakeLocal.
STDMETHODIMP CQvFactory::QvBufferTransferIPC(IQvBuffer* _pRemote, IQvBuffer** _ppLocal, eQvTransferFlags _eFlags) {
  if (_ppLocal) *_ppLocal = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CQvFactory::QvBufferAllocPacket(VX_STREAM_INFO* _pStreamInfo, VX_PACKET_INFO* _pPacketInfo,
                                             IQvPacket** _ppPacket) {
  return CQvPacket::Create(_pStreamInfo, _pPacketInfo, _ppPacket);
}

// ---- IQvSideData ----

STDMETHODIMP CQvFactory::QvDataGetByIndex(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) {
  return m_side.DataGetByIndex(_nIndex, _pbsName, _pnSize, _pllAddress);
}
STDMETHODIMP CQvFactory::QvDataGet(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) {
  return m_side.DataGet(_bsName, _pnSize, _pllAddress);
}
STDMETHODIMP CQvFactory::QvDataSet(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) {
  return m_side.DataSet(_bsName, _nSize, _llAddress);
}
STDMETHODIMP CQvFactory::QvObjGetByIndex(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG _bMakeLocal) {
  const HRESULT hr = m_side.ObjGetByIndex(_nIndex, _pbsName, _ppObject);
  return FAILED(hr) || !_ppObject ? hr : MakeLocalIfAsked(_ppObject, _bMakeLocal);
}
STDMETHODIMP CQvFactory::QvObjGet(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) {
  const HRESULT hr = m_side.ObjGet(_bsName, _ppObject);
  return FAILED(hr) ? hr : MakeLocalIfAsked(_ppObject, _bMakeLocal);
}
STDMETHODIMP CQvFactory::QvObjSet(BSTR _bsName, IUnknown* _pObject) { return m_side.ObjSet(_bsName, _pObject); }
STDMETHODIMP CQvFactory::QvStrGetByIndex(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) {
  return m_side.StrGetByIndex(_nIndex, _pbsName, _pbsText);
}
STDMETHODIMP CQvFactory::QvStrGet(BSTR _bsName, BSTR* _pbsText) { return m_side.StrGet(_bsName, _pbsText); }
STDMETHODIMP CQvFactory::QvStrSet(BSTR _bsName, BSTR _bsText) { return m_side.StrSet(_bsName, _bsText); }

// ---- IVxFrames_I ----

STDMETHODIMP CQvFactory::FrameCreate_I(INT _cbVideo, LONGLONG _llReserved1, LONGLONG _llReserved2, IUnknown** _ppFrame) {
  return QvFrameCreatePlain(_cbVideo, _ppFrame);
}

// ---- IQvFramesAdopt_I ----

STDMETHODIMP CQvFactory::FrameAdopt_I(VX_AV_PROPS* _pAVProps, const QV_VID_PTR* _pPlanes, IUnknown* _pKeeper,
                                      LONG _nAudioSamples, LONGLONG _lpAudio, IUnknown** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (!_pAVProps || !_pPlanes || !_pKeeper || !HasPicture(_pAVProps->vidProps) || _nAudioSamples < 0)
    return E_INVALIDARG;
  CComPtr<CComObject<CQvFrame>> frame;
  HRESULT hr = CQvFrame::Create(FrameProcessID(), frame);
  if (SUCCEEDED(hr)) hr = frame->InitAdopted(_pAVProps->vidProps, *_pPlanes, _pKeeper);
  if (SUCCEEDED(hr)) hr = SoundAndRecordSet(*frame, *_pAVProps, _nAudioSamples, _lpAudio);
  return FAILED(hr) ? hr : Out(frame, _ppFrame);
}

STDMETHODIMP CQvFactory::FrameConvert_I(IUnknown* _pSource, LONG _nReserved, VX_AV_PROPS* _pAVPropsTarget,
                                        IUnknown** _ppTarget, BSTR _bsProps) {
  if (!_ppTarget || !_pAVPropsTarget) return E_POINTER;
  CComQIPtr<IQvFrame> source(_pSource);
  if (!source) return _pSource ? E_NOINTERFACE : E_INVALIDARG;
  CComPtr<IQvFrame> converted;
  QvConvertLine line;
  const HRESULT hr = line.Convert(source, *_pAVPropsTarget, ConvertOptionsTree(_bsProps), true, &converted);
  if (FAILED(hr)) return hr;
  if (*_ppTarget) (*_ppTarget)->Release();
  *_ppTarget = converted.Detach();
  return hr;
}

// ---- IQvProps ----

HRESULT CQvFactory::PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
  if (!PropsKeyIsRuntime(key)) return S_FALSE;
  try {
    target.m_pProps = static_cast<IVxProps*>(static_cast<IQvProps*>(this));
    target.KeySet(key[7] ? key + 9 : nullptr);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace corvane::runtime
