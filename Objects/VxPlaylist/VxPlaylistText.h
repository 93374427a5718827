// Playlist documents by path or text, and the diagnostic dump of an imported playout list.
#pragma once
#include "XML/XMLNode.h"

// Whether `text` is a playlist: XML text itself (it holds both "<" and ">"), or the name of an
// existing, readable file of at most 1 GiB with the extension ".mpl", ".tsl", ".m-list" or ".xml"
// (any case), whose content is UTF-16LE text (UTF-16BE after its byte-order mark; UTF-8 after its
// byte-order mark or without a zero byte in the first 256 bytes). `out` then holds the playlist's XML.
bool PlaylistTextLoad(BSTR text, BSTR* out);

// The registry value (under kPlaylistRegistryKey) that names the dump file of an imported playout
// list. Only its file-name part is used: the file is written into the log folder.
inline constexpr LPCWSTR kPlaylistRegistryKey = u"Software\\Corvane\\Tessaly\\VxPlaylist";
inline constexpr LPCWSTR kPlayoutListDumpValue = u"playout_list.dump";

// Writes `node` with its subtree as XML text (ANSI code page) to the dump file. S_FALSE when no
// dump file is set; the creation failure as an HRESULT; S_OK when written.
HRESULT PlayoutListDumpSave(XMLNodePtr node);
