#include "VxWriterParams.h"

#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};
// Catalog information that stays out of the dump.
constexpr LPCWSTR kDumpSkipped[] = {u"id",      u"name",         u"capabilities", u"extensions", u"provider",
                                    u"network", u"video_codecs", u"audio_codecs", nullptr};
constexpr LPCWSTR kLineSkipped[] = {u"qs_version", u"qs_impl", nullptr};
// The writer's settings a back-end object receives when they are set.
constexpr LPCWSTR kForwarded[] = {
    u"video.buffers", u"play_while_rec",  u"play_while_rec.flush_idx",
    u"video.drop_frames", u"mpeg.timecode", u"scaling_quality",
    u"scaling_deinterlace_first", u"packets.wait_keyframe_on_break", u"anc_path",
    u"scc_path", u"anc_capture", u"scc_capture",
    u"anc_capture.tags", u"embed_cc", u"embed_scte35",
    u"embed_scte", u"flush_anc_scc", u"multiple-senders",
    u"subtitle.init_without_data",
};

CComBSTR ElementName(CoXMLNode* node) {
  CComBSTR name;
  node->NameGet(name, nullptr, true);
  return name;
}

// The node reached by descending while it has no attributes and exactly one element child.
XMLNodePtr Descend(XMLNodePtr node) {
  while (!node.IsEmpty() && !node.Peek()->HasAttributes() && XMLParse::ChildCountExcept(node.Peek(), nullptr) == 1) {
    XMLNodePtr child = XMLParse::ChildGetExcept(node.Peek(), 0, nullptr);
    if (child.IsEmpty()) break;
    node = child;
  }
  return node;
}
}  // namespace

XMLNodePtr ConfigSelectedOption(CoXMLNode* type) {
  if (!type) return XMLNodePtr();
  CComBSTR selected;
  if (type->AttrTextGet(XMLName(u"name"), selected) && selected.Length()) {
    const int count = XMLParse::ChildCountExcept(type, kSchemes);
    for (int i = 0; i < count; ++i) {
      XMLNodePtr option = XMLParse::ChildGetExcept(type, i, kSchemes);
      CComBSTR name;
      if (!option.IsEmpty() && option.Peek()->AttrTextGet(XMLName(u"name"), name) && name.Length() &&
          lstrcmpiW(name, selected) == 0)
        return option;
    }
  }
  return XMLParse::ChildGetExcept(type, 0, kSchemes);
}

void ConfigDump(CoXMLNode* node, CoXMLNode* target) {
  if (!node || !target) return;
  CComBSTR id;
  if (node->AttrTextGet(XMLName(u"id"), id)) target->AttrStringSet(XMLName(ElementName(node)), id, true);
  node->AttributesCopyTo(target, eVxUT_AddNew, nullptr, kDumpSkipped);
  const int count = XMLParse::ChildCountExcept(node, kSchemes);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr type = XMLParse::ChildGetExcept(node, i, kSchemes);
    if (type.IsEmpty()) continue;
    XMLNodePtr sub;
    if (!target->NodeGetByPath(sub, ElementName(type.Peek()), true) || sub.IsEmpty()) continue;
    XMLNodePtr option = ConfigSelectedOption(type.Peek());
    if (!option.IsEmpty()) ConfigDump(option.Peek(), sub.Peek());
  }
}

std::u16string BackendParamsBuild(CoXMLNode* config, CoXMLNode* root, LPCWSTR props) {
  XMLNodePtr dump = XMLParse::XMLNodeNew(u"m_config");
  if (dump.IsEmpty()) return std::u16string();
  ConfigDump(config, dump.Peek());
  XMLNodePtr node = Descend(dump);
  if (props && *props) static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
  for (LPCWSTR key : kForwarded) {
    BYTE found = 0;
    CComBSTR value;
    XMLParse::PropsGetStr(root, key, value, nullptr, &found);
    if (found) node.Peek()->AttrStringSet(XMLName(key), value.m_str ? value.m_str : u"", true);
  }
  return XMLParse::AttributesSaveTree(node.Peek(), kLineSkipped);
}
