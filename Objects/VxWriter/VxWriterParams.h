// The chosen configuration as the writer hands it on: the dump of the configuration tree (every
// type's selected option, falling back to its first) and the parameter text of a back-end object
// built from it.
#pragma once
#include <string>

#include "XML/XMLNode.h"

// The option of a type node whose `name` equals the type's `name` (any case), else its first
// option; empty for a type without options. Options are the element children other than
// "attributes_info".
XMLNodePtr ConfigSelectedOption(CoXMLNode* type);

// Dumps `node` into `target`: its id as the attribute named after its element name, its other
// attributes that are not catalog information (only those the target lacks), and for each type
// child the dump of its selected option into the target's child of the same name.
void ConfigDump(CoXMLNode* node, CoXMLNode* target);

// The parameter text for a back-end object: the dump of `config`, descended while a node has no
// attributes and one element child, with the attribute line `props` applied, the writer's root
// settings of the forwarded list that are set (from `root`) added as text, written as one
// attribute line without "qs_version" or "qs_impl".
std::u16string BackendParamsBuild(CoXMLNode* config, CoXMLNode* root, LPCWSTR props);
