#include "Devices/VxDeviceWorkers.h"

HRESULT FrameAVPropsGet2(IQvFrame* frame, VX_AV_PROPS* props) {
  if (!frame || !props) return E_POINTER;
  return frame->QvAVPropsGet(props, nullptr);
}

namespace VxDeviceWorkersDetail {

BSTR NameCopy(BSTR name) {
  if (!name) return nullptr;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(name), SysStringByteLen(name));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

}  // namespace VxDeviceWorkersDetail
