/*
 * Keeps, clones or looks up frames through the factory that QvFactory_Get returns. The clone
 * functions share one template, which asks the factory for a clone and then queries it for the
 * caller's interface. FrameMakeCompatible2 first tests whether the frame can stay and clones only
 * if it can't. The overlay functions store a picture on an XML node under one fixed name, so a
 * node holds one such picture at a time.
 */
#include "Audio/VxAudioFrames.h"

#include "Base/FrameLocal.h"
#include "Base/VxFourCC.h"
#include "Base/VxModule.h"
#include "DSTL/DSFrameFormat.h"
#include "Video/VxConverter.h"

namespace {
constexpr char16_t kNamesCache[] = u"overlay_ch_names.cache";
// ERROR_NOT_FOUND (1168, hex 490) wrapped as an HRESULT.
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kHrNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

// The interface is deduced from the type of `out`, which also selects the IID queried. The local
// pointer drops its reference on return, so a failed query leaks nothing.
template <class I>
HRESULT CloneAs(IUnknown* frame, I** out, eVxFrameClone kind, DWORD fourcc) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!frame) return E_INVALIDARG;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kHrNoFactory;
  CComPtr<IUnknown> clone;
  const HRESULT hr = factory->QvFrameClone(frame, &clone, kind, static_cast<eQvCC>(fourcc));
  if (FAILED(hr)) return hr;
  if (!clone) return E_UNEXPECTED;
  return clone->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
}

// Whether the frame may be kept as it is for the kind and format asked for.
bool Suits(IQvFrame* frame, eVxFrameClone kind, DWORD fourcc, const VX_AV_PROPS& props) {
  if (!Frame_IsLocalProcess(frame)) return false;
  const DWORD gpu = static_cast<DWORD>(props.vidProps.eGPUFlags) & 0xFFF;
  if (fourcc) {
    // Non-zero low 12 bits of the GPU flags are compared as a DXGI format and must match exactly;
    // at zero the pixel format need only be of the same family.
    if (gpu ? gpu != static_cast<DWORD>(FccToDXGIFormat(fourcc))
            : !FourCCSameFamily(static_cast<DWORD>(props.vidProps.fccType), fourcc))
      return false;
  }
  if ((kind & eQvC_ForceCPU) && gpu) return false;
  if ((kind & eQvC_ForceGPU) && !gpu) return false;
  return true;
}
}  // namespace

HRESULT FrameMakeCompatible2(bool check, IQvFrame** frame, eVxFrameClone kind, DWORD fourcc) {
  if (!frame || !*frame) return E_POINTER;
  LONG k = kind;
  // A force flag alone leaves the two low bits clear, so the reference kind is added before
  // cloning.
  if ((k & (eQvC_ForceCPU | eQvC_ForceGPU)) && !(k & 3)) k |= eQvC_Reference;
  VX_AV_PROPS props{};
  (*frame)->QvAVPropsGet(&props, nullptr);
  if (check && Suits(*frame, static_cast<eVxFrameClone>(k), fourcc, props)) {
    // The family test lets a different code through, so the label may still need changing; this
    // alters the caller's own frame object.
    if (fourcc && !(props.vidProps.eGPUFlags & 0xFFF) && static_cast<DWORD>(props.vidProps.fccType) != fourcc) {
      props.vidProps.fccType = static_cast<eQvCC>(fourcc);
      CComBSTR remap(u"override");
      (*frame)->QvAVPropsSet(&props, remap);
    }
    return S_FALSE;
  }
  CComPtr<IQvFrame> clone;
  // Cloning comes before the release, so on failure the caller still holds a valid frame.
  const HRESULT hr = CloneAs(*frame, &clone.p, static_cast<eVxFrameClone>(k), fourcc);
  if (FAILED(hr)) return hr;
  (*frame)->Release();
  *frame = clone.Detach();
  return S_OK;
}

HRESULT FrameCloneAsVxFrame(IUnknown* frame, IVxFrame** out, eVxFrameClone kind, DWORD fourcc) {
  return CloneAs(frame, out, kind, fourcc);
}

HRESULT FrameCloneAsInternal(IUnknown* frame, IVxFrame_I** out, eVxFrameClone kind, DWORD fourcc) {
  return CloneAs(frame, out, kind, fourcc);
}

// The frame factory's plain frame, as the converter makes its output frames.
HRESULT FramePlainCreate(LONG size, IQvFrame** out) { return ::FrameCreate(size, out); }

HRESULT FrameMaskObjectGet(IUnknown* frame, IQvFrame** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // With neither frame nor factory the query yields null, giving E_NOINTERFACE.
  IUnknown* owner = frame ? frame : static_cast<IUnknown*>(QvFactory_Get());
  CComQIPtr<IQvSideData> side(owner);
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> mask;
  CComBSTR name(u"mask");
  if (FAILED(side->QvObjGet(name, &mask, TRUE)) || !mask) return kHrNotFound;
  return mask->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

CComPtr<IQvFrame> VxAudioMeterOverlay::ChannelNamesCacheGet(XMLParse::CoXMLNode* node) {
  CComPtr<IQvFrame> frame;
  if (node) node->ObjectValGet(kNamesCache, frame);
  return frame;
}

bool VxAudioMeterOverlay::ChannelNamesCacheSet(XMLParse::CoXMLNode* node, IQvFrame* frame) {
  if (!node) return false;
  CComPtr<IQvFrame> held;
  // Compares pointers, not pictures: new content drawn into the same frame object still returns
  // false.
  if (node->ObjectValGet(kNamesCache, held) && held.p == frame) return false;
  CAutoObj<ObjectBase> value(new ObjectVal<CComPtr<IQvFrame>>(CComPtr<IQvFrame>(frame)));
  return node->ObjectSet(kNamesCache, value.Peek());
}
