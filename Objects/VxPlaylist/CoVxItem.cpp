#include "CoVxItem.h"

#include <new>

#include "Base/VxLog.h"

namespace {
constexpr char kSource[] = "CoVxItem.cpp";

void ChildrenEnsure(const XMLNodePtr& root, std::initializer_list<LPCWSTR> names) {
  for (LPCWSTR name : names) {
    XMLNodePtr child;
    root.Peek()->NodeGetByPath(child, name, true);
  }
}
}  // namespace

CCoVxItem::CCoVxItem() : m_props(XMLParse::XMLNodeNew(u"item")) {}

CCoVxItem::~CCoVxItem() {
  // A nested object handed to the container leaves it with the item.
  if (m_bContainerItem) {
    if (CComQIPtr<IVxContainerItem_I> item{m_inner.Get()}) item->ContainerItemAttach(nullptr, 0);
    m_bContainerItem = false;
  }
}

HRESULT CCoVxItem::CreateInstance(CCoVxItem** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CCoVxItem();
  return *out ? S_OK : E_OUTOFMEMORY;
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
  if (inner != static_cast<IUnknown*>(m_inner.Raw())) {
    CComQIPtr<IVxObject> object(inner);
    m_inner.Set(object);
  }
  CComQIPtr<IVxContainerItem_I> nested(inner);
  if (nested && container) {
    nested->ContainerItemAttach(container, 0);  // refused or not, the object now counts as handed over
    m_bContainerItem = true;
  } else {
    m_bContainerItem = false;
  }
  if (m_bMixer)
    MixerSettings();
  else
    OrdinarySettings();
  m_nPluginsState = 0;
  if (container != static_cast<IUnknown*>(m_container.Raw())) {
    CComQIPtr<IVxContainer_I> holder(container);
    m_container.Set(holder);
  }
  // On the frames of the container the item now belongs to, not of the one it leaves.
  UpdatePlayTime(false, false);
  return S_OK;
}

void CCoVxItem::OrdinarySettings() {
  for (LPCWSTR key : {u"transition_in::type", u"transition_in::time", u"transition_out::type", u"transition_out::time"})
    XMLParse::PropsStringSet(m_props, key, u"", true, false);
  // Each inserted at the front when missing: the last one inserted ends first.
  for (LPCWSTR key : {u"pause_in", u"pause_out", u"stop_in", u"stop_out", u"schedule_waitstart"})
    XMLParse::PropsStringSetAt(m_props, key, u"", true, true, 0);
  ChildrenEnsure(m_props, {u"file", u"device", u"object", u"audio"});
}

void CCoVxItem::MixerSettings() {
  if (CComQIPtr<IVxProps> props{m_inner.Get()}) props->PropsSet(CComBSTR(u"object::mixer_item"), CComBSTR(u"true"));
  for (LPCWSTR key : {u"video", u"audio"}) XMLParse::PropsStringSet(m_props, key, u"true", true, false);
  for (LPCWSTR key : {u"drop_frames", u"master", u"letter-box"}) XMLParse::PropsStringSet(m_props, key, u"false", true, false);
  XMLParse::PropsStringSet(m_props, u"letter-box-ar", u"", true, false);
  XMLParse::PropsStringSet(m_props, u"letter-box-bg", u"black", true, false);
  ChildrenEnsure(m_props, {u"file", u"device", u"object"});
}
