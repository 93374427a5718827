// The item's own interface: its kind, start time, length, the command of a command item and its
// place in the owner's list; its PropsSet; the change notice that keeps the owner's time line
// current; and the item as holder of a nested playlist (IVxContainer_I).
#include "Base/VxClock.h"
#include "Base/VxDateTime.h"
#include "Base/VxLog.h"
#include "Classes/VxObjectCommands.h"
#include "CoVxItem.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxItemCommand.cpp";
// Returned by the calls that are only for command items when the item is not one.
// ItemCommandExecute also returns it for a command item whose command text is empty.
constexpr HRESULT kHasInnerObject = static_cast<HRESULT>(0x80070075);
constexpr HRESULT kNotForThisItem = static_cast<HRESULT>(0x8007000C);
constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);

// The two property names whose change alters an item's length, compared without regard to case. A
// null name matches neither.
bool IsLengthKey(LPCWSTR name) {
  return name && (_wcsicmp(name, u"duration") == 0 || _wcsicmp(name, u"file::duration") == 0);
}

// Gives null both for a null pointer and for an object that does not implement IVxObject, so
// callers test the result alone. The returned pointer holds its own reference.
CComPtr<IVxObject> AsObject(IUnknown* object) {
  CComPtr<IVxObject> result;
  if (object) object->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(&result));
  return result;
}
}  // namespace

STDMETHODIMP CCoVxItem::ItemTypeGet(eVxItemType* _peType) {
  if (!_peType) return E_POINTER;
  // The tests run in this order and the first match wins. File is the fallback: an item that is
  // neither command, live nor playlist is reported as a file.
  if (IsCommand())
    *_peType = eVxPIT_Command;
  else if (IsLive())
    *_peType = eVxPIT_Live;
  else if (IsPlaylist())
    *_peType = eVxPIT_Playlist;
  else
    *_peType = eVxPIT_File;
  return S_OK;
}

STDMETHODIMP CCoVxItem::ItemStartTimeSet(VX_DATETIME* _pStart, eVxStartType _eStartType) {
  // The mode is stored in every case, but the time changes only when one is given and the mode is
  // eVxST_Specified. With another mode the earlier m_rtStartTime stays, and ItemTimesGet goes on
  // reporting it.
  m_eStartMode = _eStartType;
  if (_pStart && _eStartType == eVxST_Specified) m_rtStartTime = SysTimeToRefTime(_pStart);
  const CComPtr<IVxContainer_I> owner = m_qpOwner.Get();
  return owner ? owner->ContainerItemChanged(GetUnknown()) : S_OK;
}

STDMETHODIMP CCoVxItem::ItemTimesGet(VX_DATETIME* _pStart, VX_DATETIME* _pStop, eVxStartType* _peStartType) {
  if (_peStartType) *_peStartType = m_eStartMode;
  if (_pStart) *_pStart = VxDateTimeFromFileTime(m_rtStartTime);
  // The stop time is derived, not stored: start plus the length between the in and out points. A
  // start of 10:00:00 with 30 seconds between them gives 10:00:30.
  if (_pStop) *_pStop = VxDateTimeFromFileTime(VxTimeAdd(m_rtStartTime, InOutDurationGet_I()));
  return S_OK;
}

STDMETHODIMP CCoVxItem::ItemCommandSet(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget) {
  {
    // This scope ends before ItemChanged_I, so the owner is told without m_lockCommand being held
    // by this call.
    std::lock_guard lock(m_lockCommand);
    if (!IsCommand()) return kHasInnerObject;
    m_bsCommand = _bsCommand;
    if (_pTarget != m_qpCommandTarget.Raw()) m_qpCommandTarget.Set(_pTarget);
    CoXMLNode* root = Props().Peek();
    if (CommandParamIsKeyed(_bsParam)) {
      // The parameters live in the tree, in place of every attribute it had.
      m_bsCommandParam.Empty();
      static_cast<IVxNode*>(root)->AttributesMultipleSet(_bsParam, eVxUT_ClearDest);
    } else {
      m_bsCommandParam = _bsParam;
      // This also removes a "target" attribute, so CommandExecutorGet falls back to
      // m_bTargetDefault until the property is set again.
      static_cast<IVxNode*>(root)->AttributesRemoveAll();
    }
    UpdatePlayTime(false, false);
  }
  ItemChanged_I();
  return S_OK;
}

// A command's parameters live in one of two places: as plain text in m_bsCommandParam or as
// attributes of the tree. The test is on the pointer, not on the length, so plain text that is
// empty but not null still wins over the tree. Both callers hold m_lockCommand, which keeps the
// text and the tree consistent during the read.
CComBSTR CCoVxItem::CommandParamGet() {
  if (m_bsCommandParam.m_str) return m_bsCommandParam;
  CComBSTR line;
  static_cast<IVxNode*>(Props().Peek())->AttributesSave(&line);
  return line;
}

STDMETHODIMP CCoVxItem::ItemCommandGet(BSTR* _pbsCommand, BSTR* _pbsParam, IUnknown** _ppTarget) {
  std::lock_guard lock(m_lockCommand);
  if (!IsCommand()) return kHasInnerObject;
  if (_pbsCommand) *_pbsCommand = m_bsCommand.Copy();
  // Detach passes the reference to the caller, who has to release it.
  if (_ppTarget) *_ppTarget = m_qpCommandTarget.Get().Detach();
  if (_pbsParam) *_pbsParam = CommandParamGet().Detach();
  return S_OK;
}

STDMETHODIMP CCoVxItem::ItemInnerGet(IUnknown** _ppInner) {
  if (!_ppInner) return E_POINTER;
  *_ppInner = nullptr;
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner) return E_NOINTERFACE;
  return inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(_ppInner));
}

// Chooses who runs the command and what object it is given. With "target" false, a stored target T
// runs it and is handed the source S. With "target" true, S runs it and is handed T. The owner
// stands in as executor when S cannot run commands. A null result means that nobody can.
CComPtr<IVxObject> CCoVxItem::CommandExecutorGet(IUnknown* source, CComPtr<IUnknown>& handed) {
  const bool towardsSource = XMLParse::PropsBoolGet(Props(), u"target", m_bTargetDefault ? 1 : 0) != 0;
  const CComPtr<IUnknown> target = m_qpCommandTarget.Get();
  handed.Release();
  if (!towardsSource) {
    // The stored target runs the command on the source; without one, the source or the owner
    // runs it alone.
    if (CComPtr<IVxObject> executor = AsObject(target)) {
      handed = source;
      return executor;
    }
  } else {
    handed = target;
  }
  // Both directions end here. When "target" is false and the stored target cannot run commands,
  // handed is still null, so the source or owner gets the command without an object.
  if (CComPtr<IVxObject> executor = AsObject(source)) return executor;
  const CComPtr<IVxContainer_I> owner = m_qpOwner.Get();
  return AsObject(owner);
}

STDMETHODIMP CCoVxItem::ItemCommandExecute(IUnknown* _pSourceObject) {
  if (!IsCommand()) return kHasInnerObject;
  // Held while the command runs: a command that comes back here on this thread passes.
  std::lock_guard lock(m_lockCommand);
  if (!m_bsCommand.Length()) return kHasInnerObject;
  const CComBSTR param = CommandParamGet();
  CComPtr<IUnknown> handed;
  const CComPtr<IVxObject> executor = CommandExecutorGet(_pSourceObject, handed);
  if (!executor) return E_NOINTERFACE;
  // The last argument is null because the command's return text is not collected; only its HRESULT
  // reaches the caller.
  return executor->ObjectCommandExecute(m_bsCommand, param, handed, nullptr);
}

STDMETHODIMP CCoVxItem::ItemPosGet(DOUBLE* _pdblPos, LONG* _pnIndex) {
  // Both sides are cast before the division, so a position of half a second gives 0.5 and not 0.
  if (_pdblPos) *_pdblPos = static_cast<double>(m_rtPlaylistPos) / static_cast<double>(VX_TIME_SECOND);
  if (_pnIndex) *_pnIndex = m_nIndex;
  return S_OK;
}

STDMETHODIMP CCoVxItem::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  if (!IsCommand()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxItem::PropsSet", u"IVxItemImpl::PropsSet( %ws, %ws) - ITEM\n",
                _bsPropName ? _bsPropName : u"", _bsPropValue ? _bsPropValue : u"");
    const HRESULT hr = PropsSetStep_I(_bsPropName, _bsPropValue);
    if (FAILED(hr)) return hr;
    // For items that are not commands, only a length key leads to new times and a notice to the
    // owner; other properties are just stored.
    if (IsLengthKey(_bsPropName)) {
      UpdatePlayTime(false, false);
      ItemChanged_I();
    }
    return S_OK;
  }
  std::lock_guard lock(m_lockCommand);
  const HRESULT hr = PropsSetStep_I(_bsPropName, _bsPropValue);
  // Leaving here keeps the plain parameter text, so a property that was refused does not cost the
  // command its old parameters.
  if (FAILED(hr)) return hr;
  m_bsCommandParam.Empty();  // the parameters now live in the tree
  UpdatePlayTime(false, false);
  return S_OK;
}

HRESULT CCoVxItem::ItemChanged_I() {
  // Null stands for a change of the item itself; ContainerItemChanged passes the child that
  // changed.
  BreaksImpl::Breaks_Update(nullptr);
  // A nested playlist recomputes its list and tells its holder, the item's owner.
  if (const CComPtr<IVxContainer_I> nested = InnerAs<IVxContainer_I>()) return nested->ContainerItemChanged(GetUnknown());
  if (const CComPtr<IVxContainer_I> owner = m_qpOwner.Get()) return owner->ContainerItemChanged(GetUnknown());
  return E_NOINTERFACE;
}

// The item's own play time is brought up to date before the owner is told, so an owner that reads
// it during the call sees the new length. The notice climbs from owner to owner and ends with S_OK
// at an item that has none.
STDMETHODIMP CCoVxItem::ContainerItemChanged(IUnknown* _pChild) {
  BreaksImpl::Breaks_Update(_pChild);
  UpdatePlayTime(false, false);
  const CComPtr<IVxContainer_I> owner = m_qpOwner.Get();
  return owner ? owner->ContainerItemChanged(GetUnknown()) : S_OK;
}

STDMETHODIMP CCoVxItem::ContainerFilePosSet(IUnknown*, DOUBLE, DOUBLE) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::ContainerFileRateSet(IUnknown*, DOUBLE) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::ContainerFilePlayStart(IUnknown*) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::ContainerFilePlayPause(IUnknown*, DOUBLE) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::ContainerFilePlayStop(IUnknown*, DOUBLE) { return kNotForThisItem; }
// This is the code FileStateGet takes as "the owner leaves it to the item", so a child held by
// this item reports its own state. E_NOTIMPL plays the same part for ObjectFrameGet in the next
// method.
STDMETHODIMP CCoVxItem::ContainerFileStateGet(IUnknown*, eVxState*, DOUBLE*) { return kNotHandled; }
STDMETHODIMP CCoVxItem::ContainerFrameGet(IUnknown*, IVxFrame**, BSTR) { return E_NOTIMPL; }

// The rate is looked up through the chain of owners. Without an owner it is 0, which
// BreaksRateGet_I takes as "no rate" and replaces with the inner object's rate.
STDMETHODIMP_(DOUBLE) CCoVxItem::ContainerRateGet() {
  const CComPtr<IVxContainer_I> owner = m_qpOwner.Get();
  return owner ? owner->ContainerRateGet() : 0.0;
}
