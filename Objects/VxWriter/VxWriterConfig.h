// Walks and changes of the writer's configuration tree behind IVzAdivod: type nodes whose element
// children are options (the option schemes "attributes_info" and the stream metadata holders are
// neither), the selection recorded in a type's "name", the backup an option gets when it is first
// chosen, and the line and XML forms of the chosen configuration.
#pragma once
#include <string>

#include "XML/XMLNode.h"

namespace WriterConfig {

inline constexpr HRESULT kTypeNotFound = static_cast<HRESULT>(0x8007070C);  // ERROR_INVALID_DATATYPE
inline constexpr HRESULT kNoOption = static_cast<HRESULT>(0x80070490);      // ERROR_NOT_FOUND
inline constexpr HRESULT kNoOptions = static_cast<HRESULT>(0x800710D2);     // ERROR_EMPTY
inline constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);      // ERROR_INVALID_INDEX

// The options of a type node, in order, and how many it has.
int OptionCount(CoXMLNode* type);
XMLNodePtr OptionAt(CoXMLNode* type, int index);
// The option the type's "name" names (any case), else its first option; empty without options.
XMLNodePtr SelectedOption(CoXMLNode* type);

// The type node a path such as "format::video" reaches from `node` along recorded selections only;
// empty when a step is missing.
XMLNodePtr TypeResolve(CoXMLNode* node, LPCWSTR path);

// The number of types below `node` (each type and the types inside its selected option) and the
// path of the one at `index` in a depth-first pre-order walk (false when out of range).
int TypesCount(CoXMLNode* node);
bool TypePathAt(CoXMLNode* node, int index, std::u16string& path);

// The selected option of the type at `path` (the fallback recorded as the selection) and its name.
HRESULT GetSelected(CoXMLNode* node, LPCWSTR path, CComBSTR& name, XMLNodePtr& option);
// Selects the option of the type at `path` whose id, else whose name, equals `value` (any case).
HRESULT Select(CoXMLNode* node, LPCWSTR path, LPCWSTR value, XMLNodePtr& option);
// The first format option whose "protocol" is `protocol` (any case); empty for none.
XMLNodePtr FormatOptionOfProtocol(CoXMLNode* node, LPCWSTR protocol);
// Puts the option's attributes back as they were when it was first chosen.
void OptionRestore(CoXMLNode* option);

// Dumps `node` into `target`: its id as the attribute named after its element name, its other
// attributes that are not catalog information (only those the target lacks), and for each type
// child the dump of its selected option into the target's child of the same name.
void Dump(CoXMLNode* node, CoXMLNode* target);
// The node reached by descending while it has no attributes and exactly one element child.
XMLNodePtr Descend(XMLNodePtr node);

// The chosen configuration below `node`: as attribute line (`line`) or as XML text.
std::u16string GetAll(CoXMLNode* node, bool line);
// Applies an attribute line of format, codec and metadata keys (see the line GetAll gives);
// S_FALSE for an empty text. `traceFunction` is the method its trace line names.
HRESULT SetAll(CoXMLNode* node, LPCWSTR text, const char* traceFunction);

}  // namespace WriterConfig
