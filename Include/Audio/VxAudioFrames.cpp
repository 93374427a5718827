#include "Audio/VxAudioFrames.h"

bool ComIsSameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  IUnknown* ia = nullptr;
  IUnknown* ib = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  const bool same = ia == ib;
  if (ia) ia->Release();
  if (ib) ib->Release();
  return same;
}
