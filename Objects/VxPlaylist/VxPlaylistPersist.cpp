// The playlist as one XML document: its file settings, formats and audio settings on the root,
// the background element, a schedule, and one element per item. The items write and read their
// own elements; the list makes the item of the right kind for each element and inserts it.
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxVidPropsNode.h"
#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxPlaylistPersist.cpp";

CComBSTR NameOf(CoXMLNode* node) {
  CComBSTR name;
  node->NameGet(name, nullptr, true);  // the element's name as written
  return name;
}

bool NameIs(const CComBSTR& name, LPCWSTR kind) { return wcscmp(name.m_str ? name.m_str : u"", kind) == 0; }

XMLNodePtr ChildGet(const XMLNodePtr& node, LPCWSTR name, bool create) {
  XMLNodePtr child;
  if (!node.IsEmpty()) node.Peek()->NodeGetByPath(child, name, create);
  return child;
}

// The inner object an element of this kind wraps: a file or playlist of this module, or a live
// object by the live module's class.
HRESULT InnerForElement(const CComBSTR& name, CComPtr<IVxObject>& inner) {
  HRESULT hr = E_INVALIDARG;
  if (NameIs(name, u"file"))
    hr = CCoVxFile::CreateInternal_I(&inner.p, 0);
  else if (NameIs(name, u"playlist"))
    hr = CCoVxPlaylist::CreateInternal_I(&inner.p);
  else if (NameIs(name, u"live"))
    hr = VxScheduler::LiveCreate(&inner.p);
  if (SUCCEEDED(hr) && !inner) hr = E_UNEXPECTED;
  return hr;
}
}  // namespace

HRESULT CCoVxPlaylist::PersistLoad_I(const XMLNodePtr& document, const XMLNodePtr& params, LONG insert) {
  if (document.IsEmpty()) return E_INVALIDARG;
  CVxItemRef oldBackground = BackgroundLoad_I(document, params);
  CoXMLNode* root = document.Peek();
  const CComBSTR rootName = NameOf(root);
  const bool single = _wcsicmp(rootName.m_str ? rootName.m_str : u"", u"file") == 0 ||
                      _wcsicmp(rootName.m_str ? rootName.m_str : u"", u"live") == 0 ||
                      _wcsicmp(rootName.m_str ? rootName.m_str : u"", u"command") == 0;
  std::map<LONG, CComPtr<IVxObject>> shared;
  LONG at = insert;
  for (int i = 0; single ? i < 1 : i < root->ChildCount(); ++i) {
    XMLNodePtr element = document;
    if (!single && (!root->ChildAt(i, element) || element.IsEmpty() || element.Peek()->IsText())) continue;
    CComPtr<CCoVxItem> item = ItemForElement_I(element, params, shared);
    if (!item) continue;
    LONG position = at;
    PlaylistAdd_I(item, &position, false);  // the list is re-timed once below
    if (at >= 0) ++at;
  }
  ListTimesUpdate_I(CVxItemRef(), 1);
  if (CCoVxItem* old = oldBackground.Peek()) {
    if (CComQIPtr<IVxObject_I> close{old->Inner()}) close->Close();
  }
  std::lock_guard lock(m_csPlayStats);
  m_playTimes.Init();  // the loaded list's play statistics start anew
  return S_OK;
}

// One list item made from an element, or none when the element makes none. Elements with the
// same non-zero "ref_id" share one inner object (only the first loads it).
CComPtr<CCoVxItem> CCoVxPlaylist::ItemForElement_I(const XMLNodePtr& element, const XMLNodePtr& params,
                                                   std::map<LONG, CComPtr<IVxObject>>& shared) {
  const CComBSTR name = NameOf(element.Peek());
  CCoVxItem* made = nullptr;
  CComPtr<CCoVxItem> item;
  if (NameIs(name, u"command")) {
    if (FAILED(CCoVxItem::CreateInstance(&made))) return {};
    item.Attach(made);
    item->SetOwner_I(nullptr, GetUnknown());
    item->UpdatePlayTime(false, false);
    if (FAILED(item->PersistLoad_I(element, params, false))) return {};
    return item;
  }
  if (!NameIs(name, u"file") && !NameIs(name, u"playlist") && !NameIs(name, u"live")) return {};
  const LONG id = PropsIntGet(element, u"ref_id", 0);
  CComPtr<IVxObject> inner = id ? shared[id] : nullptr;
  const bool reused = inner != nullptr;
  if (!inner && FAILED(InnerForElement(name, inner))) return {};
  if (id) shared[id] = inner;
  if (FAILED(CCoVxItem::CreateItem_I(inner, GetUnknown(), &made))) return {};
  item.Attach(made);
  if (FAILED(item->PersistLoad_I(element, params, reused))) return {};
  const LPCWSTR startTime[] = {u"start_time", nullptr};
  item->Props().Peek()->AttrRemove(startTime);
  return item;
}

// The background element replaces the background item when "change_bg" allows it and "add" does
// not keep it; the item that went is handed back for closing.
CVxItemRef CCoVxPlaylist::BackgroundLoad_I(const XMLNodePtr& document, const XMLNodePtr& params) {
  if (params.IsEmpty() || !PropsBoolGet(params, u"change_bg", 0) || PropsBoolGet(params, u"add", 0)) return {};
  const XMLNodePtr background = ChildGet(document, u"background", false);
  XMLNodePtr element;
  if (background.IsEmpty() || !background.Peek()->ChildAt(0, element) || element.IsEmpty()) return {};
  CComPtr<IVxObject> inner;
  if (FAILED(InnerForElement(NameOf(element.Peek()), inner))) return {};
  CCoVxItem* made = nullptr;
  if (FAILED(CCoVxItem::CreateItem_I(inner, GetUnknown(), &made))) return {};
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  if (FAILED(item->PersistLoad_I(element, params, false))) return {};
  if (CComQIPtr<IVxProps> props{inner}) props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
  item->FilePlayPause_I(false, -1.0);
  const CVxItemRef added(item.p);
  CVxItemRef old;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    eVxState state = eVxS_Closed;
    ObjectStateGet(&state);
    old = m_list.m_apBGItem;
    if (state == eVxS_Stopped) SwitchSource_I(old, added, u"PlaylistBackgroundSet", true);
    m_list.m_apBGItem = added;
  }
  return old;
}

HRESULT CCoVxPlaylist::PersistSave_I(const XMLNodePtr& document, const XMLNodePtr& params) {
  CRWSynchroLock lock(m_list.Lock(), false);
  if (CCoVxItem* background = m_list.m_apBGItem.Peek())
    background->PersistSave_I(ChildGet(document, u"background", true), params, nullptr);
  if (!m_list.Count()) return S_FALSE;
  for (const CVxItemRef& ref : m_list.Items()) {
    XMLNodePtr element;
    if (CCoVxItem* item = ref.Peek()) item->PersistSave_I(document, params, &element);
    VX_ASSERT_TEXT_AT(kSource, !element.IsEmpty(), "pItemXML");
  }
  return S_OK;
}

HRESULT CCoVxPlaylist::PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR, const XMLNodePtr& param) {
  if (config.IsEmpty()) return E_POINTER;
  m_nodes.file.Peek()->CopyTo(config.Peek(), false, eVxUT_Update);
  config.Peek()->AttrStringSet(u"path", ChannelIdGet_I().c_str(), true);
  VX_VID_PROPS video{};
  if (SUCCEEDED(FormatVideoGet(eVxFT_Override, &video, nullptr, nullptr))) {
    XMLNodePtr root = config;
    VidPropsToNode(root, &video, true);
  }
  video = VX_VID_PROPS{};
  if (SUCCEEDED(FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr))) {
    XMLNodePtr node = ChildGet(config, u"video", true);
    VidPropsToNode(node, &video, false);
  }
  if (XMLNodePtr audio = ChildGet(config, u"audio", true); !audio.IsEmpty()) TracksSave_I(audio.Peek());
  ListInOutSave_I(config);
  PersistSave_I(config, param);
  return S_OK;
}

HRESULT CCoVxPlaylist::PersistLoadDocument_I(const XMLNodePtr& given, LPCWSTR path, const XMLNodePtr& param) {
  if (given.IsEmpty()) return S_OK;
  XMLNodePtr converted;
  CoXMLNode::CreateNamed(converted, u"m-props", nullptr);
  const XMLNodePtr root = PlayoutListImport_I(given, converted);
  if (root.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);  // the list stays as it was
  {
    CComBSTR documentPath;
    const bool named = root.Peek()->AttrTextGet(u"path", documentPath);
    CSRWGuard lock(&m_lockChannel, true);
    if (path && *path) m_bsChannelID = path;
    if (named && documentPath.m_str) m_bsChannelID = documentPath.m_str;
  }
  // The whole list goes, however long it is.
  if (!PropsBoolGet(param, u"add", 0)) PlaylistRemoveByIndex(0, -1);
  CComBSTR scale;
  if (root.Peek() != m_nodes.object.Peek() && root.Peek()->AttrTextGet(u"scale_type", scale))
    m_nodes.object.Peek()->AttrStringSet(u"scale_type", scale, true);
  VX_VID_PROPS video{};
  if (XMLNodePtr node = ChildGet(root, u"video", false); !node.IsEmpty()) VidPropsFromNode(node, &video, false);
  const XMLNodePtr audio = ChildGet(root, u"audio", false);
  VX_AUD_PROPS sound{};
  sound.nChannels = AudioChannelCountRead(audio.Peek(), u"channels");
  sound.nSamplesPerSec = PropsIntGet(audio, u"rate", 0);
  sound.nBitsPerSample = PropsIntGet(audio, u"bits", 0);
  FormatVideoSet(eVxFT_Convert, &video);
  FormatAudioSet(eVxFT_Convert, &sound);
  ListInOutLoad_I(given);
  if (!audio.IsEmpty()) TracksLoad_I(audio.Peek());
  if (!param.IsEmpty()) param.Peek()->AttrBoolSet(u"change_bg", true, true);
  PersistLoad_I(root, param, -1);
  if (root.Peek() != m_nodes.file.Peek()) root.Peek()->AttributesCopyTo(m_nodes.file.Peek(), eVxUT_Update);
  if (XMLNodePtr schedule = ChildGet(root, u"schedule", false); !schedule.IsEmpty()) TaskAdd_I(schedule, param);
  if (path && *path && PropsBoolGet(m_nodes.object, u"cs.enabled", 0)) {
    m_nodes.object.Peek()->AttrStringSet(u"cs.path", path, true);
  } else {
    const LPCWSTR remove[] = {u"cs.path", nullptr};
    m_nodes.object.Peek()->AttrRemove(remove);
  }
  return S_OK;
}
