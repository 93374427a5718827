// What a playlist, its breaks, scheduler and transitions ask of an item (its kind, the item active
// inside it, whether two references mean one entry), and the guarded steps on its inner object:
// initialise it, hand it a receiver, close it.
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "CoVxItem.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxItemQueries.cpp";

CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}

bool SameIdentity(IUnknown* a, IUnknown* b) { return Identity(a) == Identity(b); }

// For an item (an object that answers IVxItem): whether it is one, and its inner object.
bool InnerOf(IUnknown* object, CComPtr<IUnknown>& inner) {
  inner.Release();
  CComQIPtr<IVxItem> item(object);
  if (!item) return false;
  item->ItemInnerGet(&inner);
  return true;
}

// The side a comparison uses: an item's inner object; a non-item itself when `selfIfNoItem`.
CComPtr<IUnknown> Side(IUnknown* object, bool selfIfNoItem) {
  CComPtr<IUnknown> inner;
  if (!InnerOf(object, inner) && selfIfNoItem) inner = object;
  return inner;
}

// Present first side: the second present and the same object; absent first side: absent second.
bool SidesEqual(IUnknown* first, IUnknown* second) {
  if (!first) return !second;
  return second && SameIdentity(first, second);
}

CComPtr<IVxObject_I> InnerObjectI(IVxItem* item) {
  CComPtr<IUnknown> inner;
  CComPtr<IVxObject_I> object;
  if (SUCCEEDED(item->ItemInnerGet(&inner)) && inner)
    inner->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(&object));
  return object;
}

DWORD Address(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }
}  // namespace

bool CCoVxItem::IsLiveOrNetwork() { return TimesGet().bLive || IsLive(); }

bool CCoVxItem::IsEmptyPlaylist() {
  const CComPtr<IVxPlaylist> playlist = InnerAs<IVxPlaylist>();
  if (!playlist) return false;
  LONG count = 0;
  if (FAILED(playlist->PlaylistGetCount(&count, nullptr))) count = 0;
  return count == 0;
}

bool CCoVxItem::InnerLoopGet() {
  const CComPtr<IVxProps> props = InnerAs<IVxProps>();
  return props && ObjectPropsBoolGet(props, u"loop", 0) != 0;
}

bool CCoVxItem::ActiveItemSet(CAutoObj<CCoVxItem> item) {
  if (!IsCommand()) return Breaks_SetActive(item);
  m_pActiveItem.Assign(item);
  return true;
}

void CCoVxItem::ActiveItemGet(CAutoObj<CCoVxItem>& item) {
  if (!IsCommand()) {
    item = Breaks_CurrentMediaGet();
    return;
  }
  item = m_pActiveItem;
  // A command item always names one: itself when it stands for no other.
  if (item.IsEmpty()) item.Set(this);
}

void CCoVxItem::ActiveItemOrSelfGet(CAutoObj<CCoVxItem>& item) {
  ActiveItemGet(item);
  if (item.IsEmpty()) item.Set(this);
}

bool CCoVxItem::IsSameItem(IUnknown* a, IUnknown* b, bool strict) {
  if (!a || !b) return !a && !b;
  const CComPtr<IUnknown> first = Side(a, true), second = Side(b, true);
  if (first) return second && SameIdentity(first, second);
  // A command item: with `strict` only the one object, else any item without inner object.
  if (strict && !second) return SameIdentity(a, b);
  return !second;
}

bool IsEqualItems(IUnknown* a, IUnknown* b) {
  if (!a || !b) return !a && !b;
  return SidesEqual(Side(a, false), Side(b, false));
}

bool IsEqualItemObject(IUnknown* item, IUnknown* object) {
  if (!item || !object) return !item && !object;
  return SidesEqual(Side(item, false), Side(object, true));
}

bool IsEqualObjectItem(IUnknown* object, IUnknown* item) { return IsEqualItemObject(item, object); }

bool ItemObjectGet(IUnknown* object, IVxObject** out) {
  if (out) *out = nullptr;
  if (!object) return false;
  const CComPtr<IUnknown> played = Side(object, true);
  CComPtr<IVxObject> found;
  if (played) played->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(&found));
  if (!found) return false;
  if (out) *out = found.Detach();
  return true;
}

HRESULT VxItem_Init(IVxItem* item) {
  if (!item) return E_POINTER;
  const CComPtr<IVxObject_I> object = InnerObjectI(item);
  if (!object) return E_NOINTERFACE;
  const HRESULT hr = object->Init(nullptr);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "VxItem_Init",
                u"###Err### VxObjectI_Init(%ws) - qpVxObject(%08X)->Init() FAILED hr = %08X\n", u"StartTask",
                Address(item), static_cast<DWORD>(hr));
  else
    VX_TRACE_AT(kSource, eVxLL_Info, "VxItem_Init", u"VxObjectI_Init(%ws) - qpVxObject(%08X)->Init(%08X) OK hr = %08X\n",
                u"StartTask", Address(item), 0u, static_cast<DWORD>(hr));
  return hr;
}

HRESULT VxObjectI_SetInterface(IVxItem* item, IUnknown* receiver, LPCWSTR reason) {
  if (!item) return E_POINTER;
  const CComPtr<IVxObject_I> object = InnerObjectI(item);
  if (!object) return E_NOINTERFACE;
  const HRESULT hr = object->SetInterface(receiver, 0);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "VxObjectI_SetInterface",
                u"###Err### VxObjectI_SetInterface(%ws) - qpVxObject(%08X)->SetInterface() FAILED hr = %08X\n",
                reason ? reason : u"", Address(item), static_cast<DWORD>(hr));
  else
    VX_TRACE_AT(kSource, eVxLL_Info, "VxObjectI_SetInterface",
                u"VxObjectI_SetInterface(%ws) - qpVxObject(%08X)->SetInterface(%08X) OK hr = %08X\n",
                reason ? reason : u"", Address(item), Address(receiver), static_cast<DWORD>(hr));
  return hr;
}

void VxItem_LetGo(const CAutoObj<CCoVxItem>& item) {
  if (item.IsEmpty()) return;
  item.Peek()->CloseParts_I(false);
  item.Peek()->InnerLetGo_I();
}

HRESULT VxItem_Close(CAutoObj<CCoVxItem> item, LPCWSTR reason, bool full) {
  CCoVxItem* entry = item.Peek();
  if (!entry) return E_POINTER;
  reason = reason ? reason : u"";
  entry->CloseParts_I(full);
  if (XMLParse::PropsBoolGet(entry->Props(), u"external_object", 0)) {
    // The caller's object: let go of, never closed.
    VX_TRACE_AT(kSource, eVxLL_Info, "VxItem_Close",
                u"VxObjectI_Close(%ws) - qpVxObject(%08X)->Close() EXTERNAL OBJECT hr=S_FALSE \n", reason,
                Address(entry));
    entry->InnerLetGo_I();
    return S_FALSE;
  }
  CComPtr<IVxObject_I> object;
  if (const CComPtr<IVxObject> inner = entry->Inner())
    inner->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(&object));
  if (!object) return E_NOINTERFACE;
  // A nested playlist closes without taking its receiver role back from the owner.
  CComPtr<IVxProps> nested;
  bool internalReceiver = false;
  if (full && entry->IsPlaylist()) {
    object->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&nested));
    if (nested) {
      internalReceiver = ObjectPropsBoolGet(nested, u"internal_receiver", 0) != 0;
      nested->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"false"));
    }
  }
  const HRESULT hr = object->Close();
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxItem_Close",
                u"###Err### VxObjectI_Close(%ws) - qpVxObject(%08X)->Close() FAILED hr = %08X\n", reason,
                Address(entry), static_cast<DWORD>(hr));
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "VxItem_Close", u"VxObjectI_Close(%ws) - qpVxObject(%08X)->Close() OK hr = %08X\n",
              reason, Address(entry), static_cast<DWORD>(hr));
  if (internalReceiver) nested->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"true"));
  return hr;
}
