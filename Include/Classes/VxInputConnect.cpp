/*
 * Moves an input channel from its current sender to a new one, with or without a transition, and
 * keeps the channel's property node in step. A connect parses the parameters, ends the stream of
 * an older transition, lets the channel disconnect, records the new sender and only then asks it
 * to add the channel; a refusal undoes the recording. The channel's lock guards its fields in
 * short stretches, and this code releases it before calling the receiver or a sender.
 */
#include "Classes/VxInputConnect.h"

#include <string>

#include "Base/VxLog.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxTransportBase";

// Low 32 bits, for trace lines only: 0x1A2B3C4D5E is shown as 2B3C4D5E.
DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

CComBSTR SenderName(IVxSender_I* sender) {
  CComBSTR name;
  if (sender) sender->SenderNameGet(&name);
  return name;
}
}  // namespace

XMLNodePtr InputChannelProps(CInputChannel* channel) {
  XMLNodePtr props;
  if (!channel) return props;
  // Lookup and creation share one lock, so two callers at once cannot each create a node.
  CAutoCS lock(&channel->m_cs);
  CComPtr<IUnknown> held;
  held.Attach(channel->m_pLocked.Get());
  if (CoXMLNode* node = CoXMLNode::FromUnknown(held)) {
    props.Set(node);
    return props;
  }
  props = XMLParse::XMLNodeNew(u"ch-props");
  XMLParse::XMLHeld<CoXMLNode> node(props);
  if (node) {
    CComPtr<IUnknown> unknown;
    node->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    channel->m_pLocked.Set(unknown);
  }
  return props;
}

HRESULT InputChannelConnect(CInputChannel* channel, IVxSender_I* sender, IUnknown* receiver, BSTR params,
                            INT* result, const char* receiverClass) {
  if (result) *result = -1;
  _ASSERT_IMPL::__AssertEx(sender != nullptr, kSource, __LINE__, "_pSender");
  if (!channel || !sender) return E_INVALIDARG;
  const std::string function =
      std::string("IVxReceiverImpl<class ") + (receiverClass ? receiverClass : "") +
      ",struct IVxReceiver>::CInputChannel::Connect";
  const CComBSTR senderName = SenderName(sender);
  VX_TRACE_AT(kSource, eVxLL_Trace, function.c_str(), u"CInputChannel(%ws)::Connect() - Connect To:%ws:%08X, Props:%ws\n",
              channel->m_cbsChannelName.m_str, senderName.m_str, PtrLow(sender), params);

  // The parameters as attributes of a temporary node.
  XMLNodePtr temp = XMLParse::XMLNodeNew(u"temp");
  XMLParse::XMLHeld<CoXMLNode> tempNode(temp);
  if (tempNode && params && *params) static_cast<IVxAttributes*>(tempNode.get())->AttributesMultipleSet(params, eVxUT_Update);
  const double transition = PropsDoubleGet(temp, u"transition_time", 0.0);
  const bool withTransition = transition > 0.0;

  CComPtr<IVxSender_I> transFrom;
  {
    // The copy holds its own reference, so the sender stays alive for the calls made after the
    // lock is released.
    CAutoCS lock(&channel->m_cs);
    transFrom = channel->m_qpSenderTransFrom;
  }
  // Compared with the sender transitioned from, not with the current `m_qpSender`.
  const bool same = ComSameObject(transFrom, sender);

  // Leaving the stream of the sender transitioned from: the receiving object's input ends.
  CComQIPtr<IVxReceiver_I> receiving(receiver);
  // Going from B back to A while A is still being transitioned from, again with a transition, is
  // the one case where A's stream is not ended.
  if (transFrom && (!same || !withTransition) && receiving)
    receiving->MediaEnd(channel->m_cbsChannelName, transFrom, 0);
  transFrom.Release();

  channel->Disconnect(!same, withTransition, u"CInputChannel::Connect");

  XMLNodePtr props = InputChannelProps(channel);
  {
    CAutoCS lock(&channel->m_cs);
    CComBSTR fromName;
    // A sender that is still here after Disconnect becomes the one transitioned from. With A
    // connected and B arriving with a transition_time of 0.5, A moves to `m_qpSenderTransFrom` and
    // B takes its place; without a sender here, both fields must be empty.
    if (channel->m_qpSender) {
      channel->m_qpSenderTransFrom.Attach(channel->m_qpSender.Detach());
      fromName = channel->m_cbsSenderNameDbg;
    } else {
      _ASSERT_IMPL::__AssertEx(!channel->m_cbsSenderNameDbg.Length(), kSource, __LINE__, "!m_cbsSenderNameDbg");
      _ASSERT_IMPL::__AssertEx(!channel->m_qpSenderTransFrom, kSource, __LINE__, "!m_qpSenderTransFrom");
    }
    channel->m_qpSender = sender;
    channel->m_cbsSenderNameDbg = senderName;

    XMLParse::XMLHeld<CoXMLNode> propsNode(props);
    // Attributes that `params` does not name keep their earlier values, so the transition text
    // below, built from this node, can carry a type or param given by an earlier connect.
    if (tempNode && propsNode) tempNode->AttributesCopyTo(propsNode.get(), eVxUT_Update);
    VX_TRACE_AT(kSource, eVxLL_Trace, function.c_str(), u"CInputChannel(%ws)::Connect() - CONNECTED:%ws (TRANS FROM:%ws)\n",
                channel->m_cbsChannelName.m_str, senderName.m_str, fromName.m_str);
    if (withTransition && propsNode) {
      static const LPCWSTR kTransitionKeys[] = {u"transition_time", u"transition-type", u"transition-param", nullptr};
      XMLNodePtr text = XMLParse::XMLNodeNew(u"temp");
      XMLParse::XMLHeld<CoXMLNode> textNode(text);
      if (textNode) {
        propsNode->AttributesCopyTo(textNode.get(), eVxUT_Update, kTransitionKeys);
        CComBSTR line;
        static_cast<IVxAttributes*>(textNode.get())->AttributesSave(&line);
        channel->m_cbsText.Attach(line.Detach());
      }
    }
  }

  // Still attached to the sender transitioned from: nothing to ask it.
  if (same) {
    if (result) *result = -2;
    return S_OK;
  }

  INT sending = 0;
  const HRESULT hr = sender->SenderChannelAdd(receiving ? static_cast<IUnknown*>(receiving.p) : receiver,
                                              channel->m_cbsChannelName, params, &sending);
  if (SUCCEEDED(hr)) {
    // A sender that already sends outweighs the transition: `sending` 1 with a transition gives
    // -2, not 1.
    if (result) *result = sending ? -2 : (withTransition ? 1 : -1);
    return S_OK;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, function.c_str(),
              u"###Err### CInputChannel(%ws)::Connect() - _pSender->SenderChannelAdd(%ws) FAILED hr = 0x%08X\n",
              channel->m_cbsChannelName.m_str, senderName.m_str, hr);
  // The sender was recorded before it was asked, so its refusal has to take it off the channel
  // again.
  channel->Disconnect(false, false, u"###Err### CInputChannel()::Connect()");
  if (result) *result = -1;
  return hr;
}
