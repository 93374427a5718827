// Connecting a receiver's input channel to a sender. A channel may switch senders with a
// transition: when the parameter text gives a "transition_time" above 0, the previous sender stays
// attached as the sender the channel transitions from until the next connect or disconnect;
// otherwise the previous sender is dropped at once.
#pragma once
#include "Classes/VxChannels.h"
#include "XML/XMLNode.h"

// `channel`: the input channel; `sender`: the object's IVxSender_I to attach to; `receiver`: the
// receiving object (its IVxReceiver_I is handed to the sender and told of a stream left behind);
// `params`: an attribute-list text ("transition_time", "transition-type", "transition-param", ...).
// E_INVALIDARG for a null channel or sender, the failure of SenderChannelAdd (the channel is then
// left without any sender), else S_OK. *result: -2 when the channel already gets frames from this
// sender (it was the sender transitioned from, or the sender says it already sends to the
// channel), 1 when attached with a transition, -1 when attached without one or on failure.
// `receiverClass` names the receiving class in trace lines.
HRESULT InputChannelConnect(CInputChannel* channel, IVxSender_I* sender, IUnknown* receiver, BSTR params,
                            INT* result, const char* receiverClass = "CCoVxFileSink_I");

// The channel's property node "ch-props" (kept in the channel's counted reference; created on
// first use). Connect adds the parameters to it, replacing attributes of the same name.
XMLNodePtr InputChannelProps(CInputChannel* channel);
