// Picture items: the list of pictures a path names, every picture loaded at once or the first
// now and the others when shown, and the item completed from its first picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/VxBmpFile.h"
#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGItem.h"
#include "CGPicture.h"
#include "Video/GDIPlusHelpersM.h"
#include "Video/PicturePersist.h"
#include "Video/TgaBmp/TgaBmp.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {

using Item = CCoCharGen::CCGItem;
using Text = std::u16string;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr REFERENCE_TIME kStillStep = 400000;  // 40 ms: a picture without a delay of its own
// A longer text is not tried as a folder or a pattern and goes straight to the split at the bars.
constexpr size_t kMaxFolderPath = 260;
// Takes the place of a file name when the picture comes from a bitmap handle, so that the loading
// loops run once and the log has something to show.
constexpr LPCWSTR kHandleEntry = u"__handle__";

// 0x80040248: a bitmap handle of another depth than 32 bits.
constexpr HRESULT kNot32Bits = static_cast<HRESULT>(0x80040248);

// A block of task memory a reader handed over, freed with the object.
struct TaskFree {
  void operator()(BYTE* block) const { CoTaskMemFree(block); }
};
using TaskBlock = std::unique_ptr<BYTE, TaskFree>;

// The bytes a row of a device-independent bitmap takes: rounded up to 4.
size_t DibStride(const BITMAPINFOHEADER& bmi) {
  // A row of 5 pixels at 24 bits is 120 bits: (120 + 31) / 32 gives 4 words, so 16 bytes for 15
  // bytes of pixels.
  return (static_cast<size_t>(bmi.biWidth) * bmi.biBitCount + 31) / 32 * 4;
}

// A picture of the loader as the rows it holds.
PIC_PROPS PropsOf(const CImageSeqItem& image) {
  const GDI_IMAGE_DESC& d = image.m_desc;
  return {static_cast<DWORD>(d.fcc), d.nWidth, d.nHeight, d.nLineWidth};
}

bool IsFolder(const Text& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing path gives a value with all bits set, so testing the folder bit alone would take it
  // for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The files a folder pattern finds, in the order the file system gives them; false when it found
// none (only folders or nothing).
bool FolderFilesList(const Text& pattern, const Text& folder, char16_t separator, std::vector<Text>& files) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    // Folders are passed over, "." and ".." among them. The found name has no path, so the folder
    // is put before it.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + separator + found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // The answer covers the whole of `files`, so the caller has to pass it in empty for the result
  // to tell about this pattern.
  return !files.empty();
}

// The size a picture of `natural` size takes in a box by the scale mode; the natural size without
// a box.
SIZE ScaledSize(SIZE natural, SIZE box, eCG_Scale scale) {
  if (box.cx <= 0 || box.cy <= 0 || natural.cx <= 0 || natural.cy <= 0) return natural;
  double fx = static_cast<double>(box.cx) / natural.cx, fy = static_cast<double>(box.cy) / natural.cy;
  switch (scale) {
    case eCGS_ExactFit: break;
    // A picture of 400x200 in a box of 100x100 has the factors 0.25 and 0.5. This mode takes 0.25
    // and gives 100x50; the covering mode takes 0.5 and gives 200x100, wider than the box.
    case eCGS_FitAR: fx = fy = std::min(fx, fy); break;
    case eCGS_CoverAR: fx = fy = std::max(fx, fy); break;
    case eCGS_ShrinkToFit: fx = std::min(fx, 1.0), fy = std::min(fy, 1.0); break;
    case eCGS_ShrinkToFitAR: fx = fy = std::min(1.0, std::min(fx, fy)); break;
    default: return natural;
  }
  // A very flat picture must not vanish: 1000x2 fitted into 100x100 has a height of 0.2, which
  // rounds to 0 and is raised to 1.
  return {std::max<LONG>(1, std::lround(natural.cx * fx)), std::max<LONG>(1, std::lround(natural.cy * fy))};
}

}  // namespace

std::vector<std::u16string> Item::PictureListBuild(LPCWSTR path) {
  std::vector<Text> list;
  // A null path counts as an empty text, which ends as a list of one empty entry.
  const Text text = path ? path : u"";
  if (text.size() <= kMaxFolderPath) {
    const size_t cut = text.find_last_of(u"/\\");
    const bool folder = IsFolder(text);
    // A plain file path comes this way too: its parent is a folder, and the file's own name serves
    // as a pattern that finds just that file.
    if (folder || (cut != Text::npos && cut > 0 && IsFolder(text.substr(0, cut)))) {
      const Text dir = folder ? text : text.substr(0, cut);
      const char16_t separator = cut != Text::npos ? text[cut] : u'/';
      // A folder alone, or a pattern that finds no file, lists every file of the folder.
      if (folder || !FolderFilesList(text, dir, separator, list)) FolderFilesList(dir + separator + u"*.*", dir, separator, list);
      return list;
    }
  }
  // Empty pieces are kept, because the loaders read them as more time for the picture before:
  // "a.bmp||b.bmp" gives "a.bmp", "" and "b.bmp". A bar at the end adds an empty piece as well.
  for (size_t start = 0;;) {
    const size_t bar = text.find(u'|', start);
    list.push_back(text.substr(start, bar == Text::npos ? Text::npos : bar - start));
    if (bar == Text::npos) break;
    start = bar + 1;
  }
  return list;
}

std::vector<Text> Item::LocalPictureList(LPCWSTR path) const {
  std::vector<Text> list = PictureListBuild(path);
  for (Text& entry : list) CImageCache::GetLocalPath(m_pOwner->ImageCache(), entry.c_str(), entry);
  return list;
}

// Decodes every entry now and adds up the start times; the final `start` is the length of the
// whole sequence, from which PictureComplete gets the average frame time. A file that can't be
// read is left out, while a bad bitmap handle ends the load.
HRESULT Item::InitImage(LPCWSTR path) {
  // The loop below takes an empty m_arrImageFrames to mean that no picture has been read yet, so
  // frames of an earlier load must be gone by then.
  Close(u"InitImage");
  const std::vector<Text> list = path ? LocalPictureList(path) : std::vector<Text>{kHandleEntry};
  REFERENCE_TIME start = 0;
  for (const Text& entry : list) {
    if (entry.empty()) {
      // For "a.bmp||b.bmp" the first picture ends with duration 2 and the second starts at 800000,
      // which is 80 ms. Empty entries ahead of the first picture take no time.
      if (!m_arrImageFrames.empty()) ++m_arrImageFrames.back().duration, start += kStillStep;
      continue;
    }
    if (!path) {
      if (const HRESULT hr = HandlePictureRead(start); FAILED(hr)) return hr;
      continue;
    }
    // Other failures are dropped here; if no entry gives a picture, PictureComplete finds the list
    // empty and fails.
    if (PictureEntryLoad(entry, start) == E_OUTOFMEMORY) return E_OUTOFMEMORY;
  }
  return PictureComplete(path, start, false);
}

HRESULT Item::PictureEntryLoad(const Text& entry, REFERENCE_TIME& start) {
  // False also covers a TGA or BMP file that was recognised but could not be read, so the general
  // loader gets a second try at it.
  if (DirectPictureRead(entry, start)) return S_OK;
  CSimpleArray<CComPtr<CImageSeqItem>> images;
  if (const HRESULT hr = GDIHelper::LoadImageFrames(entry.c_str(), m_pOwner->IsKeyingOutput(), images, false);
      FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitImage",
                u"WARNING !!! CCoCharGen::CCGItem::InitImage - GDIHelper::LoadImageFrames('%s') FAILED hr = 0x%08X\n",
                entry.c_str(), static_cast<DWORD>(hr));
    return hr;
  }
  for (int i = 0; i < images.GetSize(); ++i) {
    const CImageSeqItem& image = *images[i];
    // The frame's own delay (0 for a still); a still steps the start time by 40 ms.
    const LONGLONG duration = image.m_llDuration;
    FrameAppend(image.Data(), PropsOf(image), 0, entry, duration, start);
    // A file with delays of 1000000 and 0 puts its pictures at 0 and 1000000, and whatever follows
    // at 1400000.
    start += duration > 0 ? duration : kStillStep;
  }
  return S_OK;
}

// False means that nothing was appended and `start` is unchanged, so the caller can go on with
// another loader.
bool Item::DirectPictureRead(const Text& entry, REFERENCE_TIME& start) {
  const Text ext = PathFindExt(entry.c_str());
  const bool tga = corvane::win::AsciiCaseCompare(ext, u".tga") == 0;
  if (!tga && corvane::win::AsciiCaseCompare(ext, u".bmp") != 0) return false;
  const bool straight = m_pOwner->IsKeyingOutput();
  BITMAPINFOHEADER bmi{};
  BYTE* read = nullptr;
  const HRESULT hr = tga ? TgaBmpConv(entry.c_str(), &bmi, &read, nullptr, false)
                         : BmpFileRead(entry.c_str(), &bmi, reinterpret_cast<LPVOID*>(&read));
  // Ownership is taken before the result is looked at, so the block is freed on each way out, the
  // failing ones included.
  const TaskBlock pixels(read);
  if (FAILED(hr)) {
    if (tga)
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitImage",
                  u"WARNING !!! CCoCharGen::CCGItem::InitImage - TgaBmpConv('%s') FAILED hr = 0x%08X\n", entry.c_str(),
                  static_cast<DWORD>(hr));
    else
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitImage",
                  u"WARNING CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromFile('%s') FAILED hr = 0x%08X\n",
                  entry.c_str(), static_cast<DWORD>(hr));
    return false;
  }
  // Plain rows of 24 or 32 bits only; other BMP files are GDI+'s.
  const bool rows = bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS;
  if (!pixels || !rows || (bmi.biBitCount != 24 && bmi.biBitCount != 32)) return false;
  // The height may be negative, which marks rows stored from the top down, so the pixel count
  // needs its absolute value.
  const size_t count = static_cast<size_t>(bmi.biWidth) * std::abs(bmi.biHeight);
  // TGA pixels come straight, a BMP file's 32-bit pixels premultiplied.
  if (bmi.biBitCount == 32 && tga && !straight) PremultiplyAlphaARGB(pixels.get(), bmi.biWidth * 4, bmi.biWidth, bmi.biHeight);
  // Keying output works on straight pixels, other output on premultiplied ones. Only two pairings
  // need a conversion, TGA without keying and BMP with it; 24-bit pixels have no alpha and stay as
  // they are.
  if (bmi.biBitCount == 32 && !tga && straight) UnpremultiplyAlphaARGB(pixels.get(), count);
  const PIC_PROPS props{bmi.biBitCount == 24 ? kCGFourCC_RGB24 : kCGFourCC_ARGB32, bmi.biWidth, bmi.biHeight, bmi.biWidth};
  // The height in `props` still has its sign, which tells the conversion the row order. The
  // duration of 1 counts steps, and the time itself is carried by `start`.
  FrameAppend(pixels.get(), props, DibStride(bmi), entry, 1, start);
  start += kStillStep;
  return true;
}

HRESULT Item::HandlePictureRead(REFERENCE_TIME& start) {
  BITMAPINFOHEADER bmi{};
  BYTE* read = nullptr;
  const HRESULT hr = CPicturePersist::LoadFromHBITMAP(m_hBitmap, &bmi, &read);
  const TaskBlock pixels(read);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitImage",
                u"WARNING !!! CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('%s') FAILED hr = 0x%08X\n",
                kHandleEntry, static_cast<DWORD>(hr));
    return hr;
  }
  // Unlike a file, a handle is not accepted with 24 bits, and there is no other loader to fall
  // back on.
  if (bmi.biBitCount != 32) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CCGItem::InitImage",
                u"CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('%s') Bits:%d Size:%d\n", kHandleEntry,
                static_cast<int>(bmi.biBitCount), static_cast<int>(bmi.biSizeImage));
    return kNot32Bits;
  }
  // The handle's pixels are taken as straight, so they are premultiplied unless the output is for
  // keying.
  if (!m_pOwner->IsKeyingOutput()) PremultiplyAlphaARGB(pixels.get(), bmi.biWidth * 4, bmi.biWidth, bmi.biHeight);
  const PIC_PROPS props{kCGFourCC_ARGB32, bmi.biWidth, bmi.biHeight, bmi.biWidth};
  FrameAppend(pixels.get(), props, DibStride(bmi), kHandleEntry, 1, start);
  start += kStillStep;
  return S_OK;
}

// Decodes entries only until one has given a frame. Each later entry becomes a frame with a name
// and a start time but no pixels or size, so a long list opens at the cost of its first picture.
HRESULT Item::InitImage2(LPCWSTR path) {
  Close(u"InitImage");
  const std::vector<Text> list = path ? LocalPictureList(path) : std::vector<Text>{kHandleEntry};
  m_nTopField = XMLParse::PropsIntGet(Node(), u"img::top-field", 0);
  const LONG frameIn = XMLParse::PropsIntGet(Node(), u"img::frame-in", 0);
  const LONG frameOut = XMLParse::PropsIntGet(Node(), u"img::frame-out", -1);
  // The end frame is exclusive: 10 to 25 asks for 15 frames. With the defaults 0 and -1 the
  // difference is not positive, and the number is unlimited.
  const size_t wanted = frameOut - frameIn > 0 ? static_cast<size_t>(frameOut - frameIn) : SIZE_MAX;
  const REFERENCE_TIME step = m_pOwner->FrameDuration();
  REFERENCE_TIME start = 0;
  // Counts across entries, not per file: with a first frame of 3 and a list of stills, three files
  // are decoded and dropped, and the fourth gives the first frame.
  LONG skipped = 0;
  for (const Text& entry : list) {
    if (entry.empty()) {
      if (!m_arrImageFrames.empty()) ++m_arrImageFrames.back().duration, start += step;
      continue;
    }
    if (!m_arrImageFrames.empty()) {
      if (m_arrImageFrames.size() >= wanted) break;
      // Empty pixels mark the frame as not decoded, and SequenceFrameDraw leaves the current
      // picture in place for it.
      m_arrImageFrames.push_back(SeqFrame{entry, {}, {0, 0}, 1, start});
      start += step;
      continue;
    }
    CSimpleArray<CComPtr<CImageSeqItem>> images;
    const HRESULT hr =
        GDIHelper::LoadImageSeq(entry.c_str(), path ? nullptr : m_hBitmap, m_pOwner->IsKeyingOutput(), images, false);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitImage",
                  u"WARNING !!! CCoCharGen::CCGItem::InitImage - GDIHelper::LoadImageSeq('%s') FAILED hr = 0x%08X\n",
                  entry.c_str(), static_cast<DWORD>(hr));
      // The list is still empty after a failure, so the next entry is decoded in its turn and a
      // broken first file does not end the load.
      continue;
    }
    for (int i = 0; i < images.GetSize() && m_arrImageFrames.size() < wanted; ++i) {
      if (skipped < frameIn) {
        ++skipped;
        continue;
      }
      const CImageSeqItem& image = *images[i];
      // A frame out of a file with several pictures gets an empty name, since the file name alone
      // would not tell which of them it is.
      FrameAppend(image.Data(), PropsOf(image), 0, images.GetSize() == 1 ? entry : Text(),
                  image.m_llDuration, start);
      start += image.m_llDuration > 0 ? image.m_llDuration : step;
    }
  }
  return PictureComplete(path, start, true);
}

// Converts the pixels into a buffer the frame owns, so callers may free theirs afterwards.
// PictureFromFrame reads that buffer as top-down rows of exactly width * 4 bytes.
void Item::FrameAppend(const BYTE* pixels, const PIC_PROPS& props, size_t stride, const std::u16string& file,
                       LONGLONG duration, REFERENCE_TIME start) {
  m_arrImageFrames.push_back(SeqFrame{file, PictureTopDownARGB(pixels, props, stride),
                                      {props.nWidth, std::abs(props.nHeight)}, duration, start});
}

// Neither side of `first` may be 0, as both take part in divisions; PictureComplete checks this
// beforehand. For a picture of 1920x1080 a width of 960 alone gives 960x540, while a width and a
// height together override the proportions.
SIZE Item::PictureContentSize(CoXMLNode* img, const SIZE& first) {
  const LONG width = XMLParse::PropsIntGet(img, u"width", 0), height = XMLParse::PropsIntGet(img, u"height", 0);
  const double aspect = static_cast<double>(first.cx) / std::abs(first.cy);
  if (width > 0 && height > 0) return {width, height};
  if (width > 0) return {width, static_cast<LONG>(std::lround(width / aspect))};
  if (height > 0) return {static_cast<LONG>(std::lround(height * aspect)), height};
  return {first.cx, std::abs(first.cy)};
}

HRESULT Item::PictureComplete(LPCWSTR path, REFERENCE_TIME end, bool dynamic) {
  const Text shown = path ? path : kHandleEntry;
  // Stands ahead of everything else because the code below divides by the number of frames and by
  // the sides of the first picture. The item's kind and size are still untouched on this way out.
  if (m_arrImageFrames.empty() || m_arrImageFrames[0].size.cx == 0 || m_arrImageFrames[0].size.cy == 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::InitImage",
                u"###Err### CCGItem::InitImage('%s') - NO IMAGES IN LIST or WRONG IMAGES\n", shown.c_str());
    return E_FAIL;
  }
  XMLNodePtr img;
  Node()->NodeGetByPath(img, u"img", true);
  m_nFrames = static_cast<LONG>(m_arrImageFrames.size());
  // Three BMP files end at 1200000, which makes 400000 a frame and 25 frames a second. Empty
  // entries add time but no frame, so they lower the rate.
  m_rtAvgFrame = end / m_nFrames;
  m_dblFps = m_rtAvgFrame > 0 ? 10000000.0 / static_cast<double>(m_rtAvgFrame) : 0;
  const SeqFrame& first = m_arrImageFrames[0];
  SIZE content = PictureContentSize(img.Peek(), first.size);
  const bool ignoreAR = m_pOwner->Settings().Bool(u"Image.IgnoreAR", false) ||
                        (dynamic && XMLParse::PropsBoolGet(img.Peek(), u"ignorear", 0));
  if (!ignoreAR) {
    const double pixelAspect = m_cgProps.dblPixelAR > 0 ? m_cgProps.dblPixelAR : m_pOwner->PixelAspectGet();
    // Only the width is corrected: at a pixel aspect of 1.5, 720x480 becomes 1080x480.
    content.cx = static_cast<LONG>(std::lround(content.cx * pixelAspect));
  }
  // Kept with the aspect correction in it; SequenceFrameDraw scales later pictures from this size
  // and not from their own.
  m_szOriginal = content;
  CG_DSIZE& size = m_cgProps.szItem;
  const CG_DRECT& indent = m_cgProps.rcIndent;
  // An item of a size of its own shows the picture fitted into its inner box.
  const SIZE drawn = ScaledSize(content,
                                {static_cast<LONG>(std::lround(size.cx - indent.left - indent.right)),
                                 static_cast<LONG>(std::lround(size.cy - indent.top - indent.bottom))},
                                m_cgProps.eScale);
  // Filled in only after `drawn` is worked out, so an item without a size draws its picture
  // unscaled. Content of 200x100 with indents of 10 on each side and a border of 2 gives 222x122;
  // the border counts once per axis.
  if (size.cx <= 0 && size.cy <= 0) {
    const LONG border = PictureFrameBorder();
    size = {content.cx + indent.left + indent.right + border, content.cy + indent.top + indent.bottom + border};
  }
  PictureFromFrame(first, drawn);
  m_szBuilt = {CGRound(size.cx), CGRound(size.cy)};
  WCHAR average[40];
  VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::InitImage",
              u"CCGItem::InitImage('%s') - DONE (Size:%d x %d, Avg. Time:%s Fps:%f)\n", shown.c_str(),
              static_cast<INT>(std::lround(size.cx)), static_cast<INT>(std::lround(size.cy)),
              RefTimeToStr(m_rtAvgFrame, average), m_dblFps);
  m_nPictureIndex = -1;
  KindSet(eCGIT_Image);
  // Reached only on success, so a failed load leaves an earlier error mark on the node.
  XMLParse::NodeAttrRemove(img.Peek(), u"load_error");
  return S_OK;
}

// Makes the item's picture from a decoded frame stretched to `content`, or just the part of it
// that PictureWindowFor picks, so the buffer need not hold the whole content.
void Item::PictureFromFrame(const SeqFrame& frame, SIZE content) {
  const SIZE natural{frame.size.cx, std::abs(frame.size.cy)};
  if (content.cx <= 0 || content.cy <= 0) content = natural;
  const RECT part = PictureWindowFor(content);
  const bool windowed = part.left != 0 || part.top != 0 || part.right != content.cx || part.bottom != content.cy;
  // With no window and no change of size the frame's pixels are handed on as they are, without a
  // resampling pass.
  if (!windowed && content.cx == natural.cx && content.cy == natural.cy) {
    PictureTake(frame.pixels.data(), natural.cx * 4, natural.cx, natural.cy, !m_pOwner->IsKeyingOutput());
    return;
  }
  // Nearest pixels of the picture for each pixel of the part of the content made.
  const LONG width = part.right - part.left, height = part.bottom - part.top;
  std::vector<uint8_t> scaled(static_cast<size_t>(width) * height * 4);
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x) {
      // The part's offset turns x into a content position: with a picture 100 wide, content 400
      // wide and a part starting at 200, x = 0 reads column 50. The product is formed in 64 bits,
      // as two large sides can overflow a LONG.
      const LONGLONG sx = std::min<LONGLONG>(natural.cx - 1, LONGLONG{x + part.left} * natural.cx / content.cx);
      const LONGLONG sy = std::min<LONGLONG>(natural.cy - 1, LONGLONG{y + part.top} * natural.cy / content.cy);
      std::memcpy(&scaled[(static_cast<size_t>(y) * width + x) * 4],
                  &frame.pixels[(static_cast<size_t>(sy) * natural.cx + sx) * 4], 4);
    }
  PictureTake(scaled.data(), width * 4, width, height, !m_pOwner->IsKeyingOutput());
  if (windowed) m_window = PictureWindow{content, part};
}

LONG Item::PictureFrameBorder() const {
  LONG border = XMLParse::PropsIntGet(Node(), u"img::border", 0);
  const DWORD fcc = m_pOwner->m_format.fccType;
  // An odd border grows by one for formats that are not RGB, so 3 becomes 4; with no format set it
  // is left alone.
  if (fcc && !FourCCIsRGB(fcc)) border += border & 1;
  return border;
}

// The index is not checked, so it must be below the number of frames.
void Item::SequenceFrameDraw(size_t index) {
  if (m_arrImageFrames[index].pixels.empty()) return;  // not decoded: the picture stays
  // Fitted into the item's inner box less the frame border, as the first picture was.
  const CG_DSIZE& size = m_cgProps.szItem;
  const CG_DRECT& indent = m_cgProps.rcIndent;
  const LONG border = PictureFrameBorder();
  // The border comes off because PictureComplete added it to an item it sized itself: 222x122 less
  // indents of 20 and a border of 2 is 200x100 again, and the picture keeps its scale.
  const SIZE box{static_cast<LONG>(std::lround(size.cx - indent.left - indent.right)) - border,
                 static_cast<LONG>(std::lround(size.cy - indent.top - indent.bottom)) - border};
  PictureFromFrame(m_arrImageFrames[index], ScaledSize(m_szOriginal, box, m_cgProps.eScale));
}

// The given size is that of the picture alone; kBorder is added on all four sides.
void Item::PictureBufferMake(SIZE size) {
  ++m_nPictureVersion;
  m_picItem.nWidth = size.cx + 2 * kBorder;
  m_picItem.nHeight = size.cy + 2 * kBorder;
  m_picItem.nRowWidth = RowWidthGet(size.cx);
  // Clears the whole buffer even if its size stays the same, so no pixels of the former picture
  // show through. The buffer may move, so pointers into it are not valid afterwards.
  m_pixels.assign(static_cast<size_t>(m_picItem.nRowWidth) * m_picItem.nHeight * 4, 0);
}
