// Plane records of pictures in memory (QV_VID_PTR): set-up from a buffer, checks, crop, sizes, text and
// copies; the fast block copy; rectangle helpers and the fitting of a source picture into a target.
#pragma once
#include <cstddef>

#include "Base/VxVideoFormat.h"
#include "TypeLib/VxTypes.h"
#include "windows.h"

// A picture's FourCC, width, height and row bytes (0 = the FourCC's own row bytes).
struct VX_PLANES_SIZE {
  eQvCC fccType;
  LONG nWidth;
  LONG nHeight;
  LONG nRowBytes;
};

// Not null, and the first plane has an address, a width, rows and a row step.
bool Img_VidPtrValid(const QV_VID_PTR* vidPtr);

// Fills `out` for a buffer of `props`. Plane 0 takes `buffer` as given; the other planes get addresses
// (and plane 0 is moved by the bottom-up flip) only when buffer is neither null nor (LPBYTE)-1, so that
// sizes and steps alone can be asked for.
void FramePlanesSetup(QV_VID_PTR* out, const VX_VID_PROPS* props, LPBYTE buffer, bool flipBottomUp);
void FramePlanesSetupRaw(QV_VID_PTR* out, const VX_PLANES_SIZE* size, LPBYTE buffer);
// The record has every plane that the FourCC of `props` needs, with the first step that the plane
// set-up gives them (only plane 0 is checked without props).
bool FramePlanesValid(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props);
// Bytes that a buffer of these properties occupies.
ULONGLONG VidPropsBufferSize(const VX_VID_PROPS* props);
// The same under the name the device modules use: every plane at the record's row bytes; 0 for null.
ULONGLONG VidPropsVideoSize(const VX_VID_PROPS* props);
// Whether a picture of `props` in the frames' own layout has no byte outside its pixels (8-bit
// codes whose rows hold exactly their pixels, planes filling the buffer): a writer of every pixel
// then writes every byte.
bool VidPropsRowsWhole(const VX_VID_PROPS* props);
// Sum over the planes of |row step| * rows; 0 for null.
ULONGLONG VidPtrSize(const QV_VID_PTR* vidPtr);
// The lowest address of the first plane's rows; `step` (optional) receives |row step| when not 0.
LPBYTE VidPtrBufferStart(const QV_VID_PTR* vidPtr, INT* step);
// Crops every plane by left/top/right/bottom (pixels of plane 0; bytes for packed codes).
void VidPtrCrop(QV_VID_PTR* out, DWORD fcc, const QV_VID_PTR* in, INT left, INT top, INT right, INT bottom);
// An RGB record (other than RGB8) with a negative first step is turned into the positive form.
void VidPtrToBottomUp(VX_VID_PROPS* out, const VX_VID_PROPS* in, QV_VID_PTR* vidPtr);
// Copies the picture plane by plane, min(|target step|, |source step|) bytes per row: with streaming
// stores, or with `cached` ordinary ones, which leave the picture in the cache for a reader that
// takes it at once.
bool VidPtrCopy(const QV_VID_PTR* dst, const QV_VID_PTR* src, bool cached = false);
// Text of the record (at most 512 characters); returns `text`.
LPWSTR VidPtrToStr(const QV_VID_PTR* vidPtr, LPWSTR text, size_t count);

// Copy with streaming stores for the aligned middle of copies of 128 bytes and more.
void memcpy_fast(void* dst, const void* src, size_t bytes);
bool MemCopyFast(void* dst, const void* src, size_t bytes);
// Copies cy rows of cx bytes; nothing when either |step| is below cx. Returns 0.
INT PlaneRowsCopy(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy);
INT PlaneRowsCopy1(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy);
INT PlaneRowsCopy2(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy);
INT PlaneRowsCopy3(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy);
INT PlaneRowsCopy4(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy);

// Rectangles: flip flags are bit 0 (right < left, horizontal) and bit 1 (bottom < top, vertical).
bool RectIsEmpty(const RECT* rect);
INT RectOrder(RECT* rect, bool apply);
void RectFlip(RECT* out, const RECT* rect, INT flags, bool autoFlags);
void RectClip(RECT* out, const RECT* rect, bool apply, INT width, INT height, const RECT* reference, INT* flags,
              bool clamp);
HRESULT RectFromStr(LPCWSTR text, RECT* rect);
// Maps the source picture into the target (letterbox, crop or no scaling) by rewriting both
// rectangles; false only when the mapping is the identity.
bool VidPropsFitRects(const VX_VID_PROPS* srcProps, const VX_VID_PROPS* dstProps, RECT* srcRect, RECT* dstRect);
