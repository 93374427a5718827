#include "CoVxPlaylist.h"

#include <unordered_set>
#include <vector>

#include "Audio/VxAudioProcessing.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxPlaylist.cpp";
constexpr HRESULT kHeldElsewhere = static_cast<HRESULT>(0x80070055);  // held by another container
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);     // VFW_E_NOT_RUNNING

// The converter statistics of the current item, copied as "file.<key>".
constexpr LPCWSTR kConvertStats[] = {u"qvconvert.time",    u"qvconvert.video",       u"qvconvert.audio",
                                     u"qvconvert.rc_wait", u"qvconvert.rc_sync_avg", u"qvconvert.rc_sync_last"};

// The object's IUnknown (its COM identity); null for null.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// Sets a text property through the object's IVxProps, or IQvProps for the frame factory.
HRESULT PropsTextSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  if (!object) return E_POINTER;
  if (CComQIPtr<IVxProps> props{object}) return props->PropsSet(CComBSTR(name), CComBSTR(value));
  if (CComQIPtr<IQvProps> props{object}) return props->PropsSet(CComBSTR(name), CComBSTR(value));
  return E_NOINTERFACE;
}
}  // namespace

CCoVxPlaylist::CCoVxPlaylist() : CVxWeakOwner(this, static_cast<IVxContainer_I*>(this)) {
  if (m_pXMLProps.IsEmpty()) {
    XMLNodePtr root;
    if (FAILED(CoXMLNode::CreateNamed(root, u"m-props", nullptr))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    PropsTreeSet(root);
  }
  m_pXMLProps.Peek()->NameSet(u"m-props");
  if (FAILED(VxFileNodesGet(m_pXMLProps, m_nodes))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  VxPlaylistObjectDefaultsRegister(m_nodes.object.Peek());
}

CCoVxPlaylist::~CCoVxPlaylist() {
  SchedulerClose_I();  // its thread calls into the members below
  TasksReset_I();      // run from a task's last release, that task is not waited for
  // The items and the container go before the parts they call into.
  m_cpContainer.Release();
  m_pContainerIdentity.Release();
  m_list.m_apBGItem.Set(nullptr);
  m_list.m_apNextItem.Set(nullptr);
  m_list.m_apCurItem.Set(nullptr);
  m_list.Items().clear();
}

HRESULT CCoVxPlaylist::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FinalConstruct", u"CCoVxPlaylist(%08X)::FinalConstruct()\n",
              Address(this));
  VxPlaylistDefaultsPlace(m_nodes);
  CComBSTR given;
  const std::u16string name = m_nodes.object.Peek()->AttrTextGet(u"default_name", given)
                                  ? std::u16string(given.m_str ? given.m_str : u"")
                                  : std::u16string(u"VxPlaylist");
  ObjectNameSet(CComBSTR(name.c_str()));
  {
    CSRWGuard lock(&m_lockChannel, true);
    m_bsChannelID = VxPlaylistChannelId(name);
  }
  ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  // The settings' output format is the format the list converts to.
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  if (OutputFormatGet_I(&video, &audio)) FormatVideoSet(eVxFT_Convert, &video);
  if (audio.nChannels || audio.nSamplesPerSec || audio.nBitsPerSample) FormatAudioSet(eVxFT_Convert, &audio);
  PreviewCreate_I();
  OnSetMProps(nullptr, nullptr);
  AudioSetup_I();
  // With external audio the capture devices are offered as the choices of "external_audio".
  if (PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) ExtAudio_DeviceOptionsSet(m_nodes.object);
  return CoCreateFreeThreadedMarshaler(GetUnknown(), &m_pFreeThreadedMarshaler.p);
}

ULONG CCoVxPlaylist::InternalRelease() { return ReleaseOffDeliveryThread(m_dwRef, GetUnknown()); }

void CCoVxPlaylist::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FinalRelease", u"CCoVxPlaylist(%08X)::FinalRelease()\n",
              Address(this));
  OwnerLinkClear_I();  // the items' calls find no owner from now on
  ObjectClose();
  PreviewObjectSet(nullptr);
  m_pFreeThreadedMarshaler.Release();
}

HRESULT CCoVxPlaylist::CreateInstance_I(CComObject<CCoVxPlaylist>** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CComObject<CCoVxPlaylist>::CreateInstance(out);
}

HRESULT CCoVxPlaylist::CreateInternal_I(IVxObject** _ppItem) {
  if (!VX_CHECK_TEXT_AT(kSource, _ppItem != nullptr, "_ppItem != 0")) return E_POINTER;
  *_ppItem = nullptr;
  CComObject<CCoVxPlaylist>* made = nullptr;
  const HRESULT hr = CreateInstance_I(&made);
  if (FAILED(hr)) return hr;
  made->ContainerModeSet_I(0);
  const HRESULT hrQuery = made->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(_ppItem));
  if (FAILED(hrQuery)) delete made;
  return hrQuery;
}

std::u16string CCoVxPlaylist::ChannelIdGet_I() {
  CSRWGuard lock(&m_lockChannel, false);
  return m_bsChannelID;
}

// ---- construction steps ----

// The preview object of the module outside, by class; without it the frame factory is told that
// no preview registers itself.
void CCoVxPlaylist::PreviewCreate_I() {
  CComPtr<IVxObject> preview;
  if (SUCCEEDED(preview.CoCreateInstance(CLSID_VxPreview)) && preview) {
    PropsTextSet(preview, u"register_object", u"false");
    PreviewObjectSet(preview);
    return;
  }
  PropsTextSet(QvFactory_Get(), u"register_object", u"false");
}

// The compressor defaults under "audio", then the tracks: "default_tracks" of them, with
// "channels_per_track" channels each when it is set, else "default_channels" on every track.
void CCoVxPlaylist::AudioSetup_I() {
  VxAudioProcessor::CompressorPropsRead(AudioSettingsNode_I().Peek());
  AudioTracksSetCount(PropsIntGet(m_nodes.object, u"default_tracks", 1));
  const INT perTrack = PropsIntGet(m_nodes.object, u"channels_per_track", 0);
  const INT channels = PropsIntGet(m_nodes.object, u"default_channels", 0);
  if (perTrack >= 1) {
    AudioChannelsPerTrackSet(perTrack);
    return;
  }
  if (channels < 1) return;
  for (INT i = 0; i < TracksCount(); ++i) {
    CComPtr<CCoVxTrack> track;
    track.Attach(TrackGet(i));
    if (track) TrackChannelsSet(track, channels);
  }
}

// ---- start and close ----

HRESULT CCoVxPlaylist::OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
  CComBSTR own;
  ObjectNameGet(&own.m_str);
  CComBSTR chosen(VxPlaylistStartName(name ? *name : nullptr, own.m_str).c_str());
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnObjectStart", u"CCoVxPlaylist::OnObjectInit(%ws) DONE\n",
              own.m_str ? own.m_str : u"");
  SenderNameSet(&chosen.m_str, true);
  if (name) {
    SysFreeString(*name);
    *name = chosen.Detach();
  }
  if (PropsBoolGet(m_nodes.object, u"external_access", 0)) RegisterObject(true);
  StartBackground_I();
  m_stat.Stat_Update(StatNodeGet(u"stat"));
  Packer_Init(source);
  Playlist_Init();
  PreviewStart_I();
  if (state) *state = eVxS_Stopped;
  if (PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) ExtAudio_UpdateDevices(m_nodes.object);
  return S_OK;
}

// The preview object pulls from the playlist ("preview.pull") or is pushed its frames on the
// channel "_preview_".
void CCoVxPlaylist::PreviewStart_I() {
  CComQIPtr<IVxObject_I> preview(PreviewObjectGet());
  if (!preview) return;
  preview->Init(GetUnknown());
  const bool pull = PropsBoolGet(m_pXMLProps, u"preview.pull", 0) != 0;
  PropsTextSet(preview, u"pull_mode", pull ? u"true" : u"false");
  preview->Init(GetUnknown());
  if (pull) {
    if (CComQIPtr<IVxObject> object{preview}) object->ObjectStart(GetUnknown());
    return;
  }
  if (CComQIPtr<IVxReceiver_I> receiver{preview})
    Sender_ChannelAdd_I(receiver, CComBSTR(u"_preview_"), CComBSTR(u"rate_control=0"));
}

// A close while the close runs (from one of its events) answers at once.
STDMETHODIMP CCoVxPlaylist::ObjectClose() {
  if (m_nClosing.exchange(1)) return S_OK;
  if (StateRead() != eVxS_Closed) FilePlayStop_I(0);
  RewindDrop_I();
  const HRESULT hr = IVxObjectImpl<CCoVxPlaylist>::ObjectClose();
  m_nClosing = 0;
  return hr;
}

namespace {
// The scheduler's own tasks (not the list's entries, which the list closes) close with the list
// before the scheduler lets them go: a task around a nested playlist would otherwise keep that
// playlist alive through its open items.
void SchedulerTasksClose(const std::vector<CVxItemRef>& tasks) {
  for (const CVxItemRef& task : tasks) VxItem_Close(task, u"SchedulerClose", false);
}
}  // namespace

std::deque<CVxItemRef> CCoVxPlaylist::Playlist_ItemsToClose_I(LPCWSTR reason) {
  CRWSynchroLock lock(m_list.Lock(), false);
  if (StateRead() > eVxS_Closed) StateSet_I(eVxS_Stopped);
  SwitchSource_I(m_list.m_apCurItem, CVxItemRef(), reason, 1);
  SwitchSource_I(m_list.m_apBGItem, CVxItemRef(), reason, 1);
  // Each item once: the current and next items are also list elements, and a nested list closed
  // twice closes its own items twice in turn, doubling the work with every level.
  std::deque<CVxItemRef> items;
  std::unordered_set<const CCoVxItem*> taken;
  auto take = [&](const CVxItemRef& ref) {
    if (taken.insert(ref.Peek()).second) items.push_back(ref);
  };
  for (const CVxItemRef* ref : {&m_list.m_apBGItem, &m_list.m_apNextItem, &m_list.m_apCurItem}) take(*ref);
  for (const CVxItemRef& ref : m_list.Items()) take(ref);
  return items;
}

// Only the packer closed, the items' inner objects would go on holding the list as their
// receiver, and the list would never be released once its holder let it go. The items close as
// their holder closes them (a nested list closes its own items in turn), outside the list lock;
// the packer closes last, as the switch away from the items made the list its own sender. A
// pending rewind goes first: it would open the first item again.
STDMETHODIMP CCoVxPlaylist::Close() {
  RewindDrop_I();
  TasksReset_I();
  for (const CVxItemRef& ref : Playlist_ItemsToClose_I(u"Close"))
    if (!ref.IsEmpty()) VxItem_Close(ref, u"Close", false);
  return Packer_Close();
}

HRESULT CCoVxPlaylist::OnObjectClose() {
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  const LPCWSTR shown = name.m_str ? name.m_str : u"";
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnObjectClose", u"CCoVxPlaylist::OnObjectClose(%ws) START", shown);
  SchedulerTasksClose(SchedulerTasksGet_I());
  SchedulerClose_I();
  TasksReset_I();
  if (CComQIPtr<IVxObject> preview{PreviewObjectGet()}) {
    SenderChannelRemove(CComBSTR(u"_preview_"));
    preview->ObjectClose();
  }
  Source_Flush();
  ActiveConverterClose();
  Packer_Close();
  PluginsRemove(nullptr);
  RegisterObject(false);
  Playlist_Close();
  TracksStateReset_I();
  ActiveConverterClose();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnObjectClose", u"CCoVxPlaylist::OnObjectClose(%ws) DONE\n", shown);
  return S_OK;
}

// ---- the media path's hooks ----

// ---- statistics ----

void CCoVxPlaylist::StatGet_I() {
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (stat.IsEmpty()) return;
  CComPtr<CCoVxItem> current;
  current.Attach(m_list.m_apCurItem.Get());
  CComQIPtr<IVxProps> props(current ? current->GetUnknown() : nullptr);
  for (LPCWSTR key : kConvertStats) {
    const std::u16string target = std::u16string(u"file.") + key;
    CComBSTR value;
    if (props) props->PropsGet(CComBSTR((std::u16string(u"file::stat::") + key).c_str()), &value.m_str);
    if (value.Length() > 0)
      stat.Peek()->AttrStringSet(target.c_str(), value.m_str, true);
    else
    {
      const LPCWSTR remove[] = {target.c_str(), nullptr};
      stat.Peek()->AttrRemove(remove);
    }
  }
}

// ---- the container faces ----

CComPtr<IVxContainer_I> CCoVxPlaylist::ContainerGet_I() {
  std::lock_guard<std::recursive_mutex> lock(m_csContainer);
  return m_cpContainer;
}

STDMETHODIMP CCoVxPlaylist::ContainerItemAttach(IUnknown* _pContainer, INT _nFlags) {
  CComPtr<IVxContainer_I> old;
  std::lock_guard<std::recursive_mutex> lock(m_csContainer);
  if (!_pContainer) {
    m_nContainerMode = 0;
    Source_Flush();
    return S_OK;
  }
  const CComPtr<IUnknown> identity = Identity(_pContainer);
  if (m_pContainerIdentity && m_pContainerIdentity != identity) return kHeldElsewhere;
  ContainerModeSet_I(_nFlags);
  if (m_pContainerIdentity != identity) {
    old.Attach(m_cpContainer.Detach());
    _pContainer->QueryInterface(IID_IVxContainer_I, reinterpret_cast<void**>(&m_cpContainer));
    m_pContainerIdentity = identity;
  }
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::ContainerItemChanged() {
  std::lock_guard<std::recursive_mutex> lock(m_csContainer);
  return m_cpContainer ? m_cpContainer->ContainerItemChanged(GetUnknown()) : S_OK;
}

void CCoVxPlaylist::ContainerModeSet_I(INT mode) {
  m_nContainerMode = mode < 0 ? -1 : 1;
  CoXMLNode* root = m_pXMLProps.Peek();
  root->AttrBoolSet(u"dynamic", false, true);
  root->AttrBoolSet(u"loop", false, true);
  if (mode != 0) {
    root->AttrBoolSet(u"mixer_item", true, true);
    static const LPCWSTR kMixerItem[] = {u"mixer_item", nullptr};
    for (CAutoObj<CCoVxItem>* ref : {&m_list.m_apCurItem, &m_list.m_apNextItem, &m_list.m_apBGItem}) {
      CComPtr<CCoVxItem> item;
      item.Attach(ref->Get());
      if (!item) continue;
      XMLNodePtr from = m_pXMLProps;
      XMLCopyVxProps(from, item->Inner(), kMixerItem, nullptr, false);
    }
  } else {
    m_nodes.object.Peek()->AttrBoolSet(u"external_access", false, true);
  }
  PreviewDrop_I();
  if (mode >= 0) ActiveConverterClose();
  if (mode == 0) {
    CComPtr<CCoVxItem> background;
    background.Attach(m_list.m_apBGItem.Get());
    if (background) {
      CComPtr<IVxObject> inner = background->Inner();
      Packer_SetNotValidSender(inner);
      if (CComQIPtr<IVxObject_I> close{inner}) close->Close();
      m_list.m_apBGItem.Set(nullptr);
    }
  }
}

// A contained playlist has no preview.
void CCoVxPlaylist::PreviewDrop_I() {
  CComQIPtr<IVxObject_I> preview(PreviewObjectGet());
  if (!preview) return;
  SenderChannelRemove(CComBSTR(u"_preview_"));
  preview->Close();
  PreviewObjectSet(nullptr);
}

// ---- list times and the scheduler ----

HRESULT CCoVxPlaylist::ListTimesUpdate_I(const CVxItemRef& first, INT middle) {
  CVxItemRefs add, remove;
  HRESULT hr = S_OK;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    hr = m_list.ListTimesUpdate_I(first, add, remove, middle);
  }
  ScheduleApply_I(add, remove);
  return hr;
}

// Called after the list lock: the scheduler's lock is never taken inside it.
void CCoVxPlaylist::ScheduleApply_I(const CVxItemRefs& add, const CVxItemRefs& remove) {
  for (const CVxItemRef& item : remove) RemoveFileTask_I(item.Peek() ? item.Peek()->GetUnknown() : nullptr);
  for (const CVxItemRef& item : add) AddFileTask_I(item, true);
  if (const CComPtr<IVxContainer_I> container = ContainerGet_I()) container->ContainerItemChanged(GetUnknown());
}

CVxItemRef CCoVxPlaylist::SourceItemGet_I(bool background) {
  if (background && StateRead() == eVxS_Stopped) return m_list.m_apBGItem;
  CComPtr<CCoVxItem> current;
  current.Attach(m_list.m_apCurItem.Get());
  if (!current) return {};
  CVxItemRef brk = current->Breaks_CurrentMediaGet();
  return brk.IsEmpty() ? m_list.m_apCurItem : brk;
}

double CCoVxPlaylist::TCToTime_I(const VX_TIMECODE* tc, double fallback) {
  return TCToSeconds(tc, fallback);
}
