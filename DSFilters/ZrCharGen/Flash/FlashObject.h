// Making the Flash items' own objects (ATL objects without class ids).
#pragma once
#include "atlcom.h"

// A new object of class T with one reference held by `object`; the creation's error otherwise.
template <class T>
HRESULT FlashCreateObject(CComPtr<CComObject<T>>& object) {
  CComObject<T>* made = nullptr;
  const HRESULT hr = CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  object = made;
  return made ? S_OK : E_OUTOFMEMORY;
}
