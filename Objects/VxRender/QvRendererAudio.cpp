// The frame-level renderer's extra audio output: the playback modules it makes (WASAPI, the ASIO
// device module), the union over them, the names it publishes and the keys that reach it.
//
// The union is shared: a frame keeps the union it started with, so a union replaced meanwhile goes
// only after the frame's last call on it.
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "CoQvRenderer.h"
#include "Video/VxPropsStrings.h"
#include "VxPlayAudioQvDevice.h"
#include "VxPlayWASAPI.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxRender\\QvRendererAudio";
constexpr char16_t kNoOutput[] = u"<No Extra Audio Output>";
constexpr char16_t kAsioModule[] = u"dev_asio.dll";
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
}  // namespace

std::shared_ptr<PlayAudioUnion> CCoQvRenderer::PlayAudioGet() {
  std::lock_guard<std::mutex> lock(m_lockPlayAudio);
  // Returns a second owner, so the caller can use the union without holding the lock even if it is
  // replaced meanwhile.
  return m_upPlayAudio;
}

XMLNodePtr CCoQvRenderer::ExternalAudioNode() {
  // The node stays empty when the renderer has no property tree.
  XMLNodePtr node;
  if (!m_pXMLProps.IsEmpty()) m_pXMLProps.Peek()->NodeGetByPath(node, u"external_audio_props", true);
  return node;
}

HRESULT CCoQvRenderer::_ExternalAudioInit() {
  const std::u16string enabled = TextSetting(u"external_audio.enabled");
  const bool all = StrIsTrue(enabled.c_str());
  PlayAudioUnion::ModuleList modules;
  // The setting is either a true value, which asks for both modules, or text searched for the
  // module names; "wasapi" does not contain "asio", so it brings in the first alone. WASAPI is
  // added first and so becomes module 0, the one PlayOpen does not open. With ASIO alone, ASIO
  // takes that place.
  if (all || StrContainsNoCase(enabled, u"wasapi"))
    modules.emplace_back(std::make_unique<VxPlayWASAPI>(), u"WASAPI");
  if (all || StrContainsNoCase(enabled, u"asio"))
    if (std::unique_ptr<IPlayAudio> asio = AsioModuleCreate()) modules.emplace_back(std::move(asio), u"ASIO");
  // The present union and the published list stay as they are.
  if (modules.empty()) return S_FALSE;
  auto play = std::make_shared<PlayAudioUnion>(std::move(modules));
  std::shared_ptr<PlayAudioUnion> old;
  {
    std::lock_guard<std::mutex> lock(m_lockPlayAudio);
    // Only the pointers are swapped under the lock. The old union's destructor stops playback, and
    // PlayAudioGet would have to wait for it if it ran in here.
    old = std::exchange(m_upPlayAudio, play);
  }
  old.reset();  // destroyed here unless a frame still uses it
  // Has to follow the swap, because it reads the names through PlayAudioGet.
  _ExternalAudioListUpdate();
  return S_OK;
}

// The ASIO device module wrapped as a playback module, with the channel split asked for.
std::unique_ptr<IPlayAudio> CCoQvRenderer::AsioModuleCreate() {
  CComPtr<IQvDevice> device;
  const HRESULT hr = _Obj_Create(CLSID_QvRendererASIO, &device.p);
  if (FAILED(hr) || !device) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRenderer::_ExternalAudioInit", u"QvRendererASIO Create FAILED hr=%08X",
                static_cast<DWORD>(FAILED(hr) ? hr : E_NOINTERFACE));
    return nullptr;
  }
  auto module = std::make_unique<VxPlayAudioQvDevice>(device);
  CComBSTR split;
  XMLParse::PropsGetStr(ExternalAudioNode(), u"split_audio_channels", split);
  // Set before the module is handed to the union, whose constructor reads the device list once.
  if (split.Length() > 0) module->PlayPropsSet(CComBSTR(u"split_audio_channels"), split);
  return module;
}

HRESULT CCoQvRenderer::_Obj_Create(REFCLSID clsid, IQvDevice** out) {
  DirectObjectCreate direct;
  // The host's creator, if set, is adapted to the general signature; the interface identifier is
  // dropped because the result is handled as an IQvDevice. Otherwise `direct` stays empty.
  if (m_fnDirect)
    direct = [this](LPCWSTR name, REFCLSID id, REFIID, void** made) {
      return m_fnDirect(name, id, reinterpret_cast<IQvDevice**>(made));
    };
  return CreateObjectDirectOrSystem(kAsioModule, clsid, out, "CCoQvRenderer::_Obj_Create", direct);
}

INT CCoQvRenderer::_ExternalAudioListUpdate() {
  std::shared_ptr<PlayAudioUnion> play = PlayAudioGet();
  if (!play) return 0;
  std::vector<CComBSTR> names;
  // The "no output" entry comes first and is counted in the result: two devices give 3. Without a
  // union the result is 0.
  names.emplace_back(kNoOutput);
  const INT count = play->PlayDeviceGetCount();
  for (INT i = 0; i < count; ++i) {
    CComBSTR name;
    // A device whose name cannot be read is left out and the others are still listed.
    if (SUCCEEDED(play->PlayDeviceGetByIndex(i, &name)) && name.m_str) names.push_back(name);
  }
  std::u16string list;
  std::vector<LPCWSTR> values;
  for (const CComBSTR& name : names) {
    if (!list.empty()) list += u", ";
    list += name.m_str;
    // The pointers refer to strings owned by `names`, so they are collected only once that vector
    // is complete. The null added after the loop ends the array.
    values.push_back(name.m_str);
  }
  values.push_back(nullptr);
  XMLParse::PropsStringSet(m_pXMLProps, u"external_audio.list", list.c_str(), true, false);
  XMLNodePtr info;
  if (m_pXMLProps.Peek()->NodeGetByPath(info, u"attributes_info", true) && !info.IsEmpty())
    AttributesInfoOptionSet(info.Peek(), values.data());
  return static_cast<INT>(names.size());
}

HRESULT CCoQvRenderer::OnSetMProps(BSTR name, BSTR value) {
  if (!name) return S_OK;
  if (_wcsicmp(name, u"external_audio.reset") == 0) {
    // The key acts as a command, so it is removed rather than kept as a setting. The list is then
    // published again from the present union; no modules are made.
    XMLParse::PropsRemove(m_pXMLProps, u"external_audio.reset");
    _ExternalAudioListUpdate();
    return S_OK;
  }
  if (_wcsicmp(name, u"external_audio") != 0 || !value || !*value) return S_OK;
  std::shared_ptr<PlayAudioUnion> play = PlayAudioGet();
  if (!play) return S_OK;
  // The "no output" entry is also passed on as a name. No module publishes it, so the union ends
  // up with no active module and the one that was playing stops at the next PlayAudio or PlayStop.
  const HRESULT hr = play->PlayOpen(value, nullptr, ExternalAudioNode());
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRenderer::OnSetMProps", u"m_upPlayAudio->PlayAudio(%ws) FAILED hr=%08X",
                value, static_cast<DWORD>(hr));
    // Only a busy device is reported to the caller; other failures are logged and the property
    // call still succeeds.
    if (hr == kBusy) return hr;
  }
  return S_OK;
}

HRESULT CCoQvRenderer::ExternalAudioPropSet(LPCWSTR name, BSTR value) {
  // Stored before anything else, because the rebuild below reads the channel split back from this
  // node in AsioModuleCreate.
  XMLParse::PropsStringSet(ExternalAudioNode(), name, value ? value : u"", true, false);
  if (_wcsicmp(name, u"split_audio_channels") == 0) {
    // The split is applied when the ASIO module is made, so a change builds a new union, which
    // starts on module 0 with no name requested.
    _ExternalAudioInit();
    return S_OK;
  }
  std::shared_ptr<PlayAudioUnion> play = PlayAudioGet();
  if (!play) return E_INVALIDARG;
  play->PlayPropsSet(CComBSTR(name), value);
  return S_OK;
}

HRESULT CCoQvRenderer::ExternalAudioPropGet(LPCWSTR name, BSTR* value) {
  std::shared_ptr<PlayAudioUnion> play = PlayAudioGet();
  if (!play) return E_INVALIDARG;
  // The answer comes from the active module, not from the stored node.
  return play->PlayPropsGet(CComBSTR(name), value);
}
