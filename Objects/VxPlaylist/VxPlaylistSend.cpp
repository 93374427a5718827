// The last step of every frame the playlist sends: the list time, the shift of carried encoded
// packets, frame checksums, the plug-ins, the frame event, statistics, the internal receiver and
// the delivery.
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxPathText.h"
#include "Base/VxText.h"
#include "Classes/VxTransportUtils.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistSend.cpp";

}  // namespace

// Checksums run while "cs.path" names a full location; the playlist analyses nothing while it is
// stopped.
void CCoVxPlaylist::ChecksumStep_I(IUnknown* frame) {
  CComBSTR path;
  PropsGetStr(m_nodes.object, u"cs.path", path);
  if (!StrIsURL(path.m_str)) {
    m_pChecksums.reset();
    return;
  }
  if (!m_pChecksums) m_pChecksums = std::make_unique<VxCSAnalyzer>();
  m_pChecksums->FileNameSet(path.m_str);
  if (StateRead() == eVxS_Stopped) return;
  XMLNodePtr node;
  m_pXMLProps.Peek()->NodeGetByPath(node, u"cs", true);
  const bool reset = PropsBoolGet(m_nodes.object, u"cs.reset", 0) != 0;
  m_pChecksums->Check(frame, reset ? -1 : 0, node.Peek());
}

HRESULT CCoVxPlaylist::MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) {
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "_pFrame")) return E_INVALIDARG;
  CComQIPtr<IVxFrame> timed(frame);
  VX_TIME time{};
  if (timed) timed->FrameTimeGet(&time);
  const LONGLONG oldStart = time.rtStartTime;
  std::lock_guard send(m_csSend);
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  const LPCWSTR shown = name.m_str ? name.m_str : u"";
  if (OnFrameTime(sender, &time, frame) == kWrongSender) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxPlaylist::MediaSend_I", u"WARNING !!! %ws(%ws)::MediaSend_I(%ws) - WRONG SENDER (OnFrameTime)",
                u"CCoVxPlaylist", shown, TimeText(oldStart).c_str());
    return kWrongSender;
  }
  if (timed) timed->FrameTimeSet(&time);
  if (oldStart != kNoTime && time.rtStartTime != oldStart) EncodedPacketsTimeShift(frame, time.rtStartTime - oldStart);
  if (VxLogIsOpen()) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::MediaSend_I",
                u"%ws(%ws)::MediaSend_I() - SEND (AFTER EXT_AUD, BEFORE PLUGINS, CS) Len:%ws [%ws]", u"CCoVxPlaylist", shown,
                TimeText(time.rtEndTime - time.rtStartTime).c_str(), FrameToStr(frame, text));
  }
  ChecksumStep_I(frame);
  CComPtr<IVxFrame_I> passed;
  HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxPlaylist::MediaSend_I",
                u"WARNING !!! %ws(%ws)::MediaSend_I(%ws) - Plugins_OnMediaReceive() - FAILED hr = %08X", u"CCoVxPlaylist",
                shown, TimeText(oldStart).c_str(), static_cast<UINT>(hr));
    return hr;
  }
  CComPtr<IUnknown> out(passed ? static_cast<IUnknown*>(passed.p) : frame);
  CComBSTR eventName(channel && *channel ? channel : shown);
  Callback_OnFrame(eventName, out, PropsBoolGet(m_nodes.object, u"on_frame.sync", 0) != 0,
                   PropsBoolGet(m_nodes.object, u"on_frame.data", 0) != 0);
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty()) m_stat.Stat_OnFrame(out, stat, u"CCoVxPlaylist");
  const INT internal = InternalReceiverGet();
  if (internal > 0) {
    CComBSTR stream(channel);
    hr = Packer_MediaReceive(stream, sender, out);
    if (FAILED(hr)) return hr;
  }
  if (!PropsBoolGet(m_nodes.object, u"output.enabled", 1)) return S_FALSE;
  return Sender_SendMedia(GetUnknown(), out, eVxSP_Normal,
                          internal > 0 ? eVxIM_Inside : internal < 0 ? eVxIM_SourceOnly : eVxIM_Ordinary);
}
