// Reading of Truevision TGA picture files (colour-mapped, true colour and black and white, plain or
// run-length encoded) and their conversion to a 32-bit bottom-up BGRA bitmap with an optional
// 8-bit alpha plane.
#pragma once
#include <cstdint>

#include "objbase.h"

enum eTGAMode : int32_t {
  eTGAMode_None = 0,
  eTGAMode_ColMap = 1,
  eTGAMode_TrueColor = 2,
  eTGAMode_BW = 3,
};

// The 18-byte file header, copied field by field from its packed little-endian form.
struct TGA_HEADER {
  uint8_t nIDLength;
  uint8_t nColMapType;
  uint8_t nImageType;
  uint16_t nColMapStart;
  uint16_t nColMapEntries;
  uint8_t nColMapEntrySize;
  uint16_t nXOrigin;
  uint16_t nYOrigin;
  uint16_t nImageWidth;
  uint16_t nImageHeight;
  uint8_t nBitDepth;
  uint8_t fImageDesc;
};

#pragma pack(push, 1)
struct TGA_FOOTER {
  uint32_t nExtensionOffset;
  uint32_t nDeveloperOffset;
  char szSignature[16];  // "TRUEVISION-XFILE"
  char chDot;            // '.'
  char chZero;           // 0
};
#pragma pack(pop)
static_assert(sizeof(TGA_FOOTER) == 26);

// The longest side of a picture the reader accepts; the decoded size is computed in 64 bits and
// refused above this or when it does not fit in 32 bits.
inline constexpr uint32_t kTgaMaxDimension = 16384;

class CTga {
 public:
  CTga() = default;
  ~CTga() { Free(); }
  CTga(const CTga&) = delete;
  CTga& operator=(const CTga&) = delete;

  // Frees the object, then reads the file; the object stays empty on failure.
  HRESULT LoadFile(LPCWSTR pszTgaFile);
  // Writes width x height BGRA pixels, bottom row first, and (when pAlpha is given) one alpha byte
  // per pixel in rows of (width + 3) & ~3 bytes.
  HRESULT ConvertToBmp(BYTE* pBmp, BYTE* pAlpha) const;
  void Free();

  eTGAMode Mode() const { return m_eMode; }
  const BYTE* Image() const { return m_pImage; }
  uint32_t Columns() const { return m_header.nImageWidth; }
  uint32_t Rows() const { return m_header.nImageHeight; }
  int32_t Depth() const { return m_cbDepth; }
  uint32_t ImageSize() const { return m_cbImage; }
  uint32_t BitsPerPixel() const {
    return m_eMode == eTGAMode_ColMap ? m_header.nColMapEntrySize : m_header.nBitDepth;
  }
  bool IsTopDown() const { return (m_header.fImageDesc & 0x20) != 0; }
  bool HasAlpha() const { return (m_header.fImageDesc & 0x0F) != 0; }
  // The little-endian value of colour-map entry `idx`; 0 for an index outside the map.
  uint32_t ColMapEntry(uint32_t idx) const;
  const TGA_HEADER& Header() const { return m_header; }

 private:
  HRESULT ReadFile(HANDLE hFile);
  HRESULT ReadHeader(HANDLE hFile);
  HRESULT CheckHeader() const;
  HRESULT ReadColMap(HANDLE hFile, uint64_t fileSize, uint64_t* consumed);
  HRESULT ReadImage(HANDLE hFile, uint64_t fileSize, uint64_t* consumed);
  HRESULT ReadTrailer(HANDLE hFile, uint64_t rest);
  HRESULT ReadRLEImage(HANDLE hFile, uint32_t* consumed);
  HRESULT Read(HANDLE hFile, uint32_t cb, void* pbBuf) const;
  HRESULT SetPosition(HANDLE hFile, LONG distance, DWORD method) const;
  HRESULT Convert_ColMap(BYTE* pBmp, BYTE* pAlpha) const;
  HRESULT Convert_TrueColor(BYTE* pBmp, BYTE* pAlpha) const;
  HRESULT Convert_BW(BYTE* pBmp, BYTE* pAlpha) const;
  // The stored row that output row `row` (bottom row first) comes from.
  uint32_t StoredRow(uint32_t row) const { return IsTopDown() ? Rows() - 1 - row : row; }
  // Fills the alpha plane with 255 when the picture carries no alpha bits; true when the
  // conversion is to write the alpha of each pixel.
  bool PrepareAlpha(BYTE* pAlpha) const;

  TGA_HEADER m_header{};
  eTGAMode m_eMode = eTGAMode_None;
  int32_t m_cbColMapEntry = 0;
  BYTE* m_pColMap = nullptr;
  int32_t m_cbDepth = 0;
  uint32_t m_cbImage = 0;
  BYTE* m_pImage = nullptr;
};
