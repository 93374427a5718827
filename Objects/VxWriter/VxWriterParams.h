// The chosen configuration as the writer hands it on: the dump of the configuration tree (every
// type's selected option, falling back to its first) and the parameter text of a back-end object
// built from it.
#pragma once
#include <string>

#include "XML/XMLNode.h"

// The parameter text for a back-end object: the dump of `config`, descended while a node has no
// attributes and one element child, with the attribute line `props` applied, the writer's root
// settings of the forwarded list that are set (from `root`) added as text, written as one
// attribute line without "qs_version" or "qs_impl".
std::u16string BackendParamsBuild(CoXMLNode* config, CoXMLNode* root, LPCWSTR props);

// The value of `key` in the attribute line `line` ("format=mp4 video::b=8M"); false when the line
// has none.
bool WriterLineValueGet(LPCWSTR line, LPCWSTR key, CComBSTR& value);
