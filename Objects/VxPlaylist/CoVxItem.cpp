// The item's life: creation with its free-threaded marshaler, attachment to its inner object and
// owner with the settings every item carries, and the release of the inner object at the end.
#include "CoVxItem.h"

#include "Base/VxLog.h"
#include "Classes/VxItemRouting.h"

namespace {
constexpr char kSource[] = "CoVxItem.cpp";

// Items made by the module; never decremented.
std::atomic<LONG> g_nItemsMade{0};

void ChildrenEnsure(const XMLNodePtr& root, std::initializer_list<LPCWSTR> names) {
  for (LPCWSTR name : names) {
    XMLNodePtr child;
    root.Peek()->NodeGetByPath(child, name, true);
  }
}
}  // namespace

LONG CCoVxItem::CreationCount() { return g_nItemsMade.load(); }

HRESULT CCoVxItem::FinalConstruct() {
  const LONG count = ++g_nItemsMade;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxItem::FinalConstruct", u"CCoVxItem(%08X)::FinalConstruct(Count:%d)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), count);
  return CoCreateFreeThreadedMarshaler(GetUnknown(), &m_pFreeThreadedMarshaler.p);
}

void CCoVxItem::FinalRelease() {
  BreaksOwnerLinkClear_I();
  ReloadTaskDrop_I();
  if (m_qpInnerObj.Raw()) InnerRelease_I();
  m_pFreeThreadedMarshaler.Release();
}

void CCoVxItem::InnerRelease_I() {
  if (m_bInnerAttached) {
    if (const CComPtr<IVxContainerItem_I> nested = InnerAs<IVxContainerItem_I>()) nested->ContainerSet(nullptr, 0);
  }
  m_bInnerAttached = false;
  m_qpInnerObj.Set(nullptr);
}

HRESULT CCoVxItem::CreateInstance(CCoVxItem** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVxItem>* made = nullptr;
  const HRESULT hr = CComObject<CCoVxItem>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  *out = made;
  return S_OK;
}

HRESULT CCoVxItem::CreateItem_I(IUnknown* inner, IUnknown* container, CCoVxItem** out) {
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr, "_ppItem != 0")) return E_POINTER;
  *out = nullptr;
  CCoVxItem* item = nullptr;
  const HRESULT hr = CreateInstance(&item);
  if (FAILED(hr)) return hr;
  item->m_bMixer = false;
  item->SetOwner_I(inner, container);
  *out = item;
  item->UpdatePlayTime(true, false);
  return S_OK;
}

HRESULT CCoVxItem::SetOwner_I(IUnknown* inner, IUnknown* container) {
  if (inner != static_cast<IUnknown*>(m_qpInnerObj.Raw())) {
    CComQIPtr<IVxObject> object(inner);
    m_qpInnerObj.Set(object);
  }
  if (container != m_qpOwner.Raw()) m_qpOwner.Set(container);
  // Refused or not, the object counts as handed over: it is detached when the item lets it go. A
  // playlist is offered through its link, so that a nested playlist does not keep it alive either.
  CComQIPtr<IVxContainerItem_I> nested(inner);
  if (nested && container) {
    const CComPtr<IVxContainer_I> held = m_qpOwner.Held();
    nested->ContainerSet(held ? static_cast<IUnknown*>(held.p) : container, 0);
    m_bInnerAttached = true;
  } else {
    m_bInnerAttached = false;
  }
  if (m_bMixer)
    MixerSettings();
  else
    OrdinarySettings();
  m_nPluginsState = 0;
  // On the frames of the owner the item now belongs to, not of the one it leaves.
  UpdatePlayTime(false, false);
  return S_OK;
}

void CCoVxItem::OrdinarySettings() {
  const XMLNodePtr props = Props();
  for (LPCWSTR key : {u"transition_in::type", u"transition_in::time", u"transition_out::type", u"transition_out::time"})
    XMLParse::PropsStringSet(props, key, u"", true, false);
  // Each inserted at the front when missing: the last one inserted ends first.
  for (LPCWSTR key : {u"pause_in", u"pause_out", u"stop_in", u"stop_out", u"schedule_waitstart"})
    XMLParse::PropsStringSetAt(props, key, u"", true, true, 0);
  ChildrenEnsure(props, {u"file", u"device", u"object", u"audio"});
}

void CCoVxItem::MixerSettings() {
  const XMLNodePtr props = Props();
  if (const CComPtr<IVxProps> inner = InnerAs<IVxProps>())
    inner->PropsSet(CComBSTR(u"object::mixer_item"), CComBSTR(u"true"));
  for (LPCWSTR key : {u"video", u"audio"}) XMLParse::PropsStringSet(props, key, u"true", true, false);
  for (LPCWSTR key : {u"drop_frames", u"master", u"letter-box"}) XMLParse::PropsStringSet(props, key, u"false", true, false);
  XMLParse::PropsStringSet(props, u"letter-box-ar", u"", true, false);
  XMLParse::PropsStringSet(props, u"letter-box-bg", u"black", true, false);
  ChildrenEnsure(props, {u"file", u"device", u"object"});
}

HRESULT CCoVxItem::PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  return ItemPropsRedirect(inner, m_bMixer, key, access, false, target);
}

HRESULT CCoVxItem::PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  return ItemPropsRedirect(inner, m_bMixer, key, access, true, target);
}

HRESULT CCoVxItem::PropsSetStep_I(BSTR name, BSTR value) { return IVxPropsImpl<CCoVxItem, IVxProps>::PropsSet(name, value); }
