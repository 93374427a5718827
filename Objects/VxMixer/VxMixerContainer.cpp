// The mixer as the container of its inputs (IVxContainer_I): an input that controls its own play
// (a playlist, a file object) seeks, stops, asks its stream's state and takes its stream's current
// frame, each on the stream whose item holds it.
#include <cstring>

#include "Base/VxFrameHelpers.h"
#include "Classes/VxPersist.h"
#include "CoVxMixer.h"
#include "Video/VxConverter.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"

namespace {
using namespace VxMixerHr;

// A new frame holding field `field` (0 the first in time) of the picture in memory; none when the
// picture has no planes in memory.
CComPtr<IUnknown> FieldCopy(IQvFrame* picture, INT field) {
  VX_AV_PROPS props{};
  picture->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR planes{};
  if (FAILED(picture->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return nullptr;
  VX_AV_PROPS fieldProps{};
  fieldProps.vidProps = VxConverter::FieldPropsGet(&props.vidProps, field, &planes);
  fieldProps.vidProps.nRowBytes = props.vidProps.nRowBytes;
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  if (!factory || FAILED(factory->QvFrameCreateFromMem(&fieldProps, 0, 0, 0, &made, nullptr)) || !made) return nullptr;
  CComQIPtr<IQvFrame> out(made);
  QV_VID_PTR target{};
  if (!out || FAILED(out->QvVideoGetBytesEx(&target))) return nullptr;
  for (int p = 0; p < 4 && planes.lpVideoPlanes[p] && target.lpVideoPlanes[p]; ++p) {
    const LONG rows = std::min(planes.szVideoPlanes[p].cy, target.szVideoPlanes[p].cy);
    const LONG bytes = std::min(std::abs(planes.cbVideoRowBytes[p]), std::abs(target.cbVideoRowBytes[p]));
    for (LONG row = 0; row < rows; ++row)
      std::memcpy(reinterpret_cast<BYTE*>(target.lpVideoPlanes[p]) + row * target.cbVideoRowBytes[p],
                  reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[p]) + row * planes.cbVideoRowBytes[p], bytes);
  }
  VX_TIME time{};
  picture->QvTimeGet(&time);
  out->QvTimeSet(&time);
  return made;
}
}  // namespace

// Items (the mixer's own, and one being made for it) ask the mixer first and do the work
// themselves when it does not take it: only the objects inside them are answered.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::ContainerOwnItem_I(IUnknown* child) {
  return CComQIPtr<IVxItem>(child) != nullptr;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::ContainerFilePosSet(IUnknown* _pChild, DOUBLE _dblPos,
                                                                          DOUBLE _dblPreroll) {
  // Outside sync mode the inputs push their frames: the mixer takes no seeks from them.
  if (!Self()->IsSyncMode_I(0) || ContainerOwnItem_I(_pChild)) return kNotHandled;
  const SenderEntry found = SenderFind_I(_pChild);
  if (found.item.IsEmpty() || found.stream.IsEmpty()) return kNotHandled;
  VxMixerStream* stream = found.stream.Peek();
  eVxState state = eVxS_Stopped;
  stream->StateGet(&state, nullptr);
  if (state == eVxS_Running) return kNotHandled;
  if (found.item.Peek()->IsLive()) {
    stream->Stream_PlayPause(0.0, true);
    return S_OK;
  }
  // A negative position tells that the input has positioned itself (a playlist after a seek of one
  // of its items): sought again it would go back to its start.
  if (_dblPos >= 0)
    if (CComQIPtr<IVxFile> file{found.item.Peek()->Inner().p}) file->FilePosSet(_dblPos, _dblPreroll);
  stream->Stream_PlayPause(0.0, false);
  found.item.Peek()->FilePlayPause_I(false, 0.0);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::ContainerFileRateSet(IUnknown* _pChild, DOUBLE _dblRate) {
  if (ContainerOwnItem_I(_pChild)) return kNotHandled;
  CComQIPtr<IVxFile> file(_pChild);
  return file ? file->FileRateSet(_dblRate) : E_NOINTERFACE;
}

// The stream lets go of the input, and runs on so that nothing waits for it.
template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::ContainerFilePlayStop(IUnknown* _pChild, DOUBLE) {
  if (ContainerOwnItem_I(_pChild)) return kNotHandled;
  const SenderEntry found = SenderFind_I(_pChild);
  if (found.item.IsEmpty()) return kNotFound;
  const HRESULT hr = Mixer_Connect(&found.item, false, 0.0, u"ContainerFilePlayStop");
  if (FAILED(hr)) return hr;
  if (!found.stream.IsEmpty()) found.stream.Peek()->Stream_PlayPause(-1.0, false);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::ContainerFileStateGet(IUnknown* _pChild, eVxState* _peState,
                                                                            DOUBLE* _pdblRemaining) {
  if (ContainerOwnItem_I(_pChild)) return kNotHandled;
  const SenderEntry found = SenderFind_I(_pChild);
  if (found.item.IsEmpty()) return kNotFound;
  if (found.stream.IsEmpty()) return E_UNEXPECTED;
  found.stream.Peek()->StateGet(_peState, _pdblRemaining);
  return S_OK;
}

// The stream's current frame, or one field of it with "field" above 0 (1 the first in time), in
// the frame format the parameters name.
template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::ContainerFrameGet(IUnknown* _pChild, IVxFrame** _ppFrame,
                                                                        BSTR _bsParam) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (ContainerOwnItem_I(_pChild)) return E_NOTIMPL;
  const SenderEntry found = SenderFind_I(_pChild);
  if (found.item.IsEmpty()) return kNotFound;
  if (found.stream.IsEmpty()) return E_UNEXPECTED;
  CComQIPtr<IQvFrame> last(found.stream.Peek()->FrameLast());
  if (!last) return kEmpty;
  const XMLNodePtr params = VxPersistParamNode(_bsParam);
  const INT field = PropsIntGet(params, u"field", 0);
  CComPtr<IUnknown> source(last.p);
  if (field > 0)
    if (CComPtr<IUnknown> picked = FieldCopy(last, field - 1)) source = picked;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> copy;
  const HRESULT hr = factory->QvFrameClone(source, &copy.p, eQvC_Full, PropsPixelFormatGet(params.Peek()));
  if (FAILED(hr)) return hr;
  return copy ? copy->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(_ppFrame)) : E_UNEXPECTED;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP_(DOUBLE) IVxMixerImpl<T, TItem, TFile, TElement>::ContainerRateGet() {
  VX_VID_PROPS video{};
  Self()->FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  return video.dblRate;
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
template HRESULT STDMETHODCALLTYPE VxMixerEngine::ContainerFilePosSet(IUnknown*, DOUBLE, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::ContainerFileRateSet(IUnknown*, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::ContainerFilePlayStop(IUnknown*, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::ContainerFileStateGet(IUnknown*, eVxState*, DOUBLE*);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::ContainerFrameGet(IUnknown*, IVxFrame**, BSTR);
template DOUBLE STDMETHODCALLTYPE VxMixerEngine::ContainerRateGet();
template bool VxMixerEngine::ContainerOwnItem_I(IUnknown*);
