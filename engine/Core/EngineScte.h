// The SCTE relay: outbound messages that clients queue for a playlist ride its output frames as
// named frame strings, one per frame; inbound SCTE-35 and SCTE-104 strings that the sinks find on
// frames are reported once each in the SCTE event log and kept for EnginePopSCTEInbound.
#pragma once
#include <string>
#include <string_view>

#include "EngineServer.h"

namespace corvane::engine {

class TTEC;

// " frame_rt=<100-ns start> frame_pts=<90-kHz start>"; empty when the frame's time cannot be read.
std::u16string FrameTimeText(IUnknown* frame);

// Attaches the oldest queued message of playlist `id` to the frame under its header name, with a
// ">> Ch<channel> <header>" event line; a failure leaves the message queued.
void SCTEOutboundAttach(TTEC& tec, int32_t id, IUnknown* frame);

// Reports a new SCTE message of the frame: `last` is the sink's table of last messages, `source`
// the start of the event line's source ("<< Ch0", "<< Live3"). Throws when the frame lacks
// IQvFrame.
void SCTEInboundCapture(TTEC& tec, TTextTable& last, int32_t id, IUnknown* frame, std::u16string_view source);

}  // namespace corvane::engine
