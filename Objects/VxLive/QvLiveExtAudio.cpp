// The sixteen external audio slots of the live source: each, once needed, one capture set over the
// system's audio endpoints and, when it can be made, the ASIO receiver's inputs. A frame thread
// keeps the set it took for as long as it uses it, so a slot can be remade meanwhile.
#include "Base/VxLog.h"
#include "CoQvLive.h"
#include "VxCaptureAudioDevice.h"
#include "XML/XMLProps.h"

namespace {
// Keeps a fixed array of shared capture sets behind a slim lock and routes properties to them.
// ExtAudioMake builds a set, _ExtAudioPtrInit stores it in an empty slot, and readers go through
// ExtAudioGet, whose shared_ptr copy outlives a later removal from the array. Names under
// "external_audio::" are answered from the sets, while other names go on to Props. The lock covers
// just the pointer copies and swaps; sets are built and destroyed with it free.
constexpr char kSource[] = "Objects\\VxLive\\QvLiveExtAudio";
// Capture flows of the sets' lists: with every loop-back endpoint, or the usual ones.
constexpr INT kFlowAllLoopback = 3;
constexpr INT kFlowDefault = 17;
constexpr char16_t kSlotPrefix[] = u"external_audio::";
constexpr size_t kSlotPrefixLength = 16;

// The name after "external_audio::" (case as written), or null.
LPCWSTR SlotName(BSTR name) {
  if (!name || wcsncmp(name, kSlotPrefix, kSlotPrefixLength) != 0) return nullptr;
  return name + kSlotPrefixLength;
}
}  // namespace

STDMETHODIMP CCoQvLive::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  const LPCWSTR value = _bsPropValue ? _bsPropValue : u"";
  if (LPCWSTR name = SlotName(_bsPropName)) {
    // ExtAudioMake passes the channel split on while it builds a set, so the new value is stored
    // first and the existing sets are then dropped. Slot 0 is remade at once; the others stay
    // empty until _ExtAudioPtrInit is called for them.
    if (_wcsicmp(name, u"split_audio_channels") == 0) {
      XMLParse::PropsStringSet(m_pXMLProps, u"split_audio_channels", value, true, false);
      ExtAudioDeleteAll();
      _ExtAudioPtrInit(0);
      return S_OK;
    }
    // Other names go to every slot in use. The sets' results are not looked at, so the caller gets
    // S_OK even when no slot holds a set.
    for (INT slot = 0; slot < kExtAudioSlots; ++slot)
      if (std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot)) set->CapturePropsSet(name, value, 0);
    return S_OK;
  }
  // The delay reaches the present sets and then also falls through to Props, unlike the prefixed
  // names, which return before that.
  if (_bsPropName && lstrcmpW(_bsPropName, u"external_audio.delay") == 0)
    for (INT slot = 0; slot < kExtAudioSlots; ++slot)
      if (std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot)) set->CapturePropsSet(_bsPropName, value, 0);
  return Props::PropsSet(_bsPropName, _bsPropValue);
}

STDMETHODIMP CCoQvLive::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  LPCWSTR name = SlotName(_bsPropName);
  if (!name) return Props::PropsGet(_bsPropName, _pbsPropValue);
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    CComBSTR value;
    // An empty value counts as no answer, so the first slot with text wins. An unknown name and an
    // empty value therefore look the same to the caller: an empty string and S_OK.
    if (!set || FAILED(set->CapturePropsGet(name, &value)) || value.Length() == 0) continue;
    if (!_pbsPropValue) return E_POINTER;
    *_pbsPropValue = value.Detach();
    return S_OK;
  }
  if (_pbsPropValue) *_pbsPropValue = SysAllocString(u"");
  return S_OK;
}

std::shared_ptr<AudioInserterUnion> CCoQvLive::ExtAudioGet(INT slot) {
  if (slot < 0 || slot >= kExtAudioSlots) return nullptr;
  AcquireSRWLockShared(&m_lockExtAudio);
  // The copy takes its reference under the lock; a plain pointer could be freed by
  // ExtAudioDeleteAll right after the release.
  std::shared_ptr<AudioInserterUnion> set = m_arrExtAudio[static_cast<size_t>(slot)];
  ReleaseSRWLockShared(&m_lockExtAudio);
  return set;
}

void CCoQvLive::ExtAudioDeleteAll() {
  std::array<std::shared_ptr<AudioInserterUnion>, kExtAudioSlots> old;
  AcquireSRWLockExclusive(&m_lockExtAudio);
  old.swap(m_arrExtAudio);
  ReleaseSRWLockExclusive(&m_lockExtAudio);
  // An array destroys its elements from last to first, so these explicit resets are what keeps the
  // order. The lock is already free, so a slow teardown does not hold up ExtAudioGet.
  for (std::shared_ptr<AudioInserterUnion>& set : old) set.reset();  // in slot order
}

std::shared_ptr<AudioInserterUnion> CCoQvLive::ExtAudioMake(INT slot) {
  AudioInserterUnion::ModuleList modules;
  CComPtr<VxAudioInserterWASAPI> wasapi;
  if (SUCCEEDED(VxAudioInserterWASAPI::Create(&wasapi.p)) && wasapi) modules.emplace_back(wasapi.p, u"");
  CComPtr<IQvDevice> asio;
  const HRESULT hr = _Obj_Create(CLSID_QvReceiverASIO, &asio.p);
  if (FAILED(hr) || !asio) {
    // A missing ASIO receiver is logged but not fatal: the set is then made from the system
    // endpoints alone. A call that succeeds without giving an object is logged as E_NOINTERFACE.
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_ExtAudioPtrInit", u"QvReceiverASIO Create FAILED hr=%08X",
                static_cast<DWORD>(FAILED(hr) ? hr : E_NOINTERFACE));
  } else {
    CComPtr<VxAudioInserterDevice> inserter;
    if (SUCCEEDED(VxAudioInserterDevice::Create(asio, &inserter.p)) && inserter) {
      const std::u16string split = TextSetting(u"split_audio_channels");
      if (!split.empty()) inserter->CapturePropsSet(u"split_audio_channels", split.c_str(), 0);
      modules.emplace_back(inserter.p, u"ASIO");
    }
  }
  if (modules.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_ExtAudioPtrInit",
                u"Failed to create external audio (%d): there is no devices", slot);
    return nullptr;
  }
  const INT flow = BoolSetting(u"ext_audio.show_all_loopback", false) ? kFlowAllLoopback : kFlowDefault;
  return std::make_shared<AudioInserterUnion>(modules, flow);
}

HRESULT CCoQvLive::_ExtAudioPtrInit(INT slot) {
  if (slot < 0 || slot >= kExtAudioSlots) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_ExtAudioPtrInit",
                u"Failed to create external audio (%d): invalid index", slot);
    return S_FALSE;
  }
  // S_OK means that a new set was stored. An occupied slot, a bad index and a lack of devices all
  // give S_FALSE, which still passes SUCCEEDED.
  if (ExtAudioGet(slot)) return S_FALSE;
  std::shared_ptr<AudioInserterUnion> set = ExtAudioMake(slot);
  if (!set) return S_FALSE;
  std::shared_ptr<AudioInserterUnion> old;
  AcquireSRWLockExclusive(&m_lockExtAudio);
  // The set was made without the lock, so another caller may have filled the slot meanwhile; the
  // later set wins and the earlier one leaves through `old`.
  old.swap(m_arrExtAudio[static_cast<size_t>(slot)]);
  m_arrExtAudio[static_cast<size_t>(slot)] = set;
  ReleaseSRWLockExclusive(&m_lockExtAudio);
  return S_OK;  // `old` goes here, outside the lock
}

// `routed` depends on the name alone, so an empty node with `routed` true means just that this
// slot has nothing there. Both "external_audio" and "external_audio::" give the set's top node;
// "external_audio::a" gives the node at path "a" below it.
XMLNodePtr CCoQvLive::ExtAudioNodeGet(INT slot, BSTR name, bool* routed) {
  LPCWSTR path = SlotName(name);
  *routed = path || (name && lstrcmpW(name, u"external_audio") == 0);
  std::shared_ptr<AudioInserterUnion> set = *routed ? ExtAudioGet(slot) : nullptr;
  if (!set) return XMLNodePtr();
  XMLNodePtr owner = set->InserterOwnerGet();
  if (owner.IsEmpty() || !path || !*path) return owner;
  XMLNodePtr node;
  if (!owner.Peek()->NodeGetByPath(node, path, false)) return XMLNodePtr();
  return node;
}

STDMETHODIMP CCoQvLive::PropsGetCount(BSTR _bsNodeName, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  bool routed = false;
  LONG count = 0;
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    XMLNodePtr node = ExtAudioNodeGet(slot, _bsNodeName, &routed);
    // Can be taken in the first turn only, since the slot has no influence on the routing.
    if (!routed) return Props::PropsGetCount(_bsNodeName, _pnCount);
    if (!node.IsEmpty()) count = node.Peek()->AttrCount() + node.Peek()->ChildCount();  // the last slot's
  }
  *_pnCount = count;
  return S_OK;
}

STDMETHODIMP CCoQvLive::PropsGetByIndex(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                                        LONG* _pbNode) {
  bool routed = false;
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    XMLNodePtr node = ExtAudioNodeGet(slot, _bsNodeName, &routed);
    if (!routed) return Props::PropsGetByIndex(_bsNodeName, _nIndex, _pbsPropName, _pbsPropValue, _pbNode);
    // The first slot that has the node answers, and later slots are not asked.
    if (node.IsEmpty()) continue;
    CRWSynchroLock lock(m_lockProps, true);
    if (_pbNode) *_pbNode = 0;
    return GetByIndexLocal(Own(), _bsNodeName, node, _nIndex, _pbsPropName, _pbsPropValue, _pbNode);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // no slot holds the node: nothing was filled in
}
