// How the file object chooses what decodes a path: a reference to another object goes to the
// receiving source, pictures and colour names to the image source, everything else to a decoding
// back-end ("ffmpeg" or "dshow") chosen by the "file::decode" setting and the decoder choice
// table's row for the path, with the options line the back-end opens the path with.
#pragma once
#include <functional>
#include <string>

#include "Base/VxAutoObj.h"
#include "TypeLib/Internal.h"

#include "VxFileDefaults.h"
#include "XML/XMLNode.h"

// The "file::decode" setting: "auto", "ffmpeg" or "dshow" in any case; any other text is "auto".
enum eVxFileDecode : INT {
  eVxFD_Auto = 0,
  eVxFD_FFmpeg = 1,
  eVxFD_DShow = 2,
};
eVxFileDecode VxFileDecodeChoice(LPCWSTR setting);

// The kind of source a chain holds.
enum eVxFileSourceKind : INT {
  eVxFSK_File = 0,
  eVxFSK_Image = 1,
  eVxFSK_ObjectRef = 2,
  eVxFSK_Stream = 3,  // a network or live stream
};
// The source a path opens with: an object reference, an image (unless `forceDecoder`), else a file.
eVxFileSourceKind VxFileSourceFor(LPCWSTR path, bool forceDecoder);
// A network stream or a pipe: "rtmp", "udp", "rtsp" or "srt" before "://", or "\\.\pipe\" (any case).
bool VxFileIsStreamPath(LPCWSTR path);

// Fills `options` for a decoded file and returns the back-end's name. `row` is the decoder choice
// table's row for the path (empty when none matched): without a row the back-end is "ffmpeg"
// whatever the choice; with one it is "dshow" for that choice, else the row's "Decode". For
// "dshow" the options take the row's
// "Parameters", its attributes, the "file" node's attributes and "file-type" (the row's name);
// "fcc-first" / "tag-first" become false when "file::videodecoder" / "file::audiodecoder" exist;
// the object's conversion and timecode settings are copied for every back-end.
std::u16string VxFileDecodeOptionsFill(eVxFileDecode choice, const XMLNodePtr& row, const VxFileNodes& nodes,
                                       CoXMLNode* options);
// The options line a back-end's FileNameSet receives: the "file" node's attributes laid over the
// options, as one line of name=value pairs.
CComBSTR VxFileOptionsLine(const VxFileNodes& nodes, CoXMLNode* options);

// Puts a back-end named `name` ("ffmpeg" when empty, else "dshow"; any case) into `slot`. The
// slot's object is closed first; when it reports the same back-end through its "decode" property
// it stays (S_FALSE). Otherwise `make` creates the new one (`dshow` true for the DirectShow source):
// S_OK with the slot holding it, or the failure with the slot empty.
using VxFileBackEndMake = std::function<HRESULT(bool dshow, IVxObject_I** out)>;
HRESULT VxFileBackEndCreate(CAutoObj<IVxObject_I>& slot, LPCWSTR name, const VxFileBackEndMake& make);
