// The writer's format catalogs: documents with the root "formats" whose "format" children are the
// formats a back-end offers. The encoder module's catalog is parsed into the configuration root and
// rearranged there; the built-in catalogs of the stream outputs are merged into it.
#pragma once
#include "XML/XMLNode.h"

// Rearranges the encoder module's catalog parsed into the configuration root `config`: its child
// "formats" becomes the type node "format", the lists "video_codecs" and "audio_codecs" are
// detached and every format's video and audio codec entries take their options from them. False
// when the root holds no "formats".
bool CatalogCleanUp(CoXMLNode* config);

// Appends a deep copy of every child of `formats` to config::format (created when missing), each
// with the integer "provider" = `provider` and, with `noBuffer`, the boolean "no_buffer" true.
void CatalogFormatsMerge(CoXMLNode* config, CoXMLNode* formats, int provider, bool noBuffer);

// A node named `name` holding the parsed XML text `xml` (its root element's content); empty when
// the text is empty or no XML.
XMLNodePtr CatalogParse(LPCWSTR xml, LPCWSTR name);
