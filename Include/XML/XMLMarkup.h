// Item texts with inline markup in property trees, and the XML writer of the character generator's
// documents: plain text to markup and back, escaping, the writer that keeps inline markup on one
// line, saving to a file, and comparing, copying and merging trees.
//
// Markup: "br" is a line break, "tab" a tabulator, "b", "i", "u", "p", "font" and "span" format.
// An element's own text is its first child when that child is a text node.
#pragma once
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "com/stream.h"

namespace XMLParse {

// How the writer places a node (names compared without regard to case).
enum class eMarkupKind : INT {
  Block = 0,   // any other element
  Break = 1,   // "br"
  Tab = 2,     // "tab"
  Inline = 3,  // "i", "b", "u", "p", "font", "span"
  Text = 4,    // a text node, or an element with text only
};
eMarkupKind MarkupKind(CoXMLNode* node);

// Tabulator to "<tab/>", line feed to "<br/>", carriage return dropped, in place; null stays null.
BSTR MarkupFromText(BSTR& text);
// "<", ">" and "&" to entities, in place; nothing else.
BSTR MarkupEscape(BSTR& text);
// The plain text of a node's markup, appended to `out`: breaks as CR LF, tabulators, paragraphs
// between line breaks, and CR, LF and tabulators of the texts as blanks.
std::u16string& MarkupToText(CoXMLNode* node, std::u16string& out);
// At most 64 tabulators.
void MarkupIndent(std::u16string& out, int count);

// How MarkupWrite lays a node out.
struct MarkupWriteOptions {
  int level = 0;             // indentation; negative: no indentation and no line breaks
  bool terminate = false;    // a zero character after the element
  bool inlineAware = true;   // formatting children stay on their parent's line
  bool contentOnly = false;  // the node's content without its own tags
};
// Appends the node's XML; E_INVALIDARG for a node without a name.
HRESULT MarkupWrite(CoXMLNode* node, std::u16string& out, const MarkupWriteOptions& options);
HRESULT MarkupWrite(CoXMLNode* node, IStream* stream, const MarkupWriteOptions& options);
// The whole stream's bytes (E_POINTER for a null stream).
HRESULT MarkupStreamRead(IStream* stream, std::vector<BYTE>& bytes);
// The node's XML as a new text (written terminated, as the generator's documents are).
HRESULT MarkupToXML(CoXMLNode* node, BSTR* xml, int level, bool inlineAware, bool contentOnly);
// Writes the node's XML to a new file: UTF-16 without a byte-order mark, or every byte of the text
// in the system code page. A null or empty name writes nothing (S_OK); an empty text leaves the
// file empty (E_UNEXPECTED); a file that cannot be created gives its error.
HRESULT MarkupSaveFile(CoXMLNode* node, LPCWSTR fileName, bool unicode, DWORD* written, bool inlineAware);

// Names, texts, the attributes of `other` (a value it leaves empty must be absent here) and the
// children in order equal; no other node: equal when this one is entirely empty.
bool MarkupNodeEqual(CoXMLNode* node, CoXMLNode* other);
// Copies the node onto `target`: with `replace` the target is emptied and renamed first and every
// child copied to its place; without it, children merge into the target's first child of their name.
HRESULT MarkupNodeCopy(CoXMLNode* node, CoXMLNode* target, bool replace);
// Appends the node's attributes and a copy of every child to `target`; with `withText` also its
// text (the target's own text when it has neither text nor children).
HRESULT MarkupNodeAppend(CoXMLNode* node, CoXMLNode* target, bool withText);
// The segments joined with "::", an index above 0 as "name(index)".
HRESULT MarkupPathText(const std::vector<SPathSegment>& path, BSTR* text);
// The rectangle of a node's "left", "top", "right" and "bottom": integers without a reference
// size, else each relative to the reference ("%" a percentage of it). False without a node.
bool MarkupRectGet(CoXMLNode* node, RECT* rect, const SIZE* reference);

}  // namespace XMLParse
