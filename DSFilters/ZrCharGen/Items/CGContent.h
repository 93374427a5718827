// Item descriptions as texts: whether a text names a file and what it holds, and the markup of
// live content (ticker lines, blocks, tables) made into "block", "line" and content elements.
#pragma once
#include <string>

#include "XML/XMLNode.h"

// Whether the text is wrapped in matching single or double quotes.
bool IsQuoted(std::u16string_view text);
// Whether the text is an http(s) address: "http://" or "https://" (any case), 8 characters or more.
bool IsWebAddress(std::u16string_view text);

// What a content source holds.
enum eCGContentKind : INT { eCGCK_File = 0, eCGCK_Text = 1, eCGCK_Table = 2, eCGCK_Feed = 3, eCGCK_XML = 4 };

// Whether the text names a file or web address, and (when asked) its content kind: a file loaded
// directly (pictures, movies, subtitles), a text, a table, a feed or an XML description. Quoted
// texts are never files; a name without a known extension is one only when it is absolute.
bool FileDescKindGet(LPCWSTR text, eCGContentKind* kind = nullptr);
// The element names of content markup ("text", "img", "line", "block", ...); case-sensitive.
bool IsContentTagName(LPCWSTR name);
// The effect element names ("blur", "shadow", "glow", "motion-blur").
bool IsEffectName(LPCWSTR name);
// "a:b" as a / b (b not 0), else the text's number; `def` without a text.
double RatioParse(LPCWSTR text, double def);
// The position after the "-->" of a comment that starts at `pos`; `pos` when none starts there.
size_t XMLCommentSkip(std::u16string_view text, size_t pos = 0);

// Names between two "#" (a "#" right after "&" starts a character reference and stays) become
// picture references "<img ref-id=NAME path='NAME.png'/>"; "##" disappears; a lone "#" and the
// text after it stay. When something was replaced and a wrapper is named, the result is wrapped
// in that element. True when something was replaced.
bool ContentSharpLinksExpand(std::u16string& text, LPCWSTR wrapper = nullptr);
// The "[[head:value]]" shortcuts as elements: pictures, references to items by identifier, links
// and h-links. `sharpLinks` runs ContentSharpLinksExpand first ("Ticker.UseSharpForLinks").
std::u16string ContentShortcutsExpand(std::u16string text, bool sharpLinks = false);
// Whether the text is markup that needs a line of its own: it holds a "line" or "block", or its
// first content element does not stand alone. A text that is exactly one content element is not:
// `element` gets that element's text; without any content element it gets "_plain_text_".
bool ContentIsMarkup(const std::u16string& text, std::u16string* element = nullptr);
// A line's text into the line element: markup (a content element somewhere) is parsed into it and
// its links normalised; a plain text becomes one "text" child (tags of breaks and tabs kept).
void ContentLineParse(const std::u16string& text, CoXMLNode* line);
// Link children of an element handed to the element ("link-ref", "link-text", "link-path"),
// "file" children made "img", unknown names made "text", depth first.
void ContentLinksNormalize(CoXMLNode* element);
// The text as a "block" of "line" children (lines end at "<line-break/>" when the text holds one,
// else at line feeds); true when the block has any line.
bool ContentTextToBlock(const std::u16string& text, CoXMLNode* block, bool sharpLinks = false);

// ---- the bounds of content's shape (ZRCHARGENLib.h) ----
// ZR_E_CONTENT_TOO_MANY_LINES when ContentTextToBlock would make more lines of the text than a
// content may hold, else S_OK; counted without making them.
HRESULT ContentTextLinesCheck(const std::u16string& text);
// ZR_E_CONTENT_TOO_MANY_ELEMENTS when a text parsed as XML may make more elements than a content
// may hold (its tags that can open one, counted before the parse), else S_OK.
HRESULT XMLElementsCheck(std::u16string_view text);
// The lines of parsed content (a table's rows, a feed's items, else the element's children) and
// the cells in all of them (the elements below each line; a feed's items are not counted, its
// templates choose what they show): ZR_E_CONTENT_TOO_MANY_LINES or ZR_E_CONTENT_TOO_MANY_CELLS
// past the bounds, else S_OK.
HRESULT ContentShapeCheck(CoXMLNode* content);

// ---- live content from files and feeds (CGContentFeeds.cpp) ----
// The text of a file (decoded by its byte-order mark, else as UTF-16 when it looks so, else UTF-8,
// the system code page, UTF-7) or of an http(s) address (read with the download `flags`). The
// read's HRESULT.
HRESULT ReadTextFileOrURL(LPCWSTR source, std::u16string& text, DWORD flags = 0);
// Rewrites the path attributes ("path", "img", "img-outline", "outline-img", "src", "link-path",
// "load-path", "content", "resources-path") of the node and its descendants: relative ones made
// absolute against the base file's folder, or (`absolute` false) absolute ones that share a folder
// with the base made relative to it.
void XMLPathsRebase(CoXMLNode* node, LPCWSTR base, bool absolute);
// An RSS 2.0 or RSS 1.0 (RDF) feed as "rss-feed" with the channel's elements in "rss-channel" and
// the items in "content"; false for a text that is no XML or has no channel.
bool RSS2XML(const std::u16string& text, CoXMLNode* out);
// The picture address of a feed item: its picture enclosure, a media file a child names by "url",
// or the first picture of an HTML text; empty for none.
std::u16string RSSItemImageGet(CoXMLNode* item);
// Merges `source` into `target`: texts appended (a blank between the texts of two elements where
// neither has one), attributes copied but those in `skip`, children named in `unwrap` merged into
// the target itself (their attributes given to it), other children recreated and merged below
// it. Both lists end with null.
void XMLNodeMergeInto(CoXMLNode* source, CoXMLNode* target, const LPCWSTR* unwrap, const LPCWSTR* skip);
