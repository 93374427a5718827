// Transitions between the items of the list: a switch starts one on the incoming item with the
// outgoing item's source, the frame path hands the frames of both sides to it while it runs, and
// the outgoing source's end of media goes to it instead of moving the list on.
#include "Base/VxLog.h"
#include "CoVxPlaylist.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxPlaylistTransition.cpp";

// The source whose end this thread is handling (its identity), until a switch or a frame takes it.
thread_local uintptr_t t_ending = 0;

uintptr_t IdentityOf(IUnknown* object) {
  CComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return reinterpret_cast<uintptr_t>(identity.p);
}

CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item;
  item.Attach(ref.Get());
  return item;
}

// The item's current media break, or the item itself.
CComPtr<CCoVxItem> ActiveOf(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item = Hold(ref);
  if (!item) return {};
  CVxItemRef active;
  item->ActiveItemOrSelfGet(active);
  return Hold(active);
}
}  // namespace

bool CCoVxPlaylist::TransitionFromSourceStart_I(const CVxItemRef& from, const CVxItemRef& to, bool natural) {
  if (!natural && !PropsBoolGet(m_pXMLProps, u"setpos_transition", 0)) return false;
  const bool background = !m_list.m_apBGItem.IsEmpty() &&
                          (from.IsEqualObject(m_list.m_apBGItem) || to.IsEqualObject(m_list.m_apBGItem));
  if (background && !PropsBoolGet(m_pXMLProps, u"background_transition", 1)) return false;
  CComPtr<CCoVxItem> outgoing = ActiveOf(from), incoming = ActiveOf(to);
  if (!outgoing || !incoming || outgoing == incoming || outgoing->IsCommand() || incoming->IsCommand()) return false;
  if (incoming->Transition_IsActive()) {
    incoming->Transition_Stop(true);
    return false;
  }
  XMLNodePtr node = incoming->Transition_NodeGet_I(outgoing, true);
  if (node.IsEmpty()) return false;
  const bool ownObject = outgoing->IsLive() || from.IsEqualObject(m_list.m_apBGItem);
  const HRESULT hr = incoming->Transition_Start_I(outgoing, ownObject, node);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::SwitchSource_I",
              u"IVxPlaylistImpl2::SwitchSource_I() - TRANSITION START hr=%08X\n", static_cast<UINT>(hr));
  if (hr != S_OK) return false;
  m_transIncoming = CVxItemRef(incoming.p);
  // Until the outgoing source sends again its last picture is mixed; a source whose end moved the
  // list on sends nothing more.
  CComPtr<IUnknown> last;
  {
    std::lock_guard lock(m_lockTransLast);
    last = m_cpTransLast;
  }
  const CComPtr<IUnknown> source = incoming->Transition_SourceGet();
  const bool ended = t_ending && t_ending == IdentityOf(source);
  t_ending = 0;
  incoming->OutgoingPictureHold(last, ended);
  return true;
}

void CCoVxPlaylist::TransitionSourceEnding_I(IUnknown* sender) { t_ending = IdentityOf(sender); }

void CCoVxPlaylist::TransitionSourceFlush_I(IUnknown* sender) {
  CComPtr<CCoVxItem> incoming = Hold(m_transIncoming);
  if (!sender || !incoming || !incoming->Transition_IsActive()) return;
  if (CCoVxItem::IsSameItem(sender, incoming->GetUnknown(), true)) incoming->TransitionIncomingFlush();
}

HRESULT CCoVxPlaylist::TransitionFrame_I(IUnknown* sender, IUnknown* frame, CComPtr<IVxFrame_I>& mixed) {
  t_ending = 0;
  {
    std::lock_guard lock(m_lockTransLast);
    m_cpTransLast = frame;
  }
  // The incoming item, also while the switch has not made it current yet.
  CComPtr<CCoVxItem> current = Hold(m_transIncoming);
  if (current && !current->Transition_IsActive()) {
    m_transIncoming.Release();  // the transition ended: the item is not kept
    return E_NOTIMPL;
  }
  if (!sender || !current) return E_NOTIMPL;
  const bool outgoing = current->Transition_IsOutgoing(sender);
  if (!outgoing && !CCoVxItem::IsSameItem(sender, current->GetUnknown(), true)) return E_NOTIMPL;
  CComPtr<IQvFrame> out;
  const HRESULT hr = current->Transition_OnMedia(sender, frame, &out, nullptr);
  if (outgoing) return FAILED(hr) ? E_NOTIMPL : S_FALSE;
  if (FAILED(hr)) return E_NOTIMPL;
  mixed = CComQIPtr<IVxFrame_I>(out.p);
  return S_OK;
}

bool CCoVxPlaylist::TransitionSourceEnd_I(IUnknown* sender) {
  CComPtr<CCoVxItem> current = Hold(m_transIncoming);
  if (!current || !current->Transition_IsOutgoing(sender)) return false;
  current->Transition_OnEnd(sender, nullptr);
  return true;
}

void CCoVxPlaylist::TransitionLeftEnded_I(IUnknown* sender) {
  const bool background = PropsBoolGet(m_pXMLProps, u"background_transition", 1) != 0;
  CComPtr<CCoVxItem> expected = Hold(SourceItemGet_I(background));
  if (!expected) return;
  CComPtr<IUnknown> last;
  {
    std::lock_guard lock(m_lockTransLast);
    last = m_cpTransLast;
  }
  expected->Transition_OnEnd(sender, last);
}
