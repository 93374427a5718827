/*
 * Turns a source frame into the picture and masks of one block, at the size of the block's target
 * and in a format that follows the output's. PrepareBlock first leaves out unchanged frames and
 * passes GPU frames on as they are. For the rest it picks the field, crops, converts, makes the
 * mask, mirrors and scales the screen mask. The block's rectangles are read under its block lock,
 * and the picture is then built under its picture lock. Conversions go through ConvertLocked, so
 * that an engine with a lock is used by one caller at a time.
 */
#include "VxBlockPrepare.h"

#include <ipp.h>

#include <cmath>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxMixerStream";

using Lock = CComCritSecLock<CComAutoCriticalSection>;

// Compares byte by byte, so a difference in any field makes a stored mask count as outdated.
bool Same(const VX_VID_PROPS& a, const VX_VID_PROPS& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
DWORD Fcc(eQvCC fcc) { return static_cast<DWORD>(fcc); }
bool IsRGB(eQvCC fcc) { return VxConverter::IsRGB(Fcc(fcc)); }
// Packed YUV pixels share their chroma in pairs, so edges must fall on even positions; RGB can be
// cut anywhere.
INT Align(const VX_VID_PROPS& output) { return IsRGB(output.fccType) ? 1 : 2; }

// The frame's properties and planes, or false.
bool FramePicture(IUnknown* frame, VX_VID_PROPS* props, QV_VID_PTR* planes) {
  CComQIPtr<IQvFrame> f(frame);
  VX_AV_PROPS av{};
  // `props` is written only when both the properties and the planes could be read.
  if (!f || FAILED(f->QvAVPropsGet(&av, nullptr)) || FAILED(f->QvVideoGetBytesEx(planes))) return false;
  *props = av.vidProps;
  return true;
}

bool IsGpuFrame(const VX_VID_PROPS& props) { return (props.eGPUFlags & eGTF_GPU_FormatMask) != eGTF_CPU_Frame; }

// The colour matrix of a conversion from `source` into `picture`.
INT ColourHint(IUnknown* frame, const VX_VID_PROPS& source, const VX_VID_PROPS& picture) {
  auto byLines = [](const VX_VID_PROPS& p) {
    // A frame of 576 lines counts as BT601 and one of 720 as BT709; HDYC is BT709 at any height.
    return p.fccType == eQvCC_HDYC || std::abs(p.nHeight) > 625 ? VxConverter::eVxCH_BT709 : VxConverter::eVxCH_BT601;
  };
  // Between RGB formats no matrix is needed. From RGB to YUV the picture's size decides, because
  // the source has no matrix of its own.
  if (IsRGB(source.fccType)) return IsRGB(picture.fccType) ? VxConverter::eVxCH_None : byLines(picture);
  CComQIPtr<IQvFrame> f(frame);
  CComBSTR text;
  // For a YUV source the frame's own "v_colors" goes before the line count; an unknown name falls
  // through to the count.
  if (f && SUCCEEDED(f->QvStrGet(CComBSTR(u"v_colors"), &text)) && text.Length()) {
    if (_wcsicmp(text, u"BT601") == 0) return VxConverter::eVxCH_BT601;
    if (_wcsicmp(text, u"BT709") == 0) return VxConverter::eVxCH_BT709;
    if (_wcsicmp(text, u"BT2020") == 0) return VxConverter::eVxCH_BT2020;
  }
  return byLines(source);
}

// The picture's properties: the output's at the target's size, ignoring the aspect.
VX_VID_PROPS PictureProps(const VX_VID_PROPS& output, const VX_VID_PROPS& source, const RECT& target) {
  VX_VID_PROPS pic = output;
  pic.eVideoFormat = eVxVF_Custom;
  pic.nWidth = target.right - target.left;
  const LONG h = target.bottom - target.top;
  // The output's sign is kept, so a bottom-up output gets a bottom-up picture.
  pic.nHeight = output.nHeight < 0 ? -h : h;
  pic.eScaleType = eVxST_IgnoreAR;
  // Keeps the source's alpha, which RGB32 would drop, although the output itself is RGB32.
  if (source.fccType == eQvCC_ARGB32 && output.fccType == eQvCC_RGB32) pic.fccType = eQvCC_ARGB32;
  // Comes last because the row size depends on the final format and width.
  pic.nRowBytes = FourCCRowBytes(Fcc(pic.fccType), pic.nWidth);
  return pic;
}

// Makes `plane` an 8-bit mask at the size of `pic` from a picture.
HRESULT MaskPlaneMake(CBLOBHolder<CHeapAlloc>& plane, const VX_VID_PROPS& pic, const QV_VID_PTR* from,
                      const VX_VID_PROPS& fromProps, size_t minimum = 0) {
  const VX_VID_PROPS maskProps = VxConverter::MaskPlaneProps(&pic);
  // `minimum` lets a caller ask for a larger buffer than the mask itself takes.
  const size_t bytes = std::max(static_cast<size_t>(maskProps.nRowBytes) * std::abs(maskProps.nHeight), minimum);
  if (FAILED(plane.SizeSet(static_cast<DWORD>(bytes), true))) return E_OUTOFMEMORY;
  QV_VID_PTR mask{};
  FramePlanesSetup(&mask, &maskProps, plane.Data(), false);
  return VxConverter::MaskGet(from, &fromProps, &maskProps, &mask);
}

// The slot's picture as the source of a mask.
bool SlotPicture(const VxVideoBlock& block, eMaskSlot slot, VX_VID_PROPS* props, QV_VID_PTR* planes) {
  const BYTE* data = block.MaskPicture(slot, props);
  if (!data) return false;
  // The cast only fits the plane structure; the picture is used as the source of a mask and not
  // written.
  FramePlanesSetup(planes, props, const_cast<LPBYTE>(data), false);
  return true;
}

// The element's mask: remade when the picture's size or format changed since it was scaled.
HRESULT ElementMask(VxVideoBlock& block, const VX_VID_PROPS& pic) {
  // The mask is scaled again only when the picture's properties differ from those stored with it.
  // They are stored after a success only, so a failure is tried again next time.
  if (Same(block.MaskScaledFor(eMaskSlot::Mask), pic)) return S_OK;
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  SlotPicture(block, eMaskSlot::Mask, &props, &planes);
  // The mask now comes from the element's own picture and not from the alpha of the source.
  block.PictureAlphaFlagSet(false);
  const HRESULT hr = MaskPlaneMake(block.MaskPlane(), pic, &planes, props);
  if (SUCCEEDED(hr)) block.MaskScaledForSet(eMaskSlot::Mask, pic);
  return hr;
}

// A mask frame attached to the source: its part under the same field and crop as the mask plane.
void AttachedMask(IUnknown* frame, INT field, const RECT& crop, const VX_VID_PROPS& source, VxVideoBlock& block,
                  const VX_VID_PROPS& pic) {
  CComQIPtr<IQvFrame> f(frame);
  CComPtr<IUnknown> object;
  if (!f || FAILED(f->QvObjGet(CComBSTR(u"mask"), &object, FALSE)) || !object) return;
  CComQIPtr<IQvFrame> mask(object);
  if (!mask) return;
  // The crop is in source pixels, so it is passed as an absolute rectangle of left, top, width and
  // height.
  QV_RECT rect{double(crop.left), double(crop.top), double(crop.right - crop.left), double(crop.bottom - crop.top),
               eQvRT_Absolute};
  CComPtr<IQvFrame> part;
  // Field numbers 0 and 1 become the codes 1 and 2; any other number becomes 0.
  const LONG fieldCode = field == 0 ? 1 : field == 1 ? 2 : 0;
  if (FAILED(mask->QvCut(fieldCode, &rect, &part)) || !part) return;
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  if (!FramePicture(part, &props, &planes)) return;
  block.PictureAlphaFlagSet(false);
  // A mask that could not be made is freed, so the block doesn't go on with a partly filled plane.
  if (FAILED(MaskPlaneMake(block.MaskPlane(), pic, &planes, props))) block.MaskPlane().Free();
}

// An ARGB32 source into a packed YUV or RGB picture: scaled as ARGB32 first, its alpha the mask.
HRESULT ArgbIntoPicture(const VX_MIX_CONVERTER& converter, const QV_VID_PTR& src, const VX_VID_PROPS& srcProps,
                        VxVideoBlock& block, const VX_VID_PROPS& pic, const QV_VID_PTR& out, INT quality, INT hint) {
  VX_VID_PROPS scaledProps = srcProps;
  scaledProps.eVideoFormat = eVxVF_Custom;
  scaledProps.nWidth = pic.nWidth;
  // Keeps the source's line order, so this step only scales; the second conversion deals with a
  // different order.
  scaledProps.nHeight = srcProps.nHeight < 0 ? -std::abs(pic.nHeight) : std::abs(pic.nHeight);
  scaledProps.nRowBytes = FourCCRowBytes(Fcc(eQvCC_ARGB32), pic.nWidth);
  scaledProps.eScaleType = eVxST_IgnoreAR;
  CBLOBHolder<CHeapAlloc> temp;
  // Starts as the source's planes, so a source that already has the right size is used without a
  // copy.
  QV_VID_PTR scaled = src;
  if (srcProps.nWidth != scaledProps.nWidth || std::abs(srcProps.nHeight) != std::abs(scaledProps.nHeight)) {
    if (FAILED(temp.SizeSet(static_cast<DWORD>(VidPropsBufferSize(&scaledProps)), true))) return E_OUTOFMEMORY;
    FramePlanesSetup(&scaled, &scaledProps, temp.Data(), false);
    const HRESULT hr = ConvertLocked(converter, &src, &scaled, &srcProps, &scaledProps, quality, VxConverter::eVxCH_None);
    if (!(VX_ASSERT_HR_AT(kSource, hr) == 1)) return hr;
  } else {
    // The planes are still the source's, so its own row size has to go with them.
    scaledProps = srcProps;
  }
  const HRESULT hr = ConvertLocked(converter, &scaled, &out, &scaledProps, &pic, quality, hint);
  VX_ASSERT_HR_AT(kSource, hr);
  // The mask is taken from the scaled ARGB32 copy, since a YUV picture has no alpha. The flag is
  // set only if that worked.
  if (!IsRGB(pic.fccType) && SUCCEEDED(MaskPlaneMake(block.MaskPlane(), pic, &scaled, scaledProps)))
    block.PictureAlphaFlagSet(true);
  return hr;
}

// Mirrors the picture (and the mask plane, where the format takes it) for the target's swap bits.
void Mirror(VxVideoBlock& block, const VX_VID_PROPS& pic, INT swapBits) {
  if (!swapBits || VxConverter::IsPlanar(Fcc(pic.fccType))) return;
  // IPP names the axis of reflection: swapped left and right (bit 1) is a mirror about the
  // vertical axis, and swapped top and bottom (bit 2) about the horizontal one.
  const IppiAxis axis = swapBits == 1 ? ippAxsVertical : swapBits == 2 ? ippAxsHorizontal : ippAxsBoth;
  const IppiSize size{pic.nWidth, std::abs(pic.nHeight)};
  const INT step = pic.nRowBytes;
  LPBYTE p = block.Picture();
  const VX_VID_PROPS maskProps = VxConverter::MaskPlaneProps(&pic);
  auto mirrorMask = [&] {
    if (LPBYTE m = block.MaskPlane().Data()) ippiMirror_8u_C1IR(m, maskProps.nRowBytes, {maskProps.nWidth, size.height}, axis);
  };
  switch (pic.fccType) {
    case eQvCC_ARGB32:
    case eQvCC_RGB32:
      ippiMirror_8u_C4IR(p, step, size, axis);
      return;
    case eQvCC_RGB24:
      ippiMirror_8u_C3IR(p, step, size, axis);
      mirrorMask();
      return;
    case eQvCC_UYVY:
    case eQvCC_HDYC:
    case eQvCC_YUY2:
    case eQvCC_YVYU: {
      // A 16-bit unit holds one pixel's luma and one chroma byte, so mirroring units keeps each
      // luma byte whole and in its place within the unit.
      ippiMirror_16u_C1IR(reinterpret_cast<Ipp16u*>(p), step, size, axis);
      if (swapBits & 1) {
        // Reversed 2-byte units leave each pair's chroma bytes exchanged: put them back.
        static const int kLumaFirst[4] = {0, 3, 2, 1}, kChromaFirst[4] = {2, 1, 0, 3};
        // YUY2 bytes Y0 U Y1 V become Y1 V Y0 U after the mirror, and the order 0, 3, 2, 1 gives
        // Y1 U Y0 V. UYVY has chroma first and needs 2, 1, 0, 3.
        const bool chromaFirst = pic.fccType == eQvCC_UYVY || pic.fccType == eQvCC_HDYC;
        // Each group of four bytes covers two pixels, hence half the width. A vertical flip alone
        // leaves the pairs intact and skips this.
        ippiSwapChannels_8u_C4IR(p, step, {size.width / 2, size.height}, chromaFirst ? kChromaFirst : kLumaFirst);
      }
      mirrorMask();
      return;
    }
    default:
      return;
  }
}

// The screen mask at the output's size, remade when the output changed since it was scaled.
void ScreenMask(VxVideoBlock& block, const VX_VID_PROPS& output) {
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  // A block without a screen mask picture needs no work here.
  if (!SlotPicture(block, eMaskSlot::ScreenMask, &props, &planes)) return;
  if (Same(block.MaskScaledFor(eMaskSlot::ScreenMask), output)) return;
  // The plane gets at least the bytes of a whole output frame, even though the mask takes less.
  if (SUCCEEDED(MaskPlaneMake(block.ScreenMaskPlane(), output, &planes, props, static_cast<size_t>(VidPropsBufferSize(&output)))))
    block.MaskScaledForSet(eMaskSlot::ScreenMask, output);
}

}  // namespace

HRESULT ConvertLocked(const VX_MIX_CONVERTER& converter, const QV_VID_PTR* input, const QV_VID_PTR* output,
                      const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint) {
  // Without a lock the engine is called directly. Otherwise the lock is held for this one
  // conversion and not for the whole preparation.
  if (!converter.lock) return VxConverter::ConvertFrame(converter.engine, input, output, propsIn, propsOut, quality, colourHint);
  Lock lock(*converter.lock);
  return VxConverter::ConvertFrame(converter.engine, input, output, propsIn, propsOut, quality, colourHint);
}

HRESULT PrepareBlock(const VX_MIX_FIELD& field, const VX_VID_PROPS* output, VxVideoBlock* block,
                     const VX_MIX_CONVERTER& converter, INT quality) {
  if (!block || !field.cpFrameSrc || !output) return E_FAIL;
  IUnknown* frame = field.cpFrameSrc;
  {
    const VX_VID_PROPS pic = block->PictureProps();
    const CComPtr<IUnknown> prepared = block->PreparedSource();
    // The work is skipped only for whole frames (field number 2 or more). Fields 0 and 1 of a
    // frame have the same source pointer but different lines, so they are prepared each time.
    if (VidPropsIsValid(&pic, true) && pic.fccType == output->fccType && field.nField >= 2 && prepared == frame) return S_FALSE;
  }
  VX_ASSERT_TEXT_AT(kSource, field.cpFrameSrcF2 == nullptr, "_pField->cpFrameSrcF2 == 0");
  VX_VID_PROPS src{};
  QV_VID_PTR planes{};
  if (!FramePicture(frame, &src, &planes)) return S_FALSE;
  if (IsGpuFrame(src)) {
    // A GPU frame is handed over with its own properties; no crop, conversion or mirroring is done
    // to it here.
    Lock picture(block->PictureLock());
    block->PreparedSourceSet(frame);
    block->GpuPictureSet(frame);
    block->PicturePropsSet(src);
    return S_OK;
  }
  // The field is taken out before the crop, because the crop's lines are worked out from the
  // height in `src`.
  if (field.nField <= 1 && VxConverter::FieldOrder(&src) != 0) src = VxConverter::FieldPropsGet(&src, field.nField, &planes);
  RECT crop{}, target{};
  INT swapBits = 0;
  {
    // The rectangles are copied under the block lock, which is released before the picture lock is
    // taken, so the two are not held together here.
    Lock lock(block->BlockLock());
    GLRect rc = block->SourceRect();
    // Relative edges become source pixels: 0.25 to 0.75 of a 1920 wide source is 480 to 1440.
    rc.left *= src.nWidth, rc.right *= src.nWidth;
    rc.top *= std::abs(src.nHeight), rc.bottom *= std::abs(src.nHeight);
    crop = rc.ToInt(Align(*output));
    src = VxConverter::VidPropsCrop(&src, &crop, &planes);
    GLRect t = block->Rect(VxVideoBlock::eRect::Target);
    // The picture is built unmirrored at the normalized size; the swap bits are kept for Mirror at
    // the end.
    swapBits = t.Normalize();
    target = t.ToInt(Align(*output));
  }
  Lock picture(block->PictureLock());
  const VX_VID_PROPS pic = PictureProps(*output, src, target);
  if (!VidPropsIsValid(&pic, true) || !VidPropsIsValid(&src, true)) {
    // Clearing the properties leaves no valid picture behind, so the check for an unchanged frame
    // can't match an earlier one.
    block->PicturePropsSet(VX_VID_PROPS{});
    return S_FALSE;
  }
  // The properties go in first, because PictureAlloc is given no size.
  block->PicturePropsSet(pic);
  LPBYTE buffer = block->PictureAlloc();
  if (!buffer) return E_OUTOFMEMORY;
  QV_VID_PTR out{};
  FramePlanesSetup(&out, &pic, buffer, false);
  const INT hint = ColourHint(frame, src, pic);
  HRESULT hr = S_OK;
  VX_VID_PROPS slotProps{};
  const bool elementMask = block->MaskPicture(eMaskSlot::Mask, &slotProps) != nullptr;
  const bool planar = VxConverter::IsPlanar(Fcc(pic.fccType));
  // The element's own mask goes first: neither a mask attached to the frame nor the source's alpha
  // is looked at when it exists.
  if (elementMask) {
    ElementMask(*block, pic);
    hr = ConvertLocked(converter, &planes, &out, &src, &pic, quality, hint);
    VX_ASSERT_HR_AT(kSource, hr);
  } else if (src.fccType != eQvCC_ARGB32 || pic.fccType == eQvCC_RGB32 || pic.fccType == eQvCC_ARGB32 || planar) {
    // Drops the mask of an earlier frame, so that it isn't applied to this one if no new mask is
    // attached.
    block->MaskPlane().Free();
    block->PictureAlphaFlagSet(false);
    hr = ConvertLocked(converter, &planes, &out, &src, &pic, quality, hint);
    VX_ASSERT_HR_AT(kSource, hr);
    // The mask belongs to the uncut frame, so the same field and crop are passed along for it.
    AttachedMask(frame, field.nField, crop, src, *block, pic);
  } else {
    block->MaskPlane().Free();
    hr = ArgbIntoPicture(converter, planes, src, *block, pic, out, quality, hint);
  }
  // Comes after the masks are made, because it turns the mask plane together with the picture
  // where the format calls for it.
  Mirror(*block, pic, swapBits);
  ScreenMask(*block, *output);
  // Remembers the frame for the check at the top of the next call.
  block->PreparedSourceSet(frame);
  return hr;
}
