// Declares a fixed option list for one key of a node's attribute-information scheme (the entry
// `attributes_info::<key>`): the options' values, optionally with a description each, as a chooser
// of the key shows them.
#pragma once
#include "Base/VxSimpleArray.h"
#include "XML/XMLNode.h"

// Finds or makes the key's scheme entry and sets its "type" to "option_fixed". With descriptions or
// a receiving list, the entry's children and its "values" attribute are removed and one child per
// option is added, named after the option and holding its description (when given) as text; each
// child is appended to `options`. Without either, "values" becomes the options joined by "|".
// `values` and `descriptions` are null-terminated lists. Returns the entry, empty on failure.
// Sets an option entry's "values" to the null-terminated `values` joined by "|" and its "type" to
// "option_fixed".
void XMLOptionValuesSet(CoXMLNode* entry, const LPCWSTR* values);

XMLNodePtr XMLOptionListDeclare(CoXMLNode* node, LPCWSTR key, const LPCWSTR* values,
                                const LPCWSTR* descriptions = nullptr, CSimpleArray<XMLNodePtr>* options = nullptr);
