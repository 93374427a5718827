/*
 * Turns parsed format catalogs into the option tree of the writer configuration. CatalogParse
 * makes nodes from text, CatalogCleanUp fills the formats' codec entries from the shared codec
 * lists, matching them by "id", and CatalogFormatsMerge appends the formats of further catalogs.
 * The cleanup has to run before a merge: it renames "formats" to "format", while the merge creates
 * a missing "format", so the reverse order would leave two nodes of that name.
 */
#include "VxWriterCatalog.h"

#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\VxWriterCatalog";
constexpr LPCWSTR kScheme = u"attributes_info";
constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};

XMLNodePtr Child(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child;
  if (node) node->NodeGetByPath(child, name, false);
  return child;
}

// The child `name`, taken out of `node`.
XMLNodePtr Detach(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child = Child(node, name);
  if (!child.IsEmpty()) node->ChildRemove(child.Peek());
  return child;
}

bool BoolAttr(CoXMLNode* node, LPCWSTR name) {
  CComBSTR text;
  return node->AttrTextGet(XMLName(name), text) && StrIsTrue(text);
}

// The list codec's attributes that the entry lacks are added, the entry's children replaced by
// copies of the list codec's.
void CodecFromList(CoXMLNode* entry, CoXMLNode* listed) {
  // Attributes are only added, so an entry's own value wins over the list's, while its children
  // are dropped first so that old and copied ones do not mix.
  entry->NodeRemoveAllChildren();
  listed->AttributesCopyTo(entry, eVxUT_AddNew);
  const int count = listed->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (!listed->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    CComBSTR name;
    child.Peek()->NameGet(name, nullptr, false);
    XMLNodePtr copy;
    if (FAILED(CoXMLNode::CreateNamed(copy, name.m_str ? name.m_str : u"", entry, entry->NameAttrKey()))) continue;
    entry->ChildAppend(copy);
    XMLParse::NodeCopyTo(child.Peek(), copy.Peek(), true, eVxUT_Update, nullptr);
  }
}

// One stream node ("video" or "audio") of a format against its codec list.
void StreamResolve(CoXMLNode* stream, CoXMLNode* list, bool video) {
  XMLNodePtr listScheme = Child(list, kScheme);
  // A stream that brings its own scheme keeps it; the list's scheme only fills the gap.
  if (Child(stream, kScheme).IsEmpty() && !listScheme.IsEmpty()) {
    XMLNodePtr scheme;
    if (SUCCEEDED(CoXMLNode::CreateNamed(scheme, kScheme, stream, stream->NameAttrKey()))) {
      stream->ChildAppend(scheme);
      XMLParse::NodeCopyTo(listScheme.Peek(), scheme.Peek(), true, eVxUT_ClearDest, nullptr);
    }
  }
  const int count = XMLParse::ChildCountExcept(stream, kSchemes);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr entry = XMLParse::ChildGetExcept(stream, i, kSchemes);
    if (entry.IsEmpty()) continue;
    // A "no_edit" entry takes nothing from the list. Its scheme, created if missing, is marked
    // inherit="false" instead.
    if (BoolAttr(entry.Peek(), u"no_edit")) {
      XMLNodePtr scheme;
      entry.Peek()->NodeGetByPath(scheme, kScheme, true);
      if (!scheme.IsEmpty()) scheme.Peek()->AttrStringSet(XMLName(u"inherit"), u"false", true);
      continue;
    }
    CComBSTR id;
    entry.Peek()->AttrTextGet(XMLName(u"id"), id);
    XMLNodePtr listed = XMLParse::ChildFindByAttr(list, nullptr, u"id", id.m_str ? id.m_str : u"", false);
    if (listed.IsEmpty()) continue;
    // A video entry with its own scheme stays as it is. An audio entry does not get this
    // exception: its children, scheme included, are replaced by the list's.
    if (video && !Child(entry.Peek(), kScheme).IsEmpty()) continue;
    CodecFromList(entry.Peek(), listed.Peek());
  }
}

}  // namespace

bool CatalogCleanUp(CoXMLNode* config) {
  XMLNodePtr formats = Child(config, u"formats");
  if (formats.IsEmpty()) return false;
  formats.Peek()->NameSet(u"format");
  // Left in the root, the two lists would be counted as types by the configuration walks, which
  // skip only "attributes_info" there. The local pointers keep them usable until the loop is done.
  XMLNodePtr video = Detach(config, u"video_codecs");
  XMLNodePtr audio = Detach(config, u"audio_codecs");
  VX_ASSERT_TEXT_AT(kSource, !video.IsEmpty(), "pVideoSrc");
  VX_ASSERT_TEXT_AT(kSource, !audio.IsEmpty(), "pAudioSrc");
  const int count = XMLParse::ChildCountExcept(formats.Peek(), kSchemes);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr format = XMLParse::ChildGetExcept(formats.Peek(), i, kSchemes);
    if (format.IsEmpty()) continue;
    // Without its codec list a stream is left unresolved, and the other stream is still handled.
    if (XMLNodePtr stream = Child(format.Peek(), u"video"); !stream.IsEmpty() && !video.IsEmpty())
      StreamResolve(stream.Peek(), video.Peek(), true);
    if (XMLNodePtr stream = Child(format.Peek(), u"audio"); !stream.IsEmpty() && !audio.IsEmpty())
      StreamResolve(stream.Peek(), audio.Peek(), false);
  }
  return true;
}

void CatalogFormatsMerge(CoXMLNode* config, CoXMLNode* formats, int provider, bool noBuffer) {
  if (!config || !formats) return;
  XMLNodePtr type;
  if (!config->NodeGetByPath(type, u"format", true) || type.IsEmpty()) return;
  const int count = formats->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr entry;
    if (!formats->ChildAt(i, entry) || entry.IsEmpty() || entry.Peek()->IsText()) continue;
    XMLNodePtr copy;
    if (FAILED(CoXMLNode::CreateNamed(copy, u"format", type.Peek(), type.Peek()->NameAttrKey()))) continue;
    type.Peek()->ChildAppend(copy);
    XMLParse::NodeCopyTo(entry.Peek(), copy.Peek(), false, eVxUT_Update, nullptr);
    // Set after the deep copy, so that a "provider" in the catalog entry cannot replace the
    // caller's number.
    copy.Peek()->AttrIntSet(XMLName(u"provider"), provider, true);
    if (noBuffer) copy.Peek()->AttrBoolSet(XMLName(u"no_buffer"), true, true);
  }
}

XMLNodePtr CatalogParse(LPCWSTR xml, LPCWSTR name) {
  if (!xml || !*xml) return XMLNodePtr();
  XMLNodePtr node = XMLParse::XMLNodeNew(name);
  // A failed parse gives an empty pointer, so callers never see a partly filled node.
  if (node.IsEmpty() || FAILED(node.Peek()->ParseElement(xml, nullptr, false))) return XMLNodePtr();
  return node;
}
