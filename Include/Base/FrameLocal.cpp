// Whether a frame object was made in this process.
#include "Base/FrameLocal.h"

#include "TypeLib/Quorvel.h"
#include "atlbase.h"

bool Frame_IsLocalProcess(IUnknown* object) {
  if (!object) return true;
  const DWORD self = GetCurrentProcessId();
  CComQIPtr<IQvFrame> frame(object);
  if (frame) {
    DWORD pid = 0;
    if (SUCCEEDED(frame->QvGetProcessID(&pid))) return pid == self;
  }
  CComQIPtr<IQvSideData> side(object);
  if (side) {
    CComBSTR text;
    if (side->QvStrGet(CComBSTR(u"_process_pid_"), &text) == S_OK && text.Length() > 0)
      return wcstoul(text.m_str, nullptr, 10) == self;
  }
  return true;
}
