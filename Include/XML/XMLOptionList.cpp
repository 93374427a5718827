/*
 * Writes a key's option list into its scheme entry in one of two forms: a joined "values"
 * attribute, or one child node per option when descriptions or a receiving array are given.
 */
#include "XML/XMLOptionList.h"

#include <string>

#include "XML/XMLProps.h"

void XMLOptionValuesSet(CoXMLNode* entry, const LPCWSTR* values) {
  if (!entry) return;
  std::u16string joined;
  for (const LPCWSTR* v = values; v && *v; ++v) {
    // The list {"a", "b"} becomes "a|b"; a null or empty list stores an empty text.
    if (v != values) joined += u'|';
    joined += *v;
  }
  entry->AttrStringSet(u"values", joined.c_str(), true);
  entry->AttrStringSet(u"type", u"option_fixed", true);
}

XMLNodePtr XMLOptionListDeclare(CoXMLNode* node, LPCWSTR key, const LPCWSTR* values, const LPCWSTR* descriptions,
                                CSimpleArray<XMLNodePtr>* options) {
  XMLNodePtr entry;
  if (!node || !key || !*key || !values) return entry;
  const std::u16string path = std::u16string(XMLParse::kSchemeName) + u"::" + key;
  if (!node->NodeGetByPath(entry, path.c_str(), true) || entry.IsEmpty()) return XMLNodePtr();
  CoXMLNode* list = entry.Peek();
  if (descriptions || options) {
    list->NodeRemoveAllChildren();
    XMLParse::NodeAttrRemove(list, u"values");
    for (int i = 0; values[i]; ++i) {
      XMLNodePtr option;
      // An option that cannot be made is passed over, so positions in `options` can then differ
      // from those in `values`.
      if (FAILED(CoXMLNode::CreateNamed(option, values[i], list)) || option.IsEmpty()) continue;
      // `descriptions` is read at the index of `values`, so it needs an element for each option; a
      // null element leaves that option without text.
      if (descriptions && descriptions[i]) option.Peek()->NodeValueSetStr(descriptions[i]);
      list->ChildAppend(option);
      if (options) options->Add(option);
    }
    list->AttrStringSet(u"type", u"option_fixed", true);
  } else {
    XMLOptionValuesSet(list, values);
  }
  return entry;
}
