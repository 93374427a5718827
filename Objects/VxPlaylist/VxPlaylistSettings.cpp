// The playlist's settings as they take effect: what a changed key does (preview keys to the preview
// object, scaling and mixer keys to the items, the override format, registration, the video filter,
// the paused frame repeated), the reads it answers from its items or its preview, the keys that
// address the current, next or background item or the preview by a prefix, and the default output
// format of the settings.
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxVideoFormat.h"
#include "Base/VxVidPropsNode.h"
#include "Classes/VxItemRouting.h"
#include "CoVxPlaylist.h"
#include "VxPlaylistPlay.h"
#include "VxFileRouting.h"
#include "XML/XMLProps.h"

using vxplay::Hold;

namespace {
constexpr char kSource[] = "VxPlaylistSettings.cpp";

bool Is(LPCWSTR key, LPCWSTR name) { return _wcsicmp(key, name) == 0; }
bool StartsWith(LPCWSTR key, LPCWSTR prefix) { return _wcsnicmp(key, prefix, wcslen(prefix)) == 0; }

// The target `object` with the rest of the key after its prefix.
HRESULT Redirected(IUnknown* object, bool frameLevel, LPCWSTR rest, CVxPropsTarget& target) {
  CVxPropsTarget found;
  const HRESULT hr = PropsTargetQuery(object, frameLevel, found);
  if (FAILED(hr)) return hr;
  if (!found.KeySet(rest)) return E_OUTOFMEMORY;
  target = std::move(found);
  return hr;
}
}  // namespace

// ---- keys addressed to the items and the preview ----

HRESULT CCoVxPlaylist::ItemPropsRedirect_I(BSTR key, bool frameLevel, CVxPropsTarget& target) {
  if (!key) return S_FALSE;
  if (const CComPtr<IUnknown> preview = PreviewObjectGet()) {
    if (Is(key, u"preview")) return Redirected(preview, frameLevel, u"", target);
    if (StartsWith(key, u"preview::")) return Redirected(preview, frameLevel, key + 9, target);
  }
  struct Rule {
    CVxItemRef& item;
    LPCWSTR prefix;
    LPCWSTR objectPrefix;
  } rules[] = {{m_list.m_apCurItem, u"current::", u"object::current::"},
               {m_list.m_apNextItem, u"next::", u"object::next::"},
               {m_list.m_apBGItem, u"background::", u"object::background::"}};
  for (const Rule& rule : rules) {
    const CComPtr<CCoVxItem> item = Hold(rule.item);
    if (!item) continue;
    if (StartsWith(key, rule.prefix)) return Redirected(item->GetUnknown(), frameLevel, key + wcslen(rule.prefix), target);
    if (StartsWith(key, rule.objectPrefix))
      return Redirected(item->GetUnknown(), frameLevel, key + wcslen(rule.objectPrefix), target);
  }
  return S_FALSE;
}

// ---- reads answered elsewhere ----

STDMETHODIMP CCoVxPlaylist::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  using Base = IVxPropsImpl<CCoVxPlaylist, IVxProps>;
  if (!_bsPropName) return Base::PropsGet(_bsPropName, _pbsPropValue);
  if (Is(_bsPropName, u"object::vxserver_pid") || Is(_bsPropName, u"object::vxserver_pid.loop")) {
    if (const CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem))
      return current->PropsGet(_bsPropName, _pbsPropValue);
  } else if (Is(_bsPropName, u"object::vxserver_pid.next")) {
    if (const CComPtr<CCoVxItem> next = Hold(m_list.m_apNextItem))
      return next->PropsGet(CComBSTR(u"object::vxserver_pid"), _pbsPropValue);
  } else if (VxFileIsPreviewKey(_bsPropName)) {
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()}) return preview->PropsGet(_bsPropName, _pbsPropValue);
  }
  return Base::PropsGet(_bsPropName, _pbsPropValue);
}

// ---- changed settings ----

// Hands a key to an item (copied under its lock); the item's result is not used.
HRESULT CCoVxPlaylist::ItemPropsForward_I(const CVxItemRef& ref, BSTR key, BSTR value) {
  const CComPtr<CCoVxItem> item = Hold(ref);
  if (!item) return S_OK;
  CComBSTR name(key), text(value);
  if ((key && !name.m_str) || (value && !text.m_str)) return E_OUTOFMEMORY;
  item->PropsSet(name, text);
  return S_OK;
}

void CCoVxPlaylist::ExternalAudioChanged_I() {
  if (!PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) {
    ExtAudio_CloseAll();
    return;
  }
  XMLNodePtr devices;
  if (!m_nodes.object.Peek()->NodeGetByPath(devices, u"external_audio", false) || devices.IsEmpty())
    ExtAudio_DeviceOptionsSet(m_nodes.object);
  if (StateRead() != eVxS_Closed) ExtAudio_UpdateDevices(m_nodes.object);
}

// The one row of the four exclusive object rows that matches; S_FALSE when none does.
HRESULT CCoVxPlaylist::ObjectRowApply_I(BSTR key, BSTR value) {
  if (Is(key, u"object::scale_type")) {
    VX_VID_PROPS video{};
    FormatVideoGet(eVxFT_Override, &video, nullptr, nullptr);
    XMLNodePtr object = m_nodes.object;
    VidPropsFromNode(object, &video, false);
    FormatVideoSet(eVxFT_Override, &video);
    return S_OK;
  }
  if (Is(key, u"object::scaling_quality") || Is(key, u"object::scaling_deinterlace_first"))
    return ItemPropsForward_I(m_list.m_apCurItem, key, value);
  if (Is(key, u"object::external_access")) {
    RegisterObject(PropsBoolGet(m_nodes.object, u"external_access", 0) != 0);
    return S_OK;
  }
  if (Is(key, u"object::mixer_item")) {
    const HRESULT hr = ItemPropsForward_I(m_list.m_apCurItem, key, value);
    return FAILED(hr) ? hr : ItemPropsForward_I(m_list.m_apNextItem, key, value);
  }
  return S_FALSE;
}

HRESULT CCoVxPlaylist::OnSetMProps(BSTR key, BSTR value) {
  if (!key) {
    if (const CComPtr<IUnknown> preview = PreviewObjectGet()) {
      XMLNodePtr root = m_pXMLProps;  // the copy takes the reference it is given
      XMLCopyVxProps(root, preview, kVxFilePreviewKeys, nullptr, false);
    }
    ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
    return S_OK;
  }
  if (StartsWith(key, u"object::external_audio")) ExternalAudioChanged_I();
  if (Is(key, u"active_frc")) ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  if (Is(key, u"internal_receiver")) InternalReceiverSet(PropsIntGet(m_pXMLProps, u"internal_receiver", 0));
  if (VxFileIsPreviewKey(key))
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()}) return preview->PropsSet(key, value);
  const HRESULT row = ObjectRowApply_I(key, value);
  if (row == E_OUTOFMEMORY) return row;
  if (wcscmp(key, u"object::vfilter") == 0 && (!value || !*value)) {
    m_pVFilter.Release();
    const LPCWSTR remove[] = {u"vfilter", nullptr};
    m_nodes.object.Peek()->AttrRemove(remove);
  }
  if ((wcscmp(key, u"object::crop") == 0 || wcscmp(key, u"object::mirror") == 0 || wcscmp(key, u"object::rotate") == 0) &&
      StateRead() == eVxS_Paused)
    Proxy_SetState(0, VX_PAUSE_REPEAT_FRAME);
  return S_OK;
}

// ---- the default output format ----

bool CCoVxPlaylist::OutputFormatGet_I(VX_VID_PROPS* video, VX_AUD_PROPS* audio) {
  bool named = false;
  if (video) {
    CComBSTR name;
    PropsGetStr(m_nodes.object, u"output.video_format", name);
    const eVxVideoFormat format = VideoFormatFromName(name.m_str ? name.m_str : u"eVxVF_Custom");
    if (format != eVxVF_Custom) {
      VidPropsInit(video, format, 0, 0, true);
      if (audio) {
        if (!audio->nChannels) audio->nChannels = 2;
        if (!audio->nSamplesPerSec) audio->nSamplesPerSec = 48000;
        if (!audio->nBitsPerSample) audio->nBitsPerSample = 16;
      }
      named = true;
    }
  }
  if (audio) {
    const INT rate = PropsIntGet(m_nodes.object, u"output.audio-rate", 0);
    if (rate > 0) audio->nSamplesPerSec = rate;
  }
  VX_TRACE_AT(kSource, eVxLL_Debug, "CCoVxPlaylist::OutputFormatGet_I", u"CCoVxPlaylist::OutputFormatGet_I() = %d\n",
              named ? 1 : 0);
  return named;
}
