// Targets, colour texts, JSON settings and statistics writes of the media converter's converters.
#include "ConversionProps.h"

#include "Base/VxModule.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "nvkit/node/NodeJson.h"
#include "win/utf.h"

namespace nvmediaconv {

// Helpers that turn property records, XML attributes and frames into what the converters work
// with, and converter state back into statistics attributes. The two request tests decide whether
// a part of a target gets a converter at all. A missing node or missing side data gives an empty
// result instead of an error, so callers can chain these calls without checking each step. Nothing
// is kept between calls.
bool VideoRequested(const VX_VID_PROPS& props) {
  if (props.eVideoFormat == eVxVF_Disabled) return false;
  return props.eVideoFormat > 0 || (props.nWidth > 0 && props.nHeight != 0 && props.fccType != 0);
}

// A zeroed record fails on the channel count, so an unset audio part counts as not requested. The
// rate limit is exclusive: 800 is refused, 801 passes.
bool AudioRequested(const VX_AUD_PROPS& props) {
  const LONG bits = props.nBitsPerSample;
  return props.nChannels >= 1 && props.nChannels <= 128 && props.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

namespace {

std::string SideText(IQvSideData* side, LPCWSTR id) {
  CComBSTR text;
  if (!side || FAILED(side->QvStrGet(CComBSTR(id), &text)) || !text.m_str) return {};
  return corvane::win::ToUtf8(text.m_str);
}

}  // namespace

nvkit::QvVideoDescription VideoDescriptionGet(const VX_VID_PROPS& target, IUnknown* source) {
  nvkit::QvVideoDescription description;
  description.props = target;
  CComQIPtr<IQvSideData> side(source);
  description.color_range = SideText(side, u"v_color_range");
  description.colors = SideText(side, u"v_colors");
  description.transfer = SideText(side, u"v_transfer");
  description.matrix = SideText(side, u"v_matrix");
  return description;
}

std::shared_ptr<nvkit::INode> JsonSettingGet(CoXMLNode* node, LPCWSTR name) {
  CComBSTR text;
  if (!node || !XMLParse::NodeAttrTextGet(node, name, text) || text.Length() == 0) return nullptr;
  const std::string json = corvane::win::ToUtf8(text.m_str);
  return nvkit::NodeFromJson(json).node;
}

HRESULT FrameCloneMake(IQvFrame* frame, eVxFrameClone kind, CComPtr<IQvFrame>& clone) {
  // Emptied first so that a failure leaves no old frame behind, which FrameClone relies on, and
  // because ATL's CComPtr asserts that it is null when its address is taken.
  clone.Release();
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_POINTER;
  CComPtr<IUnknown> made;
  const HRESULT hr = factory->QvFrameClone(frame, &made, kind, static_cast<eQvCC>(0));
  if (FAILED(hr)) return hr;
  return made ? made.QueryInterface(&clone) : E_NOINTERFACE;
}

CComPtr<IQvFrame> FrameClone(IQvFrame* frame, eVxFrameClone kind) {
  CComPtr<IQvFrame> clone;
  FrameCloneMake(frame, kind, clone);
  return clone;
}

HRESULT HrFromError(const std::error_code& error) {
  const int code = error.value();
  // Error 5 becomes 0x80070005; of a larger value only the low 16 bits survive, so 70000 gives
  // 0x80071170. The error's category plays no part.
  if (code <= 0) return static_cast<HRESULT>(code);
  return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(code) & 0xFFFFu));
}

void StatSet(CoXMLNode* node, LPCWSTR name, const std::string& text) {
  if (!node) return;
  const std::u16string value = corvane::win::ToUtf16(text);
  XMLParse::PropsStringSet(node, name, value.c_str(), true, false);
}

XMLNodePtr StatChildGet(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr child;
  if (!node) return child;
  if (!path || !*path) {
    child.Set(node);
    return child;
  }
  node->NodeGetByPath(child, path, true);
  return child;
}

void StatNodeValuesSet(CoXMLNode* node, const std::shared_ptr<const nvkit::INode>& values) {
  if (!node || !values) return;
  values->ValuesForEachConst([node](const nvkit::NvKey& key, const nvkit::INode::Timed& entry) {
    std::string name;
    // A key with neither name nor index leaves the string empty and is skipped; element 3 of an
    // array is written under the name "3".
    if (const auto text = key.Name())
      name.assign(text->data(), text->size());
    else if (const auto index = key.Index())
      name = std::to_string(*index);
    if (!name.empty()) StatSet(node, corvane::win::ToUtf16(name).c_str(), entry.value.ToString(std::string()));
    return false;  // go on
  });
}

}  // namespace nvmediaconv
