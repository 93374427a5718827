// The image kernels of the scaling conversions: the basic scaler (one picture of 1, 3 or 4 bytes a
// pixel, resized vertically by the interlace scaler and horizontally by the imaging library, then
// optionally sharpened or softened) and the rule that picks an interpolation for the scaling
// quality setting.
#pragma once
#include <memory>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "Video/VxConverter.h"
#include "Video/InterlaceScalerM.h"
#include "windows.h"

// A picture of the image kernels. fccType is a FourCC or the first word of an RGB subtype
// (0xE436EB7A 8-bit single channel, always top-down; 0xE436EB7D 24-bit; 0xE436EB7E and 0x773C9AC0
// 32-bit): a positive RGB height means bottom-up storage. nRowWidth is pixels a stored row, 0 = nWidth.
struct IMG_PIC {
  DWORD fccType;
  INT nWidth;
  INT nHeight;
  INT nRowWidth;
};

// Interpolation codes of IMG_SCALE_PARAM::nType.
enum eImgInterpolation : INT {
  eImgI_Nearest = 1,
  eImgI_Linear = 2,
  eImgI_Cubic = 4,
  eImgI_CubicBSpline = 5,
  eImgI_CatmullRom = 6,
  eImgI_CubicB05C03 = 7,
  eImgI_Super = 8,
  eImgI_Lanczos = 16,
};

struct IMG_SCALE_PARAM {
  INT nType;           // eImgInterpolation
  double dblSigma;     // sigma of the interlace scaler
  INT nScaleFlags;     // flags of the interlace scaler (eVxInterlaceScaleMode | eVxInterlaceScaleFlags)
  SHORT nSharp;        // -50 (soften) .. 50 (sharpen)
};

inline constexpr DWORD kImgFccGray8 = 0xE436EB7Au;

// Bytes of a stored row and of the whole picture; 0 without a record.
INT Img_RowBytes(const IMG_PIC* pic);
INT Img_PicSize(const IMG_PIC* pic);

// The integer filter of a sharpness: 3x3 (row by row), or its middle row alone (1x3) once the
// vertical direction has been scaled. The sharpness is limited to -50 .. 50.
struct IMG_SHARP_KERNEL {
  SHORT k[9];
  INT rows;  // 3 or 1 (then k[0..2] hold the row)
  INT divisor;
};
IMG_SHARP_KERNEL Img_SharpKernel(INT sharp, bool rowOnly);

class CImgResizer;

class CBasicScaler {
 public:
  CBasicScaler();
  ~CBasicScaler();
  CBasicScaler(const CBasicScaler&) = delete;
  CBasicScaler& operator=(const CBasicScaler&) = delete;

  // Resizes (and sharpens) one picture; a standard exception is logged and gives 0x80070428.
  HRESULT SEH_Resize_n_Sharp(const BYTE* src, BYTE* dst, const IMG_PIC* picIn, const IMG_PIC* picOut,
                             bool interlaced, const IMG_SCALE_PARAM* param);
  // One plane of 8-bit samples with the given sizes and row bytes.
  HRESULT ResizePlane(const BYTE* src, BYTE* dst, VxConvImage::Size sizeIn, INT rowBytesIn, VxConvImage::Size sizeOut, INT rowBytesOut,
                      bool interlaced, const IMG_SCALE_PARAM* param);
  // Frees the interlace scaler's tables and the resize set-ups.
  void Close();

  // When set, the horizontal pass resizes the two fields as two bands of a band crew.
  void ParallelSet(bool parallel) { m_bParallel = parallel; }
  bool Parallel() const { return m_bParallel; }
  CInterlaceScalerM& InterlaceScaler() { return m_scaler; }

 private:
  struct FieldJob;
  HRESULT Resize_n_Sharp(const BYTE* src, BYTE* dst, const IMG_PIC* picIn, const IMG_PIC* picOut, bool interlaced,
                         const IMG_SCALE_PARAM* param);
  HRESULT Horizontal(const BYTE* src, INT srcStep, VxConvImage::Size srcSize, BYTE* dst, INT dstStep, VxConvImage::Size dstSize, INT type,
                     INT channels, bool fieldSplit);

  CInterlaceScalerM m_scaler;
  std::unique_ptr<CImgResizer> m_resizers[2];
  bool m_bParallel = false;
};

// ---- Image converter ----

// Row bytes and layout facts of a picture record; false for a code outside the format table, a
// negative width, a row width below the width, or an odd width of a YUV code.
bool Img_PicFormatCheck(const IMG_PIC* pic);
// Clips the source and destination rectangles (null: the whole picture) to their pictures. Scaled:
// the factors are the rectangles' size ratios and an edge cut on one side moves the matching edge
// of the other by the cut times the factor; not scaled: both are cut to the common size. E_INVALIDARG
// for missing pictures or empty rectangles, S_FALSE when a rectangle lies outside its picture.
HRESULT Img_RectsClip(const IMG_PIC* picIn, const IMG_PIC* picOut, RECT* srcRect, RECT* dstRect, bool scaled);
// Per 4-byte group (b0, b1, b2, b3): left gives (b1, b2, b3, b0), right (b3, b0, b1, b2); rows of
// `widthPx` pixels of 2 bytes.
void Img_RotateLeft32(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT widthPx, INT rows);
void Img_RotateRight32(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT widthPx, INT rows);
// The scale parameter of a conversion: supersampling on an enlargement becomes Catmull-Rom, the
// sigma follows the type, a progressive picture gets the progressive mode.
IMG_SCALE_PARAM Img_ScaleParam(INT interpolation, double xFactor, bool interlaced, INT flags);

// Converts one picture into another: pixel format (packed and planar 4:2:2 and 4:2:0 YUV, 24- and
// 32-bit RGB), rectangle and size. One caller at a time (the object's lock).
class CImageConverterM {
 public:
  CImageConverterM();
  ~CImageConverterM();
  CImageConverterM(const CImageConverterM&) = delete;
  CImageConverterM& operator=(const CImageConverterM&) = delete;

  HRESULT Convert(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn, const IMG_PIC* picOut,
                  bool interlaced, const RECT* srcRect, const RECT* dstRect, INT interpolation, INT flags);
  // Equal sizes: copy or format conversion of the source rectangle into the destination rectangle.
  HRESULT CopyConvert(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn,
                      const IMG_PIC* picOut, const RECT* srcRect, const RECT* dstRect);
  void Close();

  // When set (the default), luma and chroma planes are scaled as two bands of a band crew.
  void ParallelSet(bool parallel) { m_bParallel = parallel; }

 private:
  struct View;
  struct PlanesJob;
  HRESULT CopyConvertLocked(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn,
                            const IMG_PIC* picOut, const RECT& src, const RECT& dst);
  HRESULT ScaleRGB(const View& in, const View& out, const QV_VID_PTR* input, const IMG_PIC* picIn,
                   const RECT& src, const IMG_SCALE_PARAM& param, bool interlaced);
  HRESULT ScaleYUV(const View& in, const View& out, const IMG_SCALE_PARAM& param, bool interlaced);
  // The source at its own size in the packed code `fcc` and row order, in the work buffer.
  HRESULT ConvertAtSourceSize(const View& in, DWORD fcc, bool bottomUp, INT w, INT step, INT colourSpace, View* work);
  // An RGB source into a YUV output: through packed 4:2:2 at the source size.
  HRESULT ScaleFromRGB(const View& in, const View& out, const IMG_SCALE_PARAM& param, bool interlaced);
  HRESULT ScalePackedRows(const View& in, const View& out, const IMG_SCALE_PARAM& param);
  HRESULT ScalePlanes(BYTE* const src[3], BYTE* const dst[3], const VxConvImage::Size srcSize[3],
                      const VxConvImage::Size dstSize[3], const INT srcStep[3], const INT dstStep[3],
                      bool interlaced, const IMG_SCALE_PARAM& param);
  HRESULT ScalePlanesMT(BYTE* const src[3], BYTE* const dst[3], const VxConvImage::Size srcSize[3],
                        const VxConvImage::Size dstSize[3], const INT srcStep[3], const INT dstStep[3],
                        bool interlaced, const IMG_SCALE_PARAM& param);
  BYTE* Buffer(INT index, size_t bytes);

  CBasicScaler m_scalers[3];
  std::vector<BYTE> m_buffers[3];
  CRITICAL_SECTION m_cs;
  bool m_bParallel = true;
};

// The interpolation for a scaling quality that is not set (quality <= 0): 18 or 16 between
// interlaced pictures, 16 from interlaced to progressive, else 8 for reductions by more than 3 and
// 6. A positive quality is returned as it is. Values of 10 and more ask for the field-aware path.
INT ScalingQualityResolve(INT quality, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT fieldArg);
