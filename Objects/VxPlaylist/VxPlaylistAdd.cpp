// Items made from what a caller passes (an object, a path, a parameter text) and their insertion
// into the list: the current or next item it becomes, the list's times, the scheduler and the
// "playlist_add" event.
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "Classes/VxPersist.h"
#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {
constexpr char kSource[] = "VxPlaylistAdd.cpp";
using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The inner object of an item, or the object itself, as IVxObject.
CComPtr<IVxObject> ExternalResolve(IUnknown* external) {
  CComPtr<IUnknown> object(external);
  if (CComQIPtr<IVxItem> item{external}) {
    CComPtr<IUnknown> inner;
    item->ItemInnerGet(&inner.p);
    object = inner;
  }
  CComQIPtr<IVxObject> resolved(object);
  return CComPtr<IVxObject>(resolved.p);
}

// The description of `object` as an element, or an empty pointer.
XMLNodePtr DescriptionOf(IUnknown* object) {
  CComQIPtr<IVxPersist> persist(object);
  CComBSTR xml;
  if (!persist || FAILED(persist->PersistSaveToString(nullptr, &xml.m_str, nullptr)) || !xml.Length()) return {};
  XMLNodePtr root;
  if (FAILED(CoXMLNode::CreateNamed(root, u"load", nullptr))) return {};
  XMLParse::XMLHeld<CoXMLNode> node(root);
  if (FAILED(static_cast<XMLNodeBase*>(node.get())->ParseElement(xml.m_str, nullptr, false))) return {};
  return root;
}

bool RootIs(const XMLNodePtr& node, LPCWSTR name) {
  return !node.IsEmpty() && node.Peek()->NameRef(true) && wcscmp(node.Peek()->NameRef(true), name) == 0;
}
}  // namespace

// A path that is playlist text itself, or a playlist document by its extension.
bool CCoVxItem::IsPlaylistPath_I(LPCWSTR path) {
  if (!path || !*path) return false;
  const std::u16string text(path);
  if (text.find(u'<') != std::u16string::npos && text.find(u'>') != std::u16string::npos) return true;
  const size_t dot = text.find_last_of(u'.');
  if (dot == std::u16string::npos || text.find_first_of(u"/\\:", dot) != std::u16string::npos) return false;
  const std::u16string ext = text.substr(dot);
  const bool listExt = _wcsicmp(ext.c_str(), u".tsl") == 0 || _wcsicmp(ext.c_str(), u".m-list") == 0 ||
                       _wcsicmp(ext.c_str(), u".xml") == 0;
  return listExt && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

HRESULT CCoVxPlaylist::CreateVxItem(IUnknown* external, BSTR path, BSTR param, bool background, CCoVxItem** out) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::CreateVxItem", u"IVxPlaylistImpl2::CreateVxItem(%ws,%ws)\n",
              MaskUrl(path ? path : u"").c_str(), MaskUrlsInLine(param ? param : u"").c_str());
  CComPtr<IVxObject> inner = ExternalResolve(external);
  const XMLNodePtr params = VxPersistParamNode(param);
  XMLNodePtr load;
  if (inner && PropsBoolGet(params, u"copy", 0)) {
    load = DescriptionOf(external);
    if (load.IsEmpty()) load = DescriptionOf(inner);
    if (!load.IsEmpty()) inner.Release();
  }
  const bool wrapsExternal = inner != nullptr;
  HRESULT hr = S_OK;
  if (wrapsExternal) {
    _UpdateItemFormat(inner);
    hr = inner->ObjectStart(nullptr);
  } else if (RootIs(load, u"command")) {
    // A command item has no inner object.
  } else if (PropsBoolGet(params, u"live", 0) || RootIs(load, u"live")) {
    hr = VxScheduler::LiveCreate(&inner.p);
    if (FAILED(hr))
      VX_TRACE_AT(kSource, eVxLL_Error, "IVxPlaylistImpl2::CreateVxItem",
                  u"cpVxObject.CoCreateInstance( __uuidof(VxLive) ) = %08X\n", static_cast<UINT>(hr));
    else if (load.IsEmpty())
      inner->ObjectNameSet(path);
  } else if (PropsBoolGet(params, u"playlist", 0) || RootIs(load, u"playlist") || (load.IsEmpty() && CCoVxItem::IsPlaylistPath_I(path))) {
    hr = NestedMake_I(load.IsEmpty() ? path : nullptr, background, inner);
  } else {
    hr = FileMake_I(load.IsEmpty() ? path : nullptr, param, background, inner);
  }
  if (FAILED(hr)) return hr;
  CCoVxItem* made = nullptr;
  hr = CCoVxItem::CreateItem_I(inner, background ? nullptr : GetUnknown(), &made);
  if (FAILED(hr)) return hr;
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  if (!load.IsEmpty()) {
    item->PersistLoad_I(load, params, false);
    const LPCWSTR startTime[] = {u"start_time", nullptr};
    item->Props().Peek()->AttrRemove(startTime);
  }
  if (background) item->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
  if (wrapsExternal)
    item->Props().Peek()->AttrBoolSet(u"external_object", PropsBoolGet(params, u"external_object", 0) != 0, true);
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr, "_ppItem != 0")) return E_POINTER;
  *out = item.Detach();
  return S_OK;
}

// A file object on the path, opened at once for a background item or when "file.check_at_add".
HRESULT CCoVxPlaylist::FileMake_I(LPCWSTR path, LPCWSTR param, bool background, CComPtr<IVxObject>& inner) {
  CComPtr<IVxObject> file;
  HRESULT hr = CCoVxFile::CreateInternal_I(&file.p, 0);
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxFile> asFile(file);
  if (!VX_CHECK_TEXT_AT(kSource, asFile != nullptr, "qpVxFile")) return E_NOINTERFACE;
  if (path) {
    std::u16string text = param ? param : u"";
    if (background) text += u" background=true";
    hr = asFile->FileNameSet(CComBSTR(path), CComBSTR(text.c_str()));
    if (FAILED(hr)) return hr;
  }
  if (background || PropsBoolGet(m_nodes.object, u"file.check_at_add", 1)) {
    _UpdateItemFormat(file);
    hr = background ? asFile->FilePlayStart() : file->ObjectStart(nullptr);
    if (FAILED(hr)) return hr;
  }
  inner = file;
  return S_OK;
}

// A nested playlist made inside the module with the items of the playlist text or document on
// the path; opened at once for a background item, while items are kept open, or with
// "file.check_at_add". 0x800703EE when the path gives it no item.
HRESULT CCoVxPlaylist::NestedMake_I(LPCWSTR path, bool background, CComPtr<IVxObject>& inner) {
  CComPtr<IVxObject> nested;
  HRESULT hr = CreateInternal_I(&nested.p);
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxPlaylist> list(nested);
  if (!VX_CHECK_TEXT_AT(kSource, list != nullptr, "qpVxPlaylist")) return E_NOINTERFACE;
  if (path && *path) {
    hr = list->PlaylistAdd(nullptr, CComBSTR(path), nullptr, nullptr, nullptr);
    LONG count = 0;
    if (SUCCEEDED(hr)) hr = list->PlaylistGetCount(&count, nullptr);
    if (SUCCEEDED(hr) && count == 0) hr = static_cast<HRESULT>(0x800703EE);  // ERROR_FILE_INVALID
    if (FAILED(hr)) return hr;
  }
  CComQIPtr<IVxFile> file(nested);
  if (!VX_CHECK_TEXT_AT(kSource, file != nullptr, "qpVxFile")) return E_NOINTERFACE;
  if (background || KeepItemsOpen_I() || PropsBoolGet(m_nodes.object, u"file.check_at_add", 1)) {
    _UpdateItemFormat(nested);
    hr = background ? file->FilePlayStart() : nested->ObjectStart(nullptr);
    if (FAILED(hr)) return hr;
  }
  inner = nested;
  return S_OK;
}

// A playlist held as an item of another playlist starts once it has something to play: when it
// neither pauses nor runs and has no background item. A detached playlist (mode 0) keeps its
// holder's reference but is no longer held.
void CCoVxPlaylist::NestedStart_I() {
  if (m_nContainerMode.load() == 0 || !ContainerGet_I()) return;
  eVxState state = eVxS_Closed;
  ObjectStateGet(&state);
  if (state >= eVxS_Paused) return;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (!m_list.m_apBGItem.IsEmpty()) return;
  }
  FilePlayStart();
}

HRESULT CCoVxPlaylist::PlaylistAdd_I(CCoVxItem* item, LONG* index, bool retime) {
  if (!item) return E_POINTER;
  const LONG asked = index ? *index : -1;
  eVxState state = eVxS_Closed;
  item->FileStateGet(&state, nullptr);
  CComBSTR path;
  item->FileNameGet(&path.m_str);
  const std::u16string name = MaskUrl(path.m_str ? path.m_str : u"");
  const CVxItemRef added(item);
  // Without "file.check_at_add" an item is not opened on its way in: one that becomes current is
  // opened when the list starts, so that a long list of missing media does not try each on add.
  const bool openOnAdd = PropsBoolGet(m_nodes.object, u"file.check_at_add", 1) != 0;
  CVxItemRef openAsCurrent, prepare, oldNext, opened;
  CVxItemRefs schedule, unschedule;
  LONG at = 0;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    at = m_list.IterAt_I(asked);
    const bool middle = static_cast<size_t>(at) < m_list.Count();
    m_list.Items().insert(m_list.Items().begin() + at, added);
    if (!item->IsCommand()) {
      if (!m_list.m_apCurItem.IsEmpty()) {
        if (m_list.NextItemGet_I(m_list.m_apCurItem, true, RateGet_I()).IsEqualObject(added)) {
          VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistAdd_I",
                      u"IVxPlaylistImpl2::PlaylistAdd_I(%08X File:%ws State:%ws) SET NEXT:%08X\n", Address(item),
                      name.c_str(), StateName(state), Address(item));
          oldNext = m_list.m_apNextItem;
          m_list.m_apNextItem = added;
          if (state == eVxS_Closed) prepare = added;
        }
      } else {
        if (state != eVxS_Closed || !openOnAdd)
          m_list.m_apCurItem = added;
        else
          openAsCurrent = added;
        VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistAdd_I",
                    u"IVxPlaylistImpl2::PlaylistAdd_I(%08X File:%ws State:%ws) UPDATE CURRENT\n", Address(item),
                    name.c_str(), StateName(state));
      }
    }
    if (index) *index = at;
    if (retime)
      m_list.ListTimesUpdate_I(added, schedule, unschedule, middle ? 1 : 0);
    else
      CVxPlaylistList::StartScheduleOf_I(added, schedule, unschedule);
  }
  ScheduleApply_I(schedule, unschedule);
  if (!openAsCurrent.IsEmpty()) {
    opened = InitItem_I(openAsCurrent, true, 0);
    CComPtr<CCoVxItem> held;
    held.Attach(openAsCurrent.Get());
    const bool live = held && held->IsLive();
    if (!opened.IsEmpty() || live) {
      CRWSynchroLock lock(m_list.Lock(), true);
      if (m_list.m_apCurItem.IsEmpty()) m_list.m_apCurItem = opened.IsEmpty() ? openAsCurrent : opened;
    }
  }
  if (KeepItemsOpen_I()) InitNext(added);
  if (!prepare.IsEmpty()) InitNext(prepare);
  for (const CVxItemRef* unused : {&added, static_cast<const CVxItemRef*>(&opened), static_cast<const CVxItemRef*>(&oldNext)})
    CloseUnused(*unused, u"PlaylistAdd_I", false);
  NestedStart_I();
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty())
    stat.Peek()->AttrIntSet(u"playlist.items", static_cast<INT>(m_list.Count()), true);
  WCHAR text[16];
  swprintf_s(text, 16, u"%d", static_cast<INT>(asked));
  CComQIPtr<IVxFile> file(item->GetUnknown());
  Events_OnEvent(m_bsObjectChannel.c_str(), u"playlist_add", text, file,
                 PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
  return S_OK;
}
