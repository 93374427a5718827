/*
 * Helpers for the capture templates: they judge and compare format records, and carry the device
 * choice to and from XML nodes. DeviceOpen reads its configuration through ConfigRead, and
 * DeviceGet reports the current choice through DeviceXml.
 */
#include "Classes/QvDeviceCapture.h"

namespace QvDeviceCaptureDetail {

bool VideoConfigured(const VX_VID_PROPS& video) {
  if (video.eVideoFormat == eVxVF_Disabled) return false;
  if (video.eVideoFormat > 0) return true;
  // Height is tested against zero only, so a negative one is accepted, unlike a negative width.
  return video.nWidth > 0 && video.nHeight != 0 && video.fccType != 0;
}

bool AudioConfigured(const VX_AUD_PROPS& audio) {
  const LONG bits = audio.nBitsPerSample;
  return audio.nChannels >= 1 && audio.nChannels <= 128 && audio.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

bool AudioEqual(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels == b.nChannels && a.nBitsPerSample == b.nBitsPerSample && a.nSamplesPerSec == b.nSamplesPerSec;
}

void AttributesApply(CoXMLNode* node, LPCWSTR line) {
  using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  if (node && line && *line) static_cast<NodeImpl*>(node)->AttributesMultipleSet(line, nullptr, false, eVxUT_Update, true);
}

BSTR DeviceXml(BSTR video, bool audioEnabled) {
  IVxNode* node = nullptr;
  if (FAILED(CoXMLNode::CreateInstance(&node)) || !node) return nullptr;
  node->NodeNameSet(CComBSTR(u"device"));
  // A null name becomes empty text, so the "video" attribute is set either way.
  CComBSTR name(video ? video : u"");
  node->AttributesStringSet(CComBSTR(u"video"), name);
  node->AttributesBoolSet(CComBSTR(u"audio_enabled"), audioEnabled ? TRUE : FALSE);
  BSTR xml = nullptr;
  node->NodeSave(&xml);
  node->Release();
  return xml;
}

void ConfigRead(LPCWSTR config, CComBSTR& video, bool* audioEnabled) {
  IVxNode* raw = nullptr;
  // Leaves both outputs untouched, so the caller must preset them, as DeviceOpen does with true.
  if (FAILED(CoXMLNode::CreateInstance(&raw)) || !raw) return;
  XMLNodePtr node(static_cast<CoXMLNode*>(raw));
  // The holder keeps its own reference; this drops the one from CreateInstance.
  raw->Release();
  node.Peek()->NodeNameSet(CComBSTR(u"config"));
  AttributesApply(node.Peek(), config);
  PropsGetStr(node, u"video", video);
  *audioEnabled = PropsBoolGet(node, u"audio_enabled", 1) != 0;
}

bool InfoIs(const char16_t* info, const char16_t* command) { return info && _wcsicmp(info, command) == 0; }

}  // namespace QvDeviceCaptureDetail
