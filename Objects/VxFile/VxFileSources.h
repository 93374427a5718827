// How the file object chooses and creates its picture and receiving sources: which names belong
// to the picture source, which are references to a sender ("ts://name", "tessaly://name"), and the
// creation functions, which give the new source the file object's own property tree.
#pragma once
#include "Base/VxLog.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// What the picture source makes of a name.
enum eVxImageSourceType : INT {
  eVxIST_None = 0,     // not a picture source name
  eVxIST_Colour = 1,   // colour bars or a colour the colour parser knows
  eVxIST_Picture = 2,  // a picture file (.png, .jpg, .jpeg, .bmp, .tif, .tiff, .tga)
};
eVxImageSourceType GetImageSourceType(LPCWSTR name);

// True for a sender reference: a scheme of "tessaly" or "ts" (any case), "://" and the sender's
// name, which goes into `sender` (when given) as a new string; false and nothing written otherwise.
bool ParseSenderRef(LPCWSTR name, BSTR* sender);

// New inner sources as their IVxObject_I, sharing `props` (the file object's tree; without one the
// source keeps its own "m-props" node). E_POINTER for a null output; a failed creation leaves the
// output empty and returns its error.
HRESULT CreateVxFileImg_I(IVxObject_I** out, const XMLNodePtr& props);

// The creation both sources share: `T` is a source with TreeShare, made as `Object` (a
// CComObject of it unless the source has an object class of its own); `source` names the caller's
// file in the assertion's log line.
template <class T, class Object = CComObject<T>>
HRESULT CreateInnerSource(IVxObject_I** out, const XMLNodePtr& props, const char* source) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Object* made = nullptr;
  HRESULT hr = ATL::AtlCreateObject<Object>(nullptr, &made);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComPtr<IUnknown> hold(made->GetUnknown());  // the creation reference
  hr = made->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  if (VX_CHECK_TEXT_AT(source, !props.IsEmpty(), "_pXMLProps")) made->TreeShare(props);
  return hr;
}
