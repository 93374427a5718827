// What the media converter's video and audio converters read to decide what to make: whether a
// target asks for video or audio, the source frame's colour texts, the JSON settings of the object's
// "video" and "audio" nodes; and the helpers they share (error codes as HRESULTs, attribute writes
// into a statistics node, the module log's source name).
#pragma once
#include <memory>
#include <string>
#include <system_error>

#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"
#include "nvkit/node/Node.h"

namespace nvmediaconv {

inline constexpr const char* kLogSource = "Submodules\\nvmedia\\QvNvMediaConverter";

// A video part is asked for when its format is not disabled and either names a format or gives a
// width, a height and a FourCC.
bool VideoRequested(const VX_VID_PROPS& props);
// An audio part is asked for when it has 1 to 128 channels, a rate above 800 and 16, 20, 24, 32 or
// -32 (float) bits.
bool AudioRequested(const VX_AUD_PROPS& props);

// The target record with the source's colour texts ("v_color_range", "v_colors", "v_transfer",
// "v_matrix" of its string side data; empty when missing).
nvkit::QvVideoDescription VideoDescriptionGet(const VX_VID_PROPS& target, IUnknown* source);

// The attribute `name` of `node` parsed as JSON; none when the node or the attribute is missing or
// the text is empty. A parse error is not reported: whatever the parser gave is used.
std::shared_ptr<nvkit::INode> JsonSettingGet(CoXMLNode* node, LPCWSTR name);

// A clone of the frame through the frame factory (no pixel format change): E_POINTER without a
// factory, the factory's failure, E_NOINTERFACE for a clone without IQvFrame.
HRESULT FrameCloneMake(IQvFrame* frame, eVxFrameClone kind, CComPtr<IQvFrame>& clone);
// The same, none on failure.
CComPtr<IQvFrame> FrameClone(IQvFrame* frame, eVxFrameClone kind);

// A framework error as an HRESULT: 0 and negative codes unchanged, positive ones as 0x8007xxxx.
HRESULT HrFromError(const std::error_code& error);

// Writes one text attribute into the node (replacing an existing one).
void StatSet(CoXMLNode* node, LPCWSTR name, const std::string& text);
// The child of the statistics node named by the path, created when missing; the node itself for an
// empty path.
XMLNodePtr StatChildGet(CoXMLNode* node, LPCWSTR path);
// Every value of the framework node as one attribute each: the key, or an array element's index.
void StatNodeValuesSet(CoXMLNode* node, const std::shared_ptr<const nvkit::INode>& values);

}  // namespace nvmediaconv
