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

bool SameText(LPCWSTR a, LPCWSTR b) { return a && b && _wcsicmp(a, b) == 0; }

// The format option the line names (by id, else by name) when it is not the selected one; empty
// when the line names none, the selected one or one the configuration lacks.
XMLNodePtr OtherFormatNamed(CoXMLNode* config, LPCWSTR props) {
  CComBSTR wanted;
  WriterLineValueGet(props, u"format", wanted);
  XMLNodePtr type = wanted.Length() ? WriterConfig::TypeResolve(config, u"format") : XMLNodePtr();
  if (type.IsEmpty()) return XMLNodePtr();
  XMLNodePtr named;
  for (LPCWSTR attr : {u"id", u"name"}) {
    for (int i = 0, count = WriterConfig::OptionCount(type.Peek()); named.IsEmpty() && i < count; ++i) {
      XMLNodePtr option = WriterConfig::OptionAt(type.Peek(), i);
      CComBSTR text;
      if (!option.IsEmpty() && option.Peek()->AttrTextGet(XMLName(attr), text) && SameText(text, wanted)) named = option;
    }
  }
  if (named.IsEmpty() || named.Peek() == WriterConfig::SelectedOption(type.Peek()).Peek()) return XMLNodePtr();
  return named;
}

// The dump of the chosen configuration; a line that names another format than the selected one
// gets that format's own settings (its codecs, its defaults), not the selected format's.
XMLNodePtr ChosenDump(CoXMLNode* config, LPCWSTR props) {
  if (XMLNodePtr format = OtherFormatNamed(config, props); !format.IsEmpty()) {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"format");
    if (!node.IsEmpty()) WriterConfig::Dump(format.Peek(), node.Peek());
    return node;
  }
  XMLNodePtr dump = XMLParse::XMLNodeNew(u"m_config");
  if (dump.IsEmpty()) return dump;
  WriterConfig::Dump(config, dump.Peek());
  return WriterConfig::Descend(dump);
}

}  // namespace

std::u16string BackendParamsBuild(CoXMLNode* config, CoXMLNode* root, LPCWSTR props) {
  XMLNodePtr node = ChosenDump(config, props);
  if (node.IsEmpty()) return std::u16string();
  if (props && *props) static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
  for (LPCWSTR key : kForwarded) {
    BYTE found = 0;
    CComBSTR value;
    XMLParse::PropsGetStr(root, key, value, nullptr, &found);
    if (found) node.Peek()->AttrStringSet(XMLName(key), value.m_str ? value.m_str : u"", true);
  }
  return XMLParse::AttributesSaveTree(node.Peek(), kLineSkipped);
}

bool WriterLineValueGet(LPCWSTR line, LPCWSTR key, CComBSTR& value) {
  XMLNodePtr parsed = XMLParse::XMLNodeNew(u"props");
  if (parsed.IsEmpty()) return false;
  if (line && *line)
    static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(parsed.Peek())
        ->AttributesMultipleSet(line, nullptr, false, eVxUT_Update, false);
  BYTE found = 0;
  XMLParse::PropsGetStr(parsed.Peek(), key, value, nullptr, &found);
  return found != 0;
}
