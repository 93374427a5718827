/*
 * Reads a TGA file into memory and turns colour-mapped or true-colour pictures into rows of 4-byte
 * pixels, with an optional separate alpha plane. LoadFile drops the old picture, opens the file
 * and calls ReadFile, which takes header, image ID, colour map, pixels and trailer in file order,
 * each step starting where the last left the file position. A running count of consumed bytes lets
 * the colour map and the pixels be checked against the file size before memory is allocated.
 * Run-length data is expanded during loading, so ConvertToBmp meets only plain pixels.
 */
#include "Video/TgaBmp/Tga.h"

#include <cstdlib>
#include <cstring>

#include "Base/VxLog.h"
#include "windows.h"

namespace {
constexpr char kSource[] = "Include\\Video\\TgaBmp\\Tga";
constexpr uint32_t kHeaderSize = 18;
constexpr uint32_t kFooterSize = sizeof(TGA_FOOTER);

#define TGA_ERR(function, ...) VX_TRACE_AT(kSource, eVxLL_Error, function, __VA_ARGS__)
#define TGA_WARN(function, ...) VX_TRACE_AT(kSource, eVxLL_Warning, function, __VA_ARGS__)

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ValidHandle(HANDLE hFile) {
  return VX_ASSERT_TEXT_AT(kSource, hFile != INVALID_HANDLE_VALUE, "hFile != ((HANDLE)(LONG_PTR)-1)") == 1;
}

bool FooterValid(const TGA_FOOTER& footer) {
  return std::memcmp(footer.szSignature, "TRUEVISION-XFILE", 16) == 0 && footer.chDot == '.' && footer.chZero == 0;
}

// A 15/16-bit pixel or colour-map entry: five bits per channel, the top bit as alpha.
void Put555(BYTE* out, uint32_t v) {
  // The shifts leave the low three bits 0, so full intensity becomes 0xF8, not 0xFF. Bits 0-4 go
  // to byte 0, 5-9 to byte 1 and 10-14 to byte 2: 0x7C00 gives 00 00 F8 and alpha 0.
  out[0] = static_cast<BYTE>((v << 3) & 0xFF);
  out[1] = static_cast<BYTE>((v >> 2) & 0xF8);
  out[2] = static_cast<BYTE>((v >> 7) & 0xF8);
  out[3] = (v & 0x8000) ? 0xFF : 0;
}

void Put8888(BYTE* out, uint32_t v, bool has32) {
  out[0] = static_cast<BYTE>(v);
  out[1] = static_cast<BYTE>(v >> 8);
  out[2] = static_cast<BYTE>(v >> 16);
  // A value without an alpha byte of its own counts as opaque.
  out[3] = has32 ? static_cast<BYTE>(v >> 24) : 0xFF;
}

// Alpha rows are padded to a multiple of 4 bytes, so width 5 takes 8. The 4-byte pixel rows need
// no padding.
uint32_t AlphaStride(uint32_t width) { return (width + 3) & ~3u; }
}  // namespace

// Both buffers belong to the object and come from malloc. Nulling the pointers makes a repeated
// call harmless, since free accepts null.
void CTga::Free() {
  std::free(m_pColMap);
  std::free(m_pImage);
  m_header = TGA_HEADER{};
  m_eMode = eTGAMode_None;
  m_cbColMapEntry = 0;
  m_pColMap = nullptr;
  m_cbDepth = 0;
  m_cbImage = 0;
  m_pImage = nullptr;
}

HRESULT CTga::LoadFile(LPCWSTR pszTgaFile) {
  if (!VX_CHECK_AT(kSource, pszTgaFile != 0)) return E_INVALIDARG;
  // The previous picture is gone from here on, even if the new file cannot be opened.
  Free();
  SetLastError(0);
  HANDLE hFile = CreateFileW(pszTgaFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    const HRESULT hr = HResultFromLastError();
    TGA_ERR("CTga::LoadFile", u"###Err### CTga::LoadFile( '%s' ): CreateFile()=0x%X\n", pszTgaFile, hr);
    return hr;
  }
  const HRESULT hr = ReadFile(hFile);
  if (FAILED(hr)) {
    TGA_ERR("CTga::LoadFile", u"###Err### CTga::LoadFile( '%s' ): ReadFile()=0x%X\n", pszTgaFile, hr);
    // ReadFile may stop with buffers allocated and the header filled in; a failed load must leave
    // the object empty.
    Free();
  }
  CloseHandle(hFile);
  return hr;
}

HRESULT CTga::ReadHeader(HANDLE hFile) {
  // Fields are picked from raw bytes at fixed offsets, low byte first, so struct padding and
  // machine byte order play no part. A failed read leaves m_header untouched.
  BYTE raw[kHeaderSize];
  const HRESULT hr = Read(hFile, kHeaderSize, raw);
  if (FAILED(hr)) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): read header failed, hr=0x%X\n", hr);
    return hr;
  }
  m_header.nIDLength = raw[0];
  m_header.nColMapType = raw[1];
  m_header.nImageType = raw[2];
  m_header.nColMapStart = Le16(raw + 3);
  m_header.nColMapEntries = Le16(raw + 5);
  m_header.nColMapEntrySize = raw[7];
  m_header.nXOrigin = Le16(raw + 8);
  m_header.nYOrigin = Le16(raw + 10);
  m_header.nImageWidth = Le16(raw + 12);
  m_header.nImageHeight = Le16(raw + 14);
  m_header.nBitDepth = raw[16];
  m_header.fImageDesc = raw[17];
  return S_OK;
}

// Accepts any depth from 1 to 32 bits; the Convert methods narrow that later, so a 12-bit
// true-colour file loads but is refused at conversion.
HRESULT CTga::CheckHeader() const {
  const unsigned type = m_header.nImageType;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Unknown image type: %u\n", type);
    return E_FAIL;
  }
  // Types 1 and 9 hold colour-map indices and need a map; the other types must come without one.
  // ReadFile then goes by nColMapType alone when deciding whether to read a map.
  if ((type == 1 || type == 9) && !m_header.nColMapType) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Invalid image type %u: color map not defined\n", type);
    return E_FAIL;
  }
  if (type != 1 && type != 9 && m_header.nColMapType) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Invalid image type %u: color map was defined\n", type);
    return E_FAIL;
  }
  if (!m_header.nImageWidth || !m_header.nImageHeight) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Invalid parameters of image: width=%u, height=%u\n",
            unsigned{m_header.nImageWidth}, unsigned{m_header.nImageHeight});
    return E_FAIL;
  }
  if (m_header.nBitDepth < 1 || m_header.nBitDepth > 32) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Invalid depth of image: nBitDepth=%u\n",
            unsigned{m_header.nBitDepth});
    return E_FAIL;
  }
  if (m_header.nImageWidth > kTgaMaxDimension || m_header.nImageHeight > kTgaMaxDimension) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Image too large: width=%u, height=%u\n",
            unsigned{m_header.nImageWidth}, unsigned{m_header.nImageHeight});
    return E_FAIL;
  }
  // The two descriptor checks only warn. Pixels are later taken from left to right as stored,
  // whatever these bits say.
  if (m_header.fImageDesc & 0x10)
    TGA_WARN("CTga::ReadFile", u"WARNING. CTga::ReadFile(): Left/right bit is set, fImageDesc=0x%X: ignore it\n",
             unsigned{m_header.fImageDesc});
  if (m_header.fImageDesc > 63)
    TGA_WARN("CTga::ReadFile", u"WARNING. CTga::ReadFile(): Interleave flags are set, fImageDesc=0x%X\n",
             unsigned{m_header.fImageDesc});
  return S_OK;
}

HRESULT CTga::ReadColMap(HANDLE hFile, uint64_t fileSize, uint64_t* consumed) {
  if (!m_header.nColMapEntrySize || !m_header.nColMapEntries) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Invalid parameters of Color Map Data: depth=%u, nEntries=%u\n",
            unsigned{m_header.nColMapEntrySize}, unsigned{m_header.nColMapEntries});
    return E_FAIL;
  }
  // Bits round up to whole bytes: 15 gives (15 + 7) / 8 = 2 and 24 gives 3. Over 4 bytes would not
  // fit the 32-bit value ColMapEntry builds.
  m_cbColMapEntry = (m_header.nColMapEntrySize + 7) / 8;
  if (m_cbColMapEntry > 4) {
    VX_ASSERT_TEXT_AT(kSource, false, "CTga::ReadFile(): unsupported depth of Color Map Data");
    return E_FAIL;
  }
  // At most 4 * 65,535 = 262,140 bytes, so the product cannot overflow.
  const uint32_t size = static_cast<uint32_t>(m_cbColMapEntry) * m_header.nColMapEntries;
  if (*consumed + size > fileSize) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): read Color Map Data failed, hr=0x%X\n", E_FAIL);
    return E_FAIL;
  }
  // Kept in the member at once, so that Free can release it if the read below fails.
  m_pColMap = static_cast<BYTE*>(std::malloc(size));
  if (!m_pColMap) return E_OUTOFMEMORY;
  const HRESULT hr = Read(hFile, size, m_pColMap);
  if (FAILED(hr)) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): read Color Map Data failed, hr=0x%X\n", hr);
    return hr;
  }
  *consumed += size;
  return S_OK;
}

HRESULT CTga::ReadImage(HANDLE hFile, uint64_t fileSize, uint64_t* consumed) {
  m_cbDepth = (m_header.nBitDepth + 7) / 8;
  // Computed in 64 bits because width * height * 4 can pass the 32-bit range; the limit below then
  // makes the later casts to uint32_t lossless.
  const uint64_t pixels = uint64_t{m_header.nImageWidth} * m_header.nImageHeight;
  const uint64_t size = pixels * static_cast<uint64_t>(m_cbDepth);
  const bool rle = m_header.nImageType >= 9;
  // The least the file must still hold: the whole image, or one packet per 128 pixels.
  const uint64_t least = rle ? (pixels + 127) / 128 * (1 + static_cast<uint64_t>(m_cbDepth)) : size;
  // Stops a short file from causing a huge allocation. For run-length data at 640 x 480 and 24
  // bits, 307,200 pixels need at least 2,400 packets of 4 bytes, so 9,600 bytes must remain,
  // although the buffer takes 921,600.
  if (size > 0xFFFFFFFFull || *consumed + least > fileSize) {
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Image data does not fit: size=%I64u, file=%I64u\n",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(fileSize));
    return E_FAIL;
  }
  std::free(m_pImage);
  m_pImage = static_cast<BYTE*>(std::malloc(size));
  if (!m_pImage) return E_OUTOFMEMORY;
  if (rle) {
    uint32_t used = 0;
    const HRESULT hr = ReadRLEImage(hFile, &used);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): ReadRLEImage()=0x%X\n", hr);
      return hr;
    }
    // Types 9, 10 and 11 become 1, 2 and 3, as the buffer now holds plain pixels. This must come
    // after ReadRLEImage, which accepts only 9 to 11.
    m_header.nImageType &= 3;
    *consumed += used;
  } else {
    const HRESULT hr = Read(hFile, static_cast<uint32_t>(size), m_pImage);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): read Uncompressed Image Data failed, hr=0x%X\n", hr);
      return hr;
    }
    *consumed += size;
  }
  m_cbImage = static_cast<uint32_t>(size);
  return S_OK;
}

// Nothing read here is kept: unknown bytes after the pixels only cause a warning, and just a
// failed seek or read fails the load. A tail shorter than a footer is not read at all.
HRESULT CTga::ReadTrailer(HANDLE hFile, uint64_t rest) {
  if (rest >= kFooterSize) {
    HRESULT hr = SetPosition(hFile, -static_cast<LONG>(kFooterSize), FILE_END);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Skip Image ID: SetPosition()=0x%X\n", hr);
      return hr;
    }
    TGA_FOOTER footer{};
    hr = Read(hFile, kFooterSize, &footer);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): read TGA FILE FOOTER failed, hr=0x%X\n", hr);
      return hr;
    }
    const bool known = FooterValid(footer) && (footer.nExtensionOffset || footer.nDeveloperOffset);
    if (!known && rest > kFooterSize)
      TGA_WARN("CTga::ReadFile", u"WARNING. CTga::ReadFile(): Unknown %u bytes between image data and TGA FILE FOOTER\n",
               static_cast<unsigned>(rest - kFooterSize));
  } else if (rest) {
    TGA_WARN("CTga::ReadFile", u"WARNING. CTga::ReadFile(): Unknown %u bytes after image data\n",
             static_cast<unsigned>(rest));
  }
  return S_OK;
}

HRESULT CTga::ReadFile(HANDLE hFile) {
  if (!ValidHandle(hFile)) return E_FAIL;
  // 0xFFFFFFFF can also be the true low half of a large file's size, so only the last error tells
  // a failure apart, and it has to be cleared first.
  SetLastError(0);
  DWORD high = 0;
  const DWORD low = GetFileSize(hFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
    const HRESULT hr = HResultFromLastError();
    TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): GetFileSize()=0x%X\n", hr);
    return hr;
  }
  const uint64_t fileSize = (uint64_t{high} << 32) | low;
  HRESULT hr = ReadHeader(hFile);
  if (FAILED(hr)) return hr;
  hr = CheckHeader();
  if (FAILED(hr)) return hr;

  uint64_t consumed = kHeaderSize;
  // Seeking past the end of a file succeeds, so an ID length larger than the file is caught later,
  // when consumed is compared with the file size.
  if (m_header.nIDLength) {
    hr = SetPosition(hFile, m_header.nIDLength, FILE_CURRENT);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadFile", u"###Err### CTga::ReadFile(): Skip Image ID: SetPosition()=0x%X\n", hr);
      return hr;
    }
    consumed += m_header.nIDLength;
  }
  if (m_header.nColMapType) {
    hr = ReadColMap(hFile, fileSize, &consumed);
    if (FAILED(hr)) return hr;
  }
  hr = ReadImage(hFile, fileSize, &consumed);
  if (FAILED(hr)) return hr;
  // The comparison keeps the unsigned difference from wrapping.
  hr = ReadTrailer(hFile, fileSize > consumed ? fileSize - consumed : 0);
  if (FAILED(hr)) return hr;
  // Set last, so a load that breaks off after Free leaves the mode at eTGAMode_None.
  m_eMode = static_cast<eTGAMode>(m_header.nImageType & 3);
  return S_OK;
}

// Expands packets into m_pImage, which must already hold width * height * depth bytes, and reports
// the file bytes used. Packets are counted against the whole image, so one may run across a row
// end.
HRESULT CTga::ReadRLEImage(HANDLE hFile, uint32_t* consumed) {
  if (!ValidHandle(hFile)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, 9 <= m_header.nImageType && m_header.nImageType <= 11)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, 0 < m_cbDepth && m_cbDepth <= 4)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, m_pImage != 0)) return E_FAIL;
  *consumed = 0;
  // Two 16-bit factors give at most 4,294,836,225, which still fits 32 bits.
  uint32_t rest = uint32_t{m_header.nImageWidth} * m_header.nImageHeight;
  if (!rest) return S_OK;
  const uint32_t depth = static_cast<uint32_t>(m_cbDepth);
  BYTE* out = m_pImage;
  for (;;) {
    BYTE packet = 0;
    HRESULT hr = Read(hFile, 1, &packet);
    if (FAILED(hr)) {
      TGA_ERR("CTga::ReadRLEImage", u"###Err### CTga::ReadRLEImage(): Read( count )=0x%X\n", hr);
      return hr;
    }
    // The low seven bits hold the count less one, giving 1 to 128. At depth 3, 0x83 and 3 bytes
    // make four equal pixels (4 bytes used), while 0x03 is followed by four separate pixels (13
    // bytes used).
    const uint32_t count = (packet & 0x7Fu) + 1;
    // Must precede any copying: a longer packet would write past the end of m_pImage.
    if (count > rest) {
      TGA_ERR("CTga::ReadRLEImage", u"###Err### CTga::ReadRLEImage(): Invalid image: nCount=%u > nRest=%u\n", count,
              rest);
      return E_FAIL;
    }
    if (packet & 0x80) {
      BYTE value[4];
      hr = Read(hFile, depth, value);
      if (FAILED(hr)) {
        TGA_ERR("CTga::ReadRLEImage", u"###Err### CTga::ReadRLEImage(): Read( compressed )=0x%X\n", hr);
        return hr;
      }
      for (uint32_t i = 0; i < count; ++i, out += depth) std::memcpy(out, value, depth);
      *consumed += depth + 1;
    } else {
      hr = Read(hFile, count * depth, out);
      if (FAILED(hr)) {
        TGA_ERR("CTga::ReadRLEImage", u"###Err### CTga::ReadRLEImage(): Read( uncompressed )=0x%X\n", hr);
        return hr;
      }
      out += count * depth;
      *consumed += count * depth + 1;
    }
    // Since count never exceeds rest, the loop ends exactly on the last pixel and rest never
    // reaches 0 inside it.
    if (count == rest) return S_OK;
    rest -= count;
  }
}

HRESULT CTga::Read(HANDLE hFile, uint32_t cb, void* pbBuf) const {
  if (!ValidHandle(hFile)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, cb > 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, pbBuf != 0)) return E_POINTER;
  DWORD got = 0;
  SetLastError(0);
  if (!::ReadFile(hFile, pbBuf, cb, &got, nullptr)) {
    const HRESULT hr = HResultFromLastError();
    TGA_ERR("CTga::Read", u"###Err### CTga::Read(): ReadFile()=0x%X\n", hr);
    return hr;
  }
  // At the end of a file ::ReadFile succeeds with fewer bytes, so a short read has to be turned
  // into a failure here. Callers can then rely on a full buffer.
  if (got != cb) {
    TGA_ERR("CTga::Read", u"###Err### CTga::Read(): cb=%u, cbRead=%u\n", cb, static_cast<unsigned>(got));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTga::SetPosition(HANDLE hFile, LONG distance, DWORD method) const {
  if (!ValidHandle(hFile)) return E_FAIL;
  // No move is made for a distance of 0, whatever the method; S_FALSE passes the callers' FAILED
  // tests.
  if (!distance) return S_FALSE;
  SetLastError(0);
  // INVALID_SET_FILE_POINTER may also be a valid low half of a position, hence the look at the
  // last error.
  if (SetFilePointer(hFile, distance, nullptr, method) == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    const HRESULT hr = HResultFromLastError();
    TGA_ERR("CTga::SetPosition", u"###Err### CTga::SetPosition(): :SetFilePointer()=0x%X\n", hr);
    return hr;
  }
  return S_OK;
}

// Joins an entry's bytes with the lowest first: 00 7C becomes 0x7C00. An index beyond the map
// yields 0 instead of reading outside the buffer, so a bad pixel does not end the conversion.
uint32_t CTga::ColMapEntry(uint32_t idx) const {
  if (!VX_CHECK_AT(kSource, idx < m_header.nColMapEntries)) return 0;
  const BYTE* entry = m_pColMap + static_cast<size_t>(idx) * m_cbColMapEntry;
  uint32_t v = 0;
  for (int32_t i = 0; i < m_cbColMapEntry; ++i) v |= uint32_t{entry[i]} << (8 * i);
  return v;
}

// The caller provides the buffers, whose sizes are not checked: Columns() * Rows() * 4 bytes for
// pBmp and, if pAlpha is given, Rows() rows of AlphaStride(Columns()) bytes.
HRESULT CTga::ConvertToBmp(BYTE* pBmp, BYTE* pAlpha) const {
  if (!VX_CHECK_AT(kSource, pBmp != 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, Columns() > 0 && Rows() > 0)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, Image() != 0)) return E_FAIL;
  HRESULT hr = E_FAIL;
  switch (Mode()) {
    case eTGAMode_ColMap:
      hr = Convert_ColMap(pBmp, pAlpha);
      if (FAILED(hr)) TGA_ERR("CTga::ConvertToBmp", u"###Err### CTga::ConvertToBmp(): Convert_ColMap()=0x%X\n", hr);
      return hr;
    case eTGAMode_TrueColor:
      hr = Convert_TrueColor(pBmp, pAlpha);
      if (FAILED(hr))
        TGA_ERR("CTga::ConvertToBmp", u"###Err### CTga::ConvertToBmp(): Convert_TrueColor()=0x%X\n", hr);
      return hr;
    case eTGAMode_BW:
      hr = Convert_BW(pBmp, pAlpha);
      if (FAILED(hr)) TGA_ERR("CTga::ConvertToBmp", u"###Err### CTga::ConvertToBmp(): Convert_BW()=0x%X\n", hr);
      return hr;
    default:
      VX_ASSERT_TEXT_AT(kSource, false, "CTga::ConvertToBmp(): Unknown mode of picture");
      return E_FAIL;
  }
}

// True means the converter has to store alpha pixel by pixel. Otherwise a given plane is already
// filled as opaque here, leaving the padding bytes of each row untouched.
bool CTga::PrepareAlpha(BYTE* pAlpha) const {
  if (!pAlpha) return false;
  if (HasAlpha()) return true;
  const uint32_t stride = AlphaStride(Columns());
  for (uint32_t y = 0; y < Rows(); ++y) std::memset(pAlpha + size_t{y} * stride, 0xFF, Columns());
  return false;
}

HRESULT CTga::Convert_ColMap(BYTE* pBmp, BYTE* pAlpha) const {
  if (!VX_CHECK_AT(kSource, Mode() == eTGAMode_ColMap)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, Columns() > 0 && Rows() > 0)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, Image() != 0)) return E_FAIL;
  // The depth is that of the index, one or two bytes; the colour's own size is checked separately
  // below.
  if (!VX_CHECK_AT(kSource, Depth() == 1 || Depth() == 2)) return E_FAIL;
  const uint32_t nBPP = BitsPerPixel();
  const bool five = nBPP == 15 || nBPP == 16;
  // Entry sizes other than 15, 16, 24 and 32 bits are refused rather than read as another size.
  if (!five && !VX_CHECK_AT(kSource, nBPP == 24 || nBPP == 32)) return E_FAIL;
  const bool writeAlpha = PrepareAlpha(pAlpha);
  const uint32_t width = Columns(), stride = AlphaStride(width), depth = static_cast<uint32_t>(Depth());
  for (uint32_t y = 0; y < Rows(); ++y) {
    // Stored rows follow each other without padding, so a row starts at its number times width *
    // depth.
    const BYTE* in = Image() + size_t{StoredRow(y)} * width * depth;
    BYTE* out = pBmp + size_t{y} * width * 4;
    BYTE* alpha = pAlpha ? pAlpha + size_t{y} * stride : nullptr;
    for (uint32_t x = 0; x < width; ++x, in += depth, out += 4) {
      const uint32_t idx = depth == 1 ? in[0] : Le16(in);
      const uint32_t v = ColMapEntry(idx);
      if (five)
        Put555(out, v);
      else
        Put8888(out, v, nBPP == 32);
      // writeAlpha implies that pAlpha was given, so alpha is not null here.
      if (writeAlpha && (five || nBPP == 32)) alpha[x] = out[3];
    }
  }
  return S_OK;
}

HRESULT CTga::Convert_TrueColor(BYTE* pBmp, BYTE* pAlpha) const {
  if (!VX_CHECK_AT(kSource, Mode() == eTGAMode_TrueColor)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, Columns() > 0 && Rows() > 0)) return E_FAIL;
  if (!VX_CHECK_AT(kSource, Image() != 0)) return E_FAIL;
  const uint32_t nBPP = m_header.nBitDepth;
  const bool five = nBPP == 15 || nBPP == 16;
  // Depths other than 15, 16, 24 and 32 bits are refused rather than read as another depth.
  if (!five && !VX_CHECK_AT(kSource, nBPP == 24 || nBPP == 32)) return E_FAIL;
  const bool writeAlpha = PrepareAlpha(pAlpha);
  const uint32_t width = Columns(), stride = AlphaStride(width), depth = static_cast<uint32_t>(Depth());
  for (uint32_t y = 0; y < Rows(); ++y) {
    const BYTE* in = Image() + size_t{StoredRow(y)} * width * depth;
    BYTE* out = pBmp + size_t{y} * width * 4;
    BYTE* alpha = pAlpha ? pAlpha + size_t{y} * stride : nullptr;
    for (uint32_t x = 0; x < width; ++x, in += depth, out += 4) {
      if (five) {
        Put555(out, Le16(in));
      } else {
        // TGA stores blue, green, red, the byte order of a BMP pixel, so no swap is needed.
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = nBPP == 32 ? in[3] : 0xFF;
      }
      if (writeAlpha && (five || nBPP == 32)) alpha[x] = out[3];
    }
  }
  return S_OK;
}

HRESULT CTga::Convert_BW(BYTE*, BYTE*) const {
  VX_ASSERT_TEXT_AT(kSource, false, "CTga::Convert_BW(): not ready yet");
  return E_FAIL;
}
