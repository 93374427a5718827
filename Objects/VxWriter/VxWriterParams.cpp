#include "VxWriterParams.h"

#include "VxWriterConfig.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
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

}  // namespace

std::u16string BackendParamsBuild(CoXMLNode* config, CoXMLNode* root, LPCWSTR props) {
  XMLNodePtr dump = XMLParse::XMLNodeNew(u"m_config");
  if (dump.IsEmpty()) return std::u16string();
  WriterConfig::Dump(config, dump.Peek());
  XMLNodePtr node = WriterConfig::Descend(dump);
  if (props && *props) static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
  for (LPCWSTR key : kForwarded) {
    BYTE found = 0;
    CComBSTR value;
    XMLParse::PropsGetStr(root, key, value, nullptr, &found);
    if (found) node.Peek()->AttrStringSet(XMLName(key), value.m_str ? value.m_str : u"", true);
  }
  return XMLParse::AttributesSaveTree(node.Peek(), kLineSkipped);
}
