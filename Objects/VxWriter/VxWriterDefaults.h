// The writer's settings: the defaults its constructor declares, the registry key that overrides
// them, the configuration file that keeps the chosen encoding configuration between runs, and the
// two rules that derive buffering from the settings.
#pragma once
#include "XML/XMLNode.h"
#include "atlbase.h"

// Declares every default key on the writer's property root ("m-props"), in declaration order.
void WriterDefaultsDeclare(CoXMLNode* root);

// The configuration file's location: a URL, drive, network or absolute path unchanged; any
// other text against the folder of the file `modulePath` (each leading "..\" or "../" one folder
// up). Empty when combining gives nothing.
CComBSTR ConfigPathResolve(LPCWSTR path, LPCWSTR modulePath);

// The content of the configuration file: a copy of the configuration root into `target` (its
// attributes replaced) without any option scheme ("attributes_info").
HRESULT WriterConfigCopy(CoXMLNode* config, CoXMLNode* target);
// Merges a loaded configuration into the live one: a loaded child with both `name` and `id`
// finds the live child with that `name`, any other the live child of its element name; the
// attributes found a target (except `id` and `capabilities`) are copied and its children merged
// the same way. Nothing that the live tree lacks is added.
void WriterConfigMerge(CoXMLNode* loaded, CoXMLNode* live);

// Whether frames bypass the writer's own queue: never while multi-channel encoding is active;
// always for a format marked no_buffer; else when "writer.buffers" is 0 or less (or absent).
bool WriterIsNoBuffer(bool multiChannel, bool formatNoBuffer, CoXMLNode* root);
// The SRT rule at the start of a recording: for a destination with the scheme "srt" whose
// back-end answers a true "srt.force_ffmpeg", "writer.buffers" becomes 1 and a
// "writer.buffers_min" above 1 becomes 1. Whether the rule applied.
bool WriterSrtBuffersApply(CoXMLNode* root, LPCWSTR destination, IUnknown* backend);
