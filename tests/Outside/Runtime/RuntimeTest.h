// Shared helpers of the frame factory tests: the factory, frame creation from properties and the
// frame record.
#pragma once
#include <cstring>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"
#include "support/Support.h"

namespace corvane::test {

// Passes the pointer on without adding a reference of its own.
inline IQvFactory* Factory() { return QvFactory_Get(); }

// With no channels the sample rate and bit depth are zeroed too, so the format describes video
// alone. The picture is 25 frames a second and progressive; callers that need something else
// change the returned struct.
inline VX_AV_PROPS AVProps(eQvCC fcc, LONG width, LONG height, LONG channels = 0, LONG rate = 48000, LONG bits = 16) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  props.audProps.nChannels = channels;
  props.audProps.nSamplesPerSec = channels ? rate : 0;
  props.audProps.nBitsPerSample = channels ? bits : 0;
  return props;
}

// A frame from the factory, asked for IQvFrame.
inline CComPtr<IQvFrame> MakeFrame(VX_AV_PROPS props, const void* video = nullptr, LONG samples = 0,
                                   const void* audio = nullptr, const char16_t* options = nullptr) {
  CComPtr<IUnknown> made;
  CComBSTR opts(options);
  CComPtr<IQvFrame> frame;
  if (FAILED(Factory()->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(video)), samples,
                                              static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio)), &made, opts)))
    return frame;
  // The returned pointer holds its own reference, so the frame outlives `made`. If the factory
  // fails, the result is null.
  made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}

// A null object, or one without IQvFrame, gives an all-zero record.
inline QV_FRAME_INFO Info(IUnknown* frame) {
  QV_FRAME_INFO info{};
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) qv->QvAllGet(&info);
  return info;
}

// The interfaces carry addresses as 64-bit integers; Ptr and Addr convert both ways and own
// nothing.
inline BYTE* Ptr(LONGLONG address) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)); }
inline LONGLONG Addr(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace corvane::test
