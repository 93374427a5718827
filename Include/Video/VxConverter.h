// The CPU picture conversions of the converter: the picture model (working images over a frame's
// planes), RGB to YUV colour values, the colour-converting copy between pixel formats, the colour
// fill and the quarter turn. Pictures are public pairs of VX_VID_PROPS and QV_VID_PTR; bottom-up RGB
// pictures (positive height) are read through their last row and a negative step.
#pragma once
#include <memory>

#include "Base/VxBlob.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"
#include "Video/ImgResizer.h"
#include "windows.h"

// Working-image FourCCs of planar 8-bit YUV.
inline constexpr INT ePX_YUV8_420_PLANE = static_cast<INT>(0xF0003000u);
inline constexpr INT ePX_YUV8_422_PLANE = static_cast<INT>(0xF0005000u);
// Planar 10-bit 4:2:2 (Y, Cb, Cr planes of 16-bit words, the samples in the low bits), asked of a
// frame's read lock together with one of the colour matrices below.
inline constexpr INT ePX_YUV10_422_PLANE = static_cast<INT>(0xF000500Au);
inline constexpr INT ePX_BT709 = 0x100;
inline constexpr INT ePX_BT2020 = 0x200;
inline constexpr INT ePX_BT601 = 0x300;
inline constexpr INT ePX_ColorsMask = 0x300;

// Kinds of a working image.
enum eVxConvImageKind : INT {
  eVxCIK_Empty = 0,
  eVxCIK_Planar = 1,
  eVxCIK_RGB24 = 3,
  eVxCIK_RGB32 = 4,
};

// The working descriptor of the scaling conversions: planar 8-bit YUV (luma, Cb, Cr, top row first)
// or 3- and 4-byte RGB, with a region of interest per plane. It never owns pixel memory. A copy
// describes the same planes but owns no events: the events stay with the image that made them.
struct VxConvImage {
  struct Size {
    INT cx, cy;
  };
  struct Region {
    INT x, y, cx, cy;
  };
  INT fcc = 0;
  eVxConvImageKind kind = eVxCIK_Empty;
  LPBYTE planes[3] = {};
  INT rowBytes[3] = {};
  Size size[3] = {};
  Region region[3] = {};
  INT totalBytes = 0;
  INT fill[3] = {16, 128, 128};
  HANDLE events[3] = {};

  VxConvImage() = default;
  VxConvImage(const VxConvImage& other) { *this = other; }
  VxConvImage& operator=(const VxConvImage& other);
  ~VxConvImage();
  // Back to empty (fill values 16, 128, 128); the events are kept.
  void Reset();
  bool IsPlanar() const { return kind == eVxCIK_Planar; }
  bool IsRGB() const { return kind == eVxCIK_RGB24 || kind == eVxCIK_RGB32; }
};

// One slice of a conversion spread over threads (see ConvJobSlice).
struct VX_CONV_JOB {
  VX_VID_PROPS propsIn;
  VX_VID_PROPS propsOut;
  QV_VID_PTR ptrIn;
  QV_VID_PTR ptrOut;
  INT colourSpace;
  HANDLE done;
};

// Slice t of N of a job, cut by interleaved rows: the slice holds the displayed rows t, t + N, ...
// with N times the row steps, marked progressive. Without a job the result is all zero.
VX_CONV_JOB* ConvJobSlice(VX_CONV_JOB* result, const VX_CONV_JOB* job, INT slice, INT slices);

// The thread-pool routine of one slice of a colour-converting copy: converts it with one thread,
// sets its `done` event and returns the copy's result.
DWORD WINAPI CopyFrameCCBandProc(LPVOID context);

// The planar path of the colour-converting copy for public pairs: turns bottom-up RGB sides top row
// first and calls VxConverter::CopyFrameCC_Planar.
HRESULT PlanarCopyCC(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                     const VX_VID_PROPS* propsOut, INT colourSpace);

// An empty frame of the process-wide frame factory with a video buffer of `size` bytes.
// CO_E_CLASS_CREATE_FAILED without a factory; otherwise the factory's or the query's error.
HRESULT FrameCreate(INT size, IQvFrame** out);

class CImageConverterM;

namespace VxConverter {

// ---- Pixel-format classes ----
bool IsPlanar(DWORD fcc);     // I420, YV12, NV12, I422, YV16, Y422, Y444
bool IsRGB(DWORD fcc);        // the bottom-up class: r210, ARGB32, RGB8, RGB565, RGB555, RGB24, RGB32
bool Is10Bit(DWORD fcc);      // r210, v210
bool IsPackedYUV(DWORD fcc);  // YUY2, UYVY, HDYC, YVYU
// Field order of a picture: +1 top field first, -1 bottom field first, 0 progressive.
INT FieldOrder(const VX_VID_PROPS* props);

// ---- Picture model ----
HRESULT InitRGB(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props);
HRESULT InitPlanar(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, LPBYTE buffer);
HRESULT InitFromVidPtr(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props,
                       CBLOBHolder<CHeapAlloc>* heap);
HRESULT PropsGet(const VxConvImage* image, VX_VID_PROPS* props, QV_VID_PTR* vidPtr);
// 1 when the destination planes are the image's own (nothing written), 0 after writing, E_FAIL when
// a library call failed.
HRESULT FromPlanar(const VxConvImage* image, const QV_VID_PTR* dst, DWORD dstFcc, LPBYTE temp);
HRESULT FromPlanarChecked(const VxConvImage* image, const QV_VID_PTR* dst, const VX_VID_PROPS* dstProps, LPBYTE temp);
bool RegionSet(VxConvImage* image, const RECT* rect);
bool HasRegion(const VxConvImage* image);
VxConvImage FieldGet(const VxConvImage& image, INT field);
VxConvImage FieldsGet(const VxConvImage& image, INT lumaField, INT chromaField);
HRESULT CloneAs(const VxConvImage* image, VxConvImage* result, LPBYTE buffer, eVxConvImageKind kind);
// The public pair of a rectangle of a frame: the properties returned, the pointer record (when given)
// cropped in place. Unusable properties come back unchanged.
VX_VID_PROPS VidPtrCrop(const VX_VID_PROPS* props, const RECT* rect, QV_VID_PTR* vidPtr);
VX_VID_PROPS VidPtrCropBuffer(const VX_VID_PROPS* props, const RECT* rect, LPBYTE buffer, LPBYTE* plane0);
VX_VID_PROPS VidPropsCrop(const VX_VID_PROPS* props, const RECT* rect, QV_VID_PTR* vidPtr);
// The public pair of one field (0 the first in time, 1 the second).
VX_VID_PROPS FieldPropsGet(const VX_VID_PROPS* props, INT field, QV_VID_PTR* vidPtr);
void ImageLibInitOnce();

// ---- Colour values ----
// The sample pattern of an RGB colour (0x00BBGGRR) in a YUV format; -1 for other formats.
INT RGB2YUV(DWORD fcc, INT colour);

// ---- Colour fill ----
// Paints the whole picture with a colour 0xAABBGGRR at an opacity (1.0 and above opaque). S_FALSE
// when the opacity is below 1/128. `area` is accepted and does not narrow the fill.
HRESULT ColorFill(const VX_VID_PROPS* props, const QV_VID_PTR* vidPtr, INT colour, double opacity,
                  const INT* area = nullptr);
HRESULT ColorFillBuffer(const VX_VID_PROPS* props, LPBYTE buffer, INT colour, double opacity);

// ---- Grey masks ----
// One byte a pixel, rows of the mask's width rounded up to 8: the grey (0.333 a colour byte) of an
// RGB32 picture at its size; or of any supported picture (ARGB32 alpha, YUV luma stretched from
// 16..235 to 0..255, RGB grey), scaled linearly to the mask's size when it differs.
HRESULT MaskGetRGB32(const QV_VID_PTR* src, const VX_VID_PROPS* srcProps, const VX_VID_PROPS* maskProps,
                     const QV_VID_PTR* mask);
HRESULT MaskGet(const QV_VID_PTR* src, const VX_VID_PROPS* srcProps, const VX_VID_PROPS* maskProps,
                const QV_VID_PTR* mask);

// ---- Mix and mirror ----
// Mixes the added picture onto the destination over their common top-left area at a level, 0
// (destination unchanged) to 1 (added picture only): destination x K / 128 + added x H / 128 with
// H = round(level x 128), K = 128 - H, per plane for planar YUV, per byte of packed YUV and RGB;
// ARGB32 is laid over the destination with its alpha (an ARGB32 added picture turns an RGB32
// destination's properties into ARGB32). The scaled copy of the added picture goes to `holder`
// when given (grown as needed), else to a block of the call; the added picture is never written.
// 10-bit destinations: VFW_E_TYPE_NOT_ACCEPTED; other formats of the two sides, or unusable
// properties: VFW_E_INVALIDMEDIATYPE; formats without a mix (NV12 ...) are left and give S_OK.
HRESULT Mix(const QV_VID_PTR* dest, VX_VID_PROPS* propsDest, const QV_VID_PTR* add, const VX_VID_PROPS* propsAdd,
            double level, CBLOBHolder<CHeapAlloc>* holder);
// Mirrors a picture in place: mode 1 left to right, 2 top to bottom, any other both. A flipped
// interlaced picture then moves up by one row to keep its field order. NV12, Y422 and Y444:
// E_NOTIMPL; unusable properties or records: E_INVALIDARG.
HRESULT MirrorFrame(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, INT mode);

// ---- Mixing blocks into the output ----
// How an ARGB32 picture is laid over an ARGB32 or RGB32 destination: premultiplied "over" (the
// drawing's), straight "over", or a cross-fade by the global alpha alone.
enum eVxMixArgb : INT {
  eVxMA_OverPremul = 0,
  eVxMA_Over = 1,
  eVxMA_Blend = 4,
};
// The 8-bit mask plane of a picture: RGB8, the picture's width (even for non-RGB pictures), top-down
// rows of the width rounded up to 8 bytes.
VX_VID_PROPS MaskPlaneProps(const VX_VID_PROPS* picture);
// Mixes the added picture (the destination's pixel format; HDYC counts as UYVY, RGB32 as ARGB32)
// over the common top-left area of both at `alpha`, with an optional mask (one byte a pixel, 255
// opaque; `maskPitch` 0 or below takes the mask plane's). `pictureAlpha` marks a mask that is the
// picture's own alpha. Rows of RGB pictures correspond top to top however each is stored.
// S_FALSE for an empty common area; E_POINTER for missing records; E_INVALIDARG for different
// layouts or an unsupported format; E_FAIL when an image-layer step fails.
HRESULT MixImage_Mask8(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const QV_VID_PTR* add,
                       const VX_VID_PROPS* propsAdd, bool pictureAlpha, const BYTE* mask, const BYTE* chromaMask,
                       INT maskPitch, double alpha, INT argbMode);
// The same into a rectangle of the destination: the rectangle is limited to the picture, and where
// its left or top edge was moved inward the added picture and its masks are entered as far in.
HRESULT MixImageRect(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const RECT& rect, const QV_VID_PTR* add,
                     const VX_VID_PROPS* propsAdd, bool pictureAlpha, const QV_VID_PTR* mask,
                     const QV_VID_PTR* chromaMask, double alpha, INT argbMode);
// The drawing's form: the added picture and its mask plane as buffers, premultiplied "over" for ARGB32.
HRESULT MixImageBuf(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const RECT& rect, LPBYTE add,
                    const VX_VID_PROPS* propsAdd, bool pictureAlpha, LPBYTE mask, double alpha);
// Coloured strips around (positive widths) or inside (negative widths) a rectangle, at `alpha`, in
// the order left, top, right, bottom (`widths` and `colours` 0xAABBGGRR in that order). Outer strips
// cover one corner each. The element size (relative to the frame) places an inner strip whose side
// lies outside the frame. E_INVALIDARG for missing records; E_NOTIMPL for NV12.
HRESULT DrawBorders(const VX_VID_PROPS* props, const QV_VID_PTR* planes, double elementWidth, double elementHeight,
                    const RECT& rect, double alpha, const INT* widths, const DWORD* colours);

// ---- Colour-converting copy ----
// Copies the common top-left area of two pictures, converting the pixel format; colour space 0
// BT.601, any other value BT.709. With two or more threads a conversion between two formats is
// split into interleaved row slices; the call returns the first failure of its slices.
HRESULT CopyFrameCC_VidPtr(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                           const VX_VID_PROPS* propsOut, INT colourSpace, INT threads);
HRESULT CopyFrameCC(LPBYTE in, LPBYTE out, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut);
HRESULT CopyFrameCC_Planar(LPBYTE const in[3], LPBYTE const out[3], const INT inSteps[3], const INT outSteps[3],
                           const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT colourSpace);

// ---- Scaling between working images ----
// The resize method of a scaling quality code (10 and above first reduced by 10): 1 and below
// nearest (1), 2-3 linear (2), 4-7 Catmull-Rom cubic (6), 8 super-sampling (8), 9 Lanczos (16).
INT ResizeMethodFromQuality(INT quality);
// Scales the source region into the destination region: RGB pairs by Copy_Resize, planar pairs by
// ResizePlanar, a mixed pair through a planar 4:2:2 intermediate in the holder (required).
// `resizers` (three, one a plane, or null) keep the library's set-up between calls.
HRESULT ImageResize(const VxConvImage* src, const VxConvImage* dst, INT lumaMethod, INT chromaMethod,
                    CBLOBHolder<CHeapAlloc>* buffer, CImgResizer* resizers = nullptr);
// Both RGB: a copy for equal region sizes (3 and 4 bytes a pixel either way, a fourth byte 255),
// else a resize with the quality code's method (through ARGB32 when the kinds differ). The rest of a
// destination plane with a region takes the fill pixel.
HRESULT Copy_Resize(const VxConvImage* src, const VxConvImage* dst, INT quality, CBLOBHolder<CHeapAlloc>* buffer);
// Both planar: planes one after another up to 720 x 576, larger pictures with the chroma planes on
// a pool work item; returns the first failure and never returns while the work item runs.
HRESULT ResizePlanar(const VxConvImage* src, const VxConvImage* dst, INT lumaMethod, INT chromaMethod,
                     CImgResizer* resizers = nullptr);
HRESULT ResizePlane(const VxConvImage* src, const VxConvImage* dst, INT method, INT plane,
                    CImgResizer* resizers = nullptr);

// ---- Scaling conversions ----
// Eye selector of a 3D picture: both halves, the left (or top) half, the right (or bottom) half.
enum eVxConvEye : INT {
  eVxCE_Both = -1,
  eVxCE_First = 0,
  eVxCE_Second = 1,
};
// Packing flags of eVideoFormat for 3D pictures: two halves side by side or top and bottom.
inline constexpr LONG kVxVF_3D_SideBySide = 0x200;
inline constexpr LONG kVxVF_3D_TopBottom = 0x400;

// The result of a conversion that raised an exception (ERROR_CAN_NOT_COMPLETE).
inline constexpr HRESULT kConvExceptionResult = static_cast<HRESULT>(0x80070428);
// ConvertFrame8 on a picture that is not RGB8.
inline constexpr HRESULT kConvNotRGB8 = static_cast<HRESULT>(0x80040248);

// Corrected sizes of two pictures of formats that carry a few extra lines (NTSC pictures of 486
// lines against 480): for each NTSC side the smaller of its height and its format's standard
// height (the sign kept), the smaller of both when both are NTSC; `cutIn`/`cutOut` receive the
// lines to drop at the top of each (counted for positive heights only). Widths become even when
// either side is not RGB.
void SizeCorrect(const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, VX_VID_PROPS* correctedIn,
                 VX_VID_PROPS* correctedOut, INT* cutIn, INT* cutOut);
// Applies the output's size correction to `vidPtr` (started from `from` when given): each plane
// moves down by the lines to cut (half as many for vertically subsampled chroma) and shrinks. An
// RGB32 or ARGB32 output wider than its corrected width has the columns beyond it cleared first.
HRESULT SizeCorrectVidPtr(QV_VID_PTR* vidPtr, const QV_VID_PTR* from, const VX_VID_PROPS* propsIn,
                          const VX_VID_PROPS* propsOut);

// The conversion buffers and library set-ups of one engine, kept between calls so that a stream
// of one geometry reuses them. One thread uses an engine at a time.
class CVxConvEngine {
 public:
  // The heap buffers of one conversion.
  enum eBuffer : INT {
    eBuf_Source = 0,   // the input as planar YUV
    eBuf_Dest = 1,     // the output as planar 4:2:2 before it is written in its format
    eBuf_Work = 2,     // the intermediate of a mixed RGB/YUV resize
    eBuf_Write = 3,    // scratch of writing the output format
    eBuf_Count = 4,
  };
  CVxConvEngine();
  ~CVxConvEngine();
  CVxConvEngine(const CVxConvEngine&) = delete;
  CVxConvEngine& operator=(const CVxConvEngine&) = delete;

  CBLOBHolder<CHeapAlloc>& Buffer(eBuffer index) { return m_buffers[index]; }
  // Three plane resizers of the working-image scaler.
  CImgResizer* Resizers() { return m_resizers; }
  CImgResizer& Resizer8() { return m_resizer8; }
  CImageConverterM& ImageConverter() { return *m_imageConverter; }
  // Frees every buffer and set-up; the engine stays usable.
  void Free();

 private:
  CBLOBHolder<CHeapAlloc> m_buffers[eBuf_Count];
  CImgResizer m_resizers[3];
  CImgResizer m_resizer8;
  std::unique_ptr<CImageConverterM> m_imageConverter;
};

// Converts one picture into a picture of another size, pixel format, interlace and 3D packing: the
// whole frame (`outF12`) or separate field records (`outF1` the first field in time, `outF2`);
// the records of absent outputs are null. Quality as ResizeMethodFromQuality, 10 and above always
// on the field-aware scaler; `colourSpace` as CopyFrameCC_VidPtr; `fieldWise` non-zero scales
// interlaced pictures field by field. `engine` may be null (then buffers live for the call only).
HRESULT ConvertFrame_Format(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                            const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                            const VX_VID_PROPS* propsOut, INT quality, INT colourSpace, INT eye, INT fieldWise);
// The scaler ConvertFrame_Format takes for a pair (after its 3D and NTSC preparation): the
// field-aware kernels for a quality of 10 and more, or for an interlaced reduction with cubic or
// better filters; working images otherwise, always for NV12 and for formats without kernels.
enum eVxConvScaler : INT {
  eVxCS_Images = 2,
  eVxCS_Kernels = 3,
};
eVxConvScaler ScalerChoose(const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality);
// The two scalers behind it, on the same records and with the library's interpolation code:
// through working images (ConvertFrame2, any pair of formats) or through the image converter's
// field-aware kernels (ConvertFrame3). Rectangles come from the scale type (letter-box by
// default, the bars black); equal rectangle sizes are a copy.
HRESULT ConvertFrame2(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                      const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                      const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation, INT fieldWise);
// A whole-frame conversion on buffers of the call, fields kept apart.
inline HRESULT ConvertFrame2(const QV_VID_PTR* input, const QV_VID_PTR* output, const VX_VID_PROPS* propsIn,
                             const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation) {
  return ConvertFrame2(nullptr, input, output, nullptr, nullptr, propsIn, propsOut, colourSpace, interpolation, 1);
}
HRESULT ConvertFrame3(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                      const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                      const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation, INT fieldWise);
// The block scaling quality code q of the mixer: 10 and above asks for the field-aware scaler and
// counts as q - 10; the interpolation is 1 for q <= 0, q for 1 and 2, 2 for 3, 6 for 4-7, 8 for 8 and
// 16 above.
INT QualityInterpolation(INT quality, bool* fieldAware = nullptr);
// Colour matrices of a conversion: none (RGB to RGB), BT.601, BT.709, BT.2020.
enum eVxColourHint : INT {
  eVxCH_None = -1,
  eVxCH_BT601 = 0,
  eVxCH_BT709 = 1,
  eVxCH_BT2020 = 2,
};
// One picture into another in one step (crop already applied, scale and format change): the
// field-aware scaler (interpolation at least 6) when neither side is RGB8 and either the quality
// asks for it or an interlaced picture is reduced with a filter above linear; the working-image
// scaler with the quality's interpolation otherwise. E_INVALIDARG without properties.
HRESULT ConvertFrameSelect(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* output,
                           const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint);
// ConvertFrameSelect with an exception raised inside logged and answered as kConvExceptionResult.
HRESULT ConvertFrame(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* output,
                     const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint);
// RGB8 (8-bit mask) pictures in whole buffers: a copy for equal rectangles, else a one-channel
// resize, field by field for an interlaced input.
HRESULT ConvertFrame8(LPBYTE input, LPBYTE output, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                      INT quality, CVxConvEngine* engine = nullptr);

// ---- Rotation ----
// Fits the turned source into the output (letter-box by default), scales it linearly where the
// sizes differ and turns it a quarter turn (right: clockwise).
HRESULT RotateScale(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                    const VX_VID_PROPS* propsOut, bool right, bool interlaced);
// A new frame of the source's pixel format holding the source turned a quarter turn; with output
// properties their size is used.
HRESULT Rotate90(bool right, IQvFrame* source, IQvFrame** out, const VX_VID_PROPS* propsOut = nullptr);

}  // namespace VxConverter
