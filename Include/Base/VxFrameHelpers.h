// Helpers over the frames of the frame factory: side data (named strings, data blocks and objects)
// read, set and copied between frames and objects, the common reads of a frame's properties,
// planes, field position, colour space and GPU side, making a frame usable in this process, the
// repeat test of the converter, the "avg_overlay" probe of a property node, and small text
// helpers (plain text of markup nodes, prefix and list tests, numbered names, number lists).
//
// Helpers that take an object treat a null object as the frame factory where stated. Allocation
// failures of texts throw HRESULT E_OUTOFMEMORY, as the core does elsewhere.
#pragma once
#include <cstddef>

#include "Base/VxAverage.h"
#include "Base/VxFrameComparer.h"
#include "Base/VxSimpleArray.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"

namespace XMLParse {
class CoXMLNode;  // the property node (XML/XMLNode.h); only pointers pass through here
}

// Side-data names with a fixed meaning.
inline constexpr char16_t kSideStartTime[] = u"SRMT_START_TIME";  // string; a target keeps its own
inline constexpr char16_t kSideBuffer[] = u"_buffer_";            // objects holding a frame's buffers
inline constexpr char16_t kSideBuffer2[] = u"_buffer2_";
inline constexpr char16_t kSideFieldBase[] = u"__vptr_";   // start of the whole picture of a field
inline constexpr char16_t kSideCreateTime[] = u"__crtm_";  // creation stamp (local file time), size 0
inline constexpr char16_t kSideColors[] = u"v_colors";     // "BT601", "BT709" or "BT2020"

// Kinds of SideDataCopy; 0 copies everything as one block.
enum eSideDataCopy : LONG {
  eSDC_All = 0,
  eSDC_Strings = 1,
  eSDC_Data = 2,
  eSDC_Objects = 4,
  eSDC_Buffers = 8,  // with eSDC_Objects, also "_buffer_" and "_buffer2_"
};

// ---- side data of an object, or of the frame factory for a null object ----
// The named string as a new BSTR (the caller frees it), null when absent. Throws E_INVALIDARG for
// an object without IQvSideData (or no factory).
BSTR SideDataStrGet(IUnknown* object, LPCWSTR name);
// QvObjSet; E_NOINTERFACE without IQvSideData.
HRESULT SideDataObjSet(IUnknown* object, LPCWSTR name, IUnknown* value);
// QvDataSet (size 0 keeps the address value itself); E_NOINTERFACE without IQvSideData.
HRESULT SideDataDataSet(IUnknown* object, LPCWSTR name, LONGLONG address, LONG size);
// The data packet (captions and the like) at `index` among the objects of a frame's side data (of
// the frame factory's own side data without a frame), with its entry name in `name` when given.
// E_NOINTERFACE without IQvSideData, the enumeration's failure past the last entry, 0x80070490 for
// an entry without an object, else the result of asking the object for IQvPacket. Callers walk
// the indexes from 0 until a failure.
HRESULT Frame_SideDataPacketGet(IUnknown* frame, LONG index, BSTR* name, IQvPacket** packet);
// The item's address (for size 0 its value), null without the interface or the item. `size` is
// passed in (-1 when not given) and receives the item's size.
void* SideDataDataGet(IUnknown* object, LPCWSTR name, LONG* size = nullptr, LONGLONG reserved = 0);
// The side data "reader_rate" of a frame (a double, or a size-0 value holding its bits): the playback
// rate its reader has already applied (frames chosen, ordered and timed at the output rate); false
// when absent.
bool FrameReaderRateGet(IUnknown* frame, double* rate);

// ---- frame records ----
// The frame's QV_FRAME_INFO (IQvFrameExt, else QvAllGet); cleared when the frame answers neither.
QV_FRAME_INFO* FrameAVPropsGet(QV_FRAME_INFO* info, IUnknown* frame);
// The common read of a frame: its VX_AV_PROPS (cleared for a null frame or one without IQvFrame),
// audio sample count, the address of the row lowest in memory of the first plane (row bytes of the
// properties then set to the row step's magnitude), the audio address, and whether the frame
// answered IQvFrame. Every output but `props` is optional.
VX_AV_PROPS* FrameInfoGet(VX_AV_PROPS* props, IUnknown* frame, LONG* samples = nullptr, BYTE** video = nullptr,
                          BYTE** audio = nullptr, bool* answered = nullptr);
// As FrameInfoGet with the frame's planes as QvVideoGetBytesEx gives them (left as they were when
// the frame does not answer).
VX_AV_PROPS* FrameInfoGetPlanes(VX_AV_PROPS* props, IUnknown* frame, LONG* samples = nullptr,
                                QV_VID_PTR* planes = nullptr, BYTE** audio = nullptr, bool* answered = nullptr);
// The frame's planes (IQvFrameExt, else QvVideoGetBytesEx); cleared on failure or for null.
QV_VID_PTR* FrameVidPtrGet(QV_VID_PTR* planes, IUnknown* frame);

// ---- frame queries ----
// The frame reports this process's id; false without IQvFrame.
bool FrameIsLocal(IUnknown* frame);
// 0 a picture in memory, 1 on the GPU, 2 on the GPU as two separate fields.
INT FrameGPUKind(IUnknown* frame);
// 0 a whole picture, 1 the first and 2 the second field of the interlaced picture that "__vptr_"
// names; `offset` receives the distance of the frame's video from that picture (0 without it).
INT FrameFieldGet(IUnknown* frame, LONG* offset = nullptr);
// 0 BT.601, 1 BT.709, 2 BT.2020: "v_colors" when it is one of those texts exactly, else BT.709 for
// HD pictures. Throws E_INVALIDARG for an object without IQvSideData.
INT FrameColorSpaceGet(IUnknown* frame);
// The object's IQvFrameGPU (a reference for the caller) or null; the query's result.
HRESULT FrameGPUGet(IQvFrameGPU** gpu, IUnknown* object);
// Asks the frame to recompute its level meters; S_FALSE without a frame (or IQvFrame).
HRESULT FrameVuMetersRecalc(IUnknown* frame);
// Sets the loudness of the frame's output audio and, unless `outputOnly`, of its original audio.
// E_INVALIDARG without IQvFrame, E_POINTER without loudness.
HRESULT FrameLoudnessSet(IUnknown* frame, const LUFS_METERS* loudness, bool outputOnly);
// The packet's VX_PACKET_INFO (cleared without IQvPacket) and, when asked, its stream record.
VX_PACKET_INFO* PacketInfoRead(VX_PACKET_INFO* info, IUnknown* packet, VX_STREAM_INFO* stream = nullptr);

// ---- copies ----
// Copies side data by the eSideDataCopy kinds; E_NOINTERFACE unless both answer IQvSideData.
// Loops end at the first index that fails; failures of the target are not reported.
HRESULT SideDataCopy(IUnknown* source, IUnknown* target, LONG flags);
// Copies the named items (null-terminated list): an object, else a string, else a data block.
HRESULT SideDataCopyNamed(IUnknown* source, IUnknown* target, const LPCWSTR* names);
// Passes the creation stamp "__crtm_" on; a null side is the frame factory. E_NOINTERFACE when the
// source has no stamp; S_OK (nothing done) for a target without IQvSideData.
HRESULT CrtmCopy(IUnknown* source, IUnknown* target);
// The creation stamp of the object (local file time); 0 without one.
LONGLONG CrtmGet(IUnknown* object);
// Milliseconds since the creation stamp of the object (the frame factory for null); 0 without one.
double FrameAgeMsec(IUnknown* object);

namespace VxFrameHelpers {
// Replaces the held frame with one usable in this process (the factory's local copy of a frame of
// another process); E_INVALIDARG when none is held, S_FALSE when nothing came back, else S_OK (the
// held pointer unchanged when it is already the answer) or the failure of the last step.
HRESULT FrameMakeLocal(IUnknown** frame);
}  // namespace VxFrameHelpers

// VxFrameComparer::IsSameFrame (Base/VxFrameComparer.h) is defined with the frame helpers: true
// when the frame carries the kept frame's picture (same video buffer and format), the output
// properties (or null) equal the kept ones, and the object's properties "crop", "mirror" and
// "rotate" (node or null) are unchanged since the last call.

// ---- the "avg_overlay" probe of a property node ----
// The probe (a reference for the caller) in `out`: S_OK, or S_FALSE and null when there is none.
HRESULT NodeAvgOverlayGet(XMLParse::CoXMLNode* node, VxAverageTime** out);
// As NodeAvgOverlayGet, storing a new probe (window 30) when there is none; E_OUTOFMEMORY when one
// cannot be made or stored.
HRESULT NodeAvgOverlayGetOrCreate(XMLParse::CoXMLNode* node, VxAverageTime** out);

// ---- text helpers ----
// Appends the plain text of a markup node: text with CR, LF and TAB as spaces; "br" a line break,
// "tab" a tab, "p" its text between line breaks. Line breaks are "<br/>" (and tabs "<tab/>") with
// `htmlBreaks`, else CR LF and TAB.
void MarkupNodeText(XMLParse::CoXMLNode* node, CComBSTR& text, bool htmlBreaks);

// The text begins with the prefix, ignoring ASCII case; `rest` points just after it.
bool StrStartsWithI(LPCWSTR text, LPCWSTR prefix, LPCWSTR* rest = nullptr);
bool StrHasPrefixI(LPCWSTR text, LPCWSTR prefix);
// The text equals one of the null-terminated list, ignoring ASCII case; true for no list.
bool StrInListI(LPCWSTR text, const LPCWSTR* list);
// "Clip (2)" for separator '(', "Clip<2>" for '<', "Clip_2" for '_'; the name itself for index 0
// or below.
LPCWSTR NameWithIndex(LPCWSTR name, INT index, LPWSTR buffer, size_t size, WCHAR separator);
template <size_t N>
LPCWSTR NameWithIndex(LPCWSTR name, INT index, WCHAR (&buffer)[N], WCHAR separator) {
  return NameWithIndex(name, index, buffer, N, separator);
}
// "1, -2, 3" into a new BSTR: S_OK; S_FALSE (null text) for no values; E_POINTER for no output.
HRESULT IntArrayToStr(const INT* values, INT count, BSTR* text);
BSTR IntArrayToBSTR(const INT* values, INT count);
// "1.5, 2.0, 0.125": three decimals with trailing zeros cut to one digit after the point;
// E_INVALIDARG for an empty array.
HRESULT DoubleArrayToStr(const CSimpleArray<double>& values, BSTR* text);
HRESULT DoubleArrayToStr(const INT* values, INT count, BSTR* text);
// Appends every integer of the text ("0x" hexadecimal, leading 0 octal, else decimal; fractions
// skipped; anything else separates); E_INVALIDARG for a null or empty text.
HRESULT IntArrayFromStr(LPCWSTR text, CSimpleArray<INT>& list);

bool TextIsDigits(LPCWSTR text);   // "0"-"9" only, not empty
bool TextIsDecimal(LPCWSTR text);  // digits and "."
bool TextIsNumber(LPCWSTR text);   // digits, "-" and "."
bool TextIsHex(LPCWSTR text);      // "0x" and at least one hexadecimal digit, nothing else
bool CharIsNumber(WCHAR c);        // a digit, "." or "-"
