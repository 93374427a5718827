/*
 * Reads picture size, frame rate, frame count and duration from Flash movies: SWF, FLV and F4V
 * files, and the variables of a player control. A file goes through ReadFile, which resets the
 * object, lets Identify pick the type from the first bytes and hands the open handle to that
 * type's reader; each reader continues at the position the previous one left, so every byte must
 * be read or skipped exactly once. SWF bodies land in the output block, which the in-memory movies
 * share and replace. Durations are in 100-ns units and sizes in pixels.
 */
#include "Flash/FlashHeader.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "win/file.h"
#include "win/utf.h"

namespace {

constexpr DWORD kInputBlock = 32768;
constexpr DWORD kOutputBlock = 65536;
// Bounds the stack buffer in ReadFlvMetadata; a longer script tag is skipped unread.
constexpr DWORD kMetadataLimit = 65536;
// A compressed movie in memory expands to at most this many bytes; its block grows with the bytes
// that really come out of its stream, never ahead of them to the length it declares.
constexpr DWORD kExpandedMovieLimit = 64u << 20;
// Nested AMF0 values are measured by recursion, so this caps the stack that a file's contents can
// use up.
constexpr int kAmfDepthLimit = 64;
// The low 16 bits of a zlib status are added to this base: Z_DATA_ERROR, -3, becomes 0x8495FFFD.
constexpr HRESULT kInflateError = static_cast<HRESULT>(0x84950000);
constexpr BYTE kOnMetaData[14] = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 0x08};

uint32_t Be16(const BYTE* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be24(const BYTE* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t Be32(const BYTE* p) { return (Be16(p) << 16) | Be16(p + 2); }
uint32_t Le32(const BYTE* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
bool Is(const BYTE* p, const char* four) { return std::memcmp(p, four, 4) == 0; }

// Assembles the bits in an integer first, most significant byte first, so the result does not
// depend on the host's byte order; memcpy avoids an aliasing cast.
double BeDouble(const BYTE* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code is turned into E_FAIL.
HRESULT LastError() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The zlib header of a movie's body: deflate, a window the format allows.
bool ZlibHeaderOk(BYTE first) { return (first & 0x0F) == 8 && first < 0x80; }

// The signed `bits`-bit field at bit `at` of `bytes`, most significant bit first.
int32_t SignedBits(const BYTE* bytes, unsigned at, unsigned bits) {
  if (bits == 0) return 0;
  uint32_t value = 0;
  for (unsigned i = 0; i < bits; ++i, ++at) value = (value << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1);
  // Sign extension: the 5-bit field 10110 reads as 22, its top bit is set, and filling the bits
  // from 4 upwards gives -10.
  if (value & (1u << (bits - 1))) value |= ~0u << (bits - 1);
  return static_cast<int32_t>(value);
}

// The properties of an AMF0 object or ECMA array from `at` up to and including the name followed
// by the object-end marker; 0 when they pass the end.
DWORD Amf0PropertiesSize(const BYTE* data, DWORD at, DWORD size, bool* tooDeep, int depth) {
  const DWORD start = at;
  for (;;) {
    if (size - at < 2) return 0;
    const DWORD name = Be16(data + at);
    // Besides the name itself, the type byte after it must exist, because the next step reads it.
    if (size - at - 2 < name + 1) return 0;
    at += 2 + name;
    // The end marker counts too, so an empty object measures 3 bytes (two for the name length, one
    // marker) and 0 is free to mean malformed.
    if (data[at] == 9) return at + 1 - start;
    const DWORD value = Amf0ValueSize(data, at, size, tooDeep, depth);
    if (value == 0) return 0;
    at += value;
  }
}

// Text of a player variable; false when it is missing, failed or empty.
bool PlayerVariable(IShockwaveFlash* control, const char16_t* name, double* value) {
  CComBSTR text;
  // Text that is not a number still succeeds: strtod then yields 0.
  if (FAILED(control->GetVariable(CComBSTR(name), &text)) || text.Length() == 0) return false;
  *value = std::strtod(corvane::win::ToUtf8(text.m_str).c_str(), nullptr);
  return true;
}

int64_t RoundHalfAway(double value) { return static_cast<int64_t>(std::llround(value)); }

// `value` truncated toward zero into `*out`; false (and `*out` kept) for NaN and for values that
// the integer type cannot hold.
template <typename T>
bool Truncate(double value, T* out) {
  constexpr double kLimit = -static_cast<double>(std::numeric_limits<T>::min());  // 2^(bits - 1)
  // Written as a negated range test so that NaN, which fails every comparison, is refused. For a
  // 32-bit int, 2147483647.9 passes and becomes 2147483647, while 2147483648.0 does not pass.
  if (!(value > -kLimit - 1 && value < kLimit)) return false;
  *out = static_cast<T>(value);
  return true;
}

// n x last x 10,000 / (n - 1) for n >= 2 tags, the last timestamp in ms, in 100-ns units; written
// as last x 10,000 plus its (n - 1)-th part, which is the same and stays within 64 bits.
int64_t TagDurationEstimate(DWORD tags, uint32_t last) {
  // Eleven tags ending at 1000 ms span 10,000,000 units; one more tenth for the last tag gives
  // 11,000,000, or 1.1 s. Callers must pass at least 2 tags, or the division is by zero.
  const int64_t span = int64_t{last} * 10000;
  return span + span / (tags - 1);
}

}  // namespace

// Returns the encoded size of the value at `at`, type byte included, or 0 when it is malformed, of
// a type not handled here or cut off by `size`. A nonzero result never reaches past `size`, so
// callers can add it to their offset. Excess nesting also returns 0 but sets `*tooDeep`, which is
// never cleared here: the caller must start it as false.
DWORD Amf0ValueSize(const BYTE* data, DWORD at, DWORD size, bool* tooDeep, int depth) {
  if (at >= size) return 0;
  const DWORD left = size - at;
  DWORD n = 0;
  switch (data[at]) {
    case 0: n = 9; break;
    case 1: n = 2; break;
    case 2:
    case 4: n = left >= 3 ? 3 + Be16(data + at + 1) : 0; break;
    case 5:
    case 9: n = 1; break;
    case 7: n = 3; break;
    case 11: n = 11; break;
    case 12: n = left >= 5 ? 5 + Be32(data + at + 1) : 0; break;
    case 3:
    case 8:
    case 10: {
      if (depth >= kAmfDepthLimit) {
        *tooDeep = true;
        return 0;
      }
      // An object's properties follow its type byte directly; both array kinds put a 4-byte count
      // first. For type 8 that count is not used, since the end marker closes the list.
      const DWORD head = data[at] == 3 ? 1 : 5;
      if (left < head) return 0;
      if (data[at] != 10) {
        const DWORD props = Amf0PropertiesSize(data, at + head, size, tooDeep, depth + 1);
        return props ? head + props : 0;
      }
      DWORD total = head;
      // A huge count cannot run on: each element takes at least one byte, and reaching `size`
      // returns 0. An array of two numbers measures 5 + 9 + 9 = 23.
      for (uint32_t count = Be32(data + at + 1); count > 0; --count) {
        const DWORD value = Amf0ValueSize(data, at + total, size, tooDeep, depth + 1);
        if (value == 0) return 0;
        total += value;
      }
      return total;
    }
    default: return 0;
  }
  return n <= left ? n : 0;
}

FlashMovieHeader::~FlashMovieHeader() {
  Reset();
  std::free(input);
  std::free(output);
}

// Returns every field to its empty state but keeps the input and output blocks, so the next movie
// can reuse them; only the destructor frees those. The zlib state must be ended before its
// structure is deleted.
void FlashMovieHeader::Reset() {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (inflater) {
    inflateEnd(static_cast<z_stream*>(inflater));
    delete static_cast<z_stream*>(inflater);
    inflater = nullptr;
  }
  inputBytes = 0;
  inflateFinished = false;
  type = FFT_Unknown;
  version = 0;
  valid = false;
  width = height = 0;
  bodyLength = declaredLength = 0;
  frameRate = 0;
  frameCount = 0;
  flvHeaderSize = 0;
  hasVideo = hasAudio = false;
  duration = 0;
}

// Replaces the block with zeroed memory, dropping the old contents. The old block is freed only
// once the new one exists, so a failure leaves pointer and size as they were. A request for 0
// bytes still allocates one, which keeps the pointer non-null.
HRESULT FlashMovieHeader::Block(BYTE** block, DWORD* size, size_t wanted) {
  if (wanted > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  BYTE* made = static_cast<BYTE*>(std::calloc(std::max<size_t>(wanted, 1), 1));
  if (!made) return E_OUTOFMEMORY;
  std::free(*block);
  *block = made;
  *size = static_cast<DWORD>(wanted);
  return S_OK;
}

// Grows the block to `wanted` bytes, keeping its bytes and zero-filling the new ones.
HRESULT FlashMovieHeader::Grow(BYTE** block, DWORD* size, size_t wanted) {
  if (wanted > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  BYTE* grown = static_cast<BYTE*>(std::realloc(*block, std::max<size_t>(wanted, 1)));
  // When realloc fails the old block is still valid and still owned through `*block`, so nothing
  // is lost or freed here.
  if (!grown) return E_OUTOFMEMORY;
  if (wanted > *size) std::memset(grown + *size, 0, wanted - *size);
  *block = grown;
  *size = static_cast<DWORD>(wanted);
  return S_OK;
}

// ---- reading a file ----

HRESULT FlashMovieHeader::Read(void* into, DWORD count, DWORD* got) {
  *got = 0;
  if (!::ReadFile(file, into, count, got, nullptr)) return LastError();
  return S_OK;
}

// Reaching the end of the file early is not an error for Read, which only reports a smaller count;
// here it becomes E_FAIL.
HRESULT FlashMovieHeader::ReadExact(void* into, DWORD count) {
  DWORD got = 0;
  if (const HRESULT hr = Read(into, count, &got); FAILED(hr)) return hr;
  return got == count ? S_OK : E_FAIL;
}

HRESULT FlashMovieHeader::Skip(DWORD count) {
  if (count == 0) return S_OK;
  LONG high = 0;
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so only a nonzero last
  // error tells failure apart; it is cleared beforehand. Passing `high` makes the count the low
  // half of a 64-bit distance, so counts of 2 GB and more still move forward. Moving past the end
  // succeeds, and the next read comes up short.
  SetLastError(0);
  if (SetFilePointer(file, static_cast<LONG>(count), &high, FILE_CURRENT) == INVALID_SET_FILE_POINTER &&
      GetLastError() != 0)
    return LastError();
  return S_OK;
}

// The handle is closed on success and on failure alike, but the zlib state and the blocks stay
// until the next Reset. After a failure, fields filled before it keep their values.
HRESULT FlashMovieHeader::ReadFile(LPCWSTR path) {
  Reset();
  SetLastError(0);
  file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  HRESULT hr = Identify();
  if (SUCCEEDED(hr)) {
    switch (type) {
      case FFT_SWF:
      case FFT_CompressedSWF: hr = ReadSwf(); break;
      case FFT_FLV: hr = ReadFlv(); break;
      default: hr = ReadF4v(); break;
    }
  }
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  return hr;
}

// Leaves the file just after the first 4 bytes for SWF and FLV, whose fourth byte is the version,
// and just after the whole "ftyp" box for F4V.
HRESULT FlashMovieHeader::Identify() {
  BYTE head[12];
  if (const HRESULT hr = ReadExact(head, 4); FAILED(hr)) return hr;
  if (head[1] == 'W' && head[2] == 'S' && (head[0] == 'C' || head[0] == 'F')) {
    type = head[0] == 'C' ? FFT_CompressedSWF : FFT_SWF;
  } else if (head[0] == 'F' && head[1] == 'L' && head[2] == 'V') {
    type = FFT_FLV;
  } else {
    const DWORD box = Be32(head);
    if (box < 20) return E_FAIL;
    if (const HRESULT hr = ReadExact(head + 4, 8); FAILED(hr)) return hr;
    if (!Is(head + 4, "ftyp") || !Is(head + 8, "f4v ")) return E_FAIL;
    type = FFT_F4V;
    // Twelve bytes of the box have been read: size, type and brand.
    return Skip(box - 12);
  }
  version = head[3];
  if (type == FFT_FLV) return S_OK;
  if (!input)
    if (const HRESULT hr = Block(&input, &inputSize, kInputBlock); FAILED(hr)) return hr;
  // An in-memory movie may have left a smaller block here, and the SWF readers write up to 64 KB
  // into it.
  if (!output || outputSize < kOutputBlock)
    if (const HRESULT hr = Block(&output, &outputSize, kOutputBlock); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT FlashMovieHeader::ReadSwf() {
  BYTE length[4];
  if (const HRESULT hr = ReadExact(length, 4); FAILED(hr)) return hr;
  // The declared length includes the 8-byte file header, so 1000 means a body of 992 bytes.
  declaredLength = Le32(length);
  bodyLength = declaredLength >= 8 ? declaredLength - 8 : 0;
  DWORD got = 0;
  if (type == FFT_CompressedSWF) {
    const HRESULT hr = InflateFile();
    if (FAILED(hr)) return hr;
    got = static_cast<DWORD>(static_cast<z_stream*>(inflater)->total_out);
  } else if (const HRESULT hr = Read(output, kOutputBlock, &got); FAILED(hr)) {
    return hr;
  }
  if (got < 8) return E_INVALIDARG;
  return ParseSwfHeader(output, got);
}

// Inflates the body from 32 KB reads until 64 KB of output exist or the stream ends.
HRESULT FlashMovieHeader::InflateFile() {
  BYTE zlibHeader[2];
  if (const HRESULT hr = ReadExact(zlibHeader, 2); FAILED(hr)) return hr;
  // The two-byte zlib header is consumed and checked by hand, so inflate runs in raw mode
  // (negative window bits) and does not verify the trailing checksum.
  if (!ZlibHeaderOk(zlibHeader[0])) return E_FAIL;
  auto* z = new z_stream{};
  if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
    delete z;
    return E_OUTOFMEMORY;
  }
  // Handed over only after initialisation succeeded, so Reset ends and deletes it on every later
  // path, errors included.
  inflater = z;
  z->next_out = output;
  z->avail_out = kOutputBlock;
  while (z->avail_out > 0 && !inflateFinished) {
    if (inputBytes == 0) {
      DWORD got = 0;
      if (const HRESULT hr = Read(input, kInputBlock, &got); FAILED(hr)) return hr;
      // A file that ends early is not an error here; ReadSwf judges by how many bytes came out.
      if (got == 0) break;
      inputBytes = got;
      z->next_in = input;
    }
    z->avail_in = inputBytes;
    const int r = inflate(z, Z_NO_FLUSH);
    inputBytes = z->avail_in;
    if (r == Z_STREAM_END) inflateFinished = true;
    else if (r != Z_OK && r != Z_BUF_ERROR) return kInflateError + (r & 0xFFFF);
    else if (r == Z_BUF_ERROR && inputBytes > 0) break;
  }
  return S_OK;
}

HRESULT FlashMovieHeader::ParseSwfHeader(const BYTE* bytes, DWORD length) {
  if (!bytes || length < 8) return E_INVALIDARG;
  // The body opens with a bit-packed rectangle: a 5-bit field width, then xMin, xMax, yMin and
  // yMax. With 15-bit fields that is 65 bits, so 9 bytes, with xMax at bit 20 and yMax at bit 50.
  // The minimums are not read.
  const unsigned bits = bytes[0] >> 3;
  const DWORD rect = (5 + 4 * bits + 7) / 8;
  if (rect > length) return E_FAIL;
  const int32_t xMax = SignedBits(bytes, 5 + bits, bits);
  const int32_t yMax = SignedBits(bytes, 5 + 3 * bits, bits);
  if (xMax < 20 || yMax < 20) return E_FAIL;
  // Coordinates are in twentieths of a pixel, rounded to the nearest pixel: 11000 gives 550.
  width = (xMax + 10) / 20;
  height = (yMax + 10) / 20;
  if (length - rect <= 3) return E_FAIL;
  const BYTE* after = bytes + rect;
  // The rate is 8.8 fixed point with the fraction byte first: bytes 0x80 0x18 give 24.5.
  frameRate = after[0] / 256.0 + after[1];
  if (frameRate == 0) return E_FAIL;
  frameCount = after[2] | (after[3] << 8);
  return S_OK;
}

HRESULT FlashMovieHeader::ReadFlv() {
  BYTE head[5];
  if (const HRESULT hr = ReadExact(head, 5); FAILED(hr)) return hr;
  hasVideo = (head[0] & 1) != 0;
  hasAudio = (head[0] & 4) != 0;
  if (!hasVideo && !hasAudio) return E_FAIL;
  flvHeaderSize = Be32(head + 1);
  if (flvHeaderSize <= 8) return E_FAIL;
  // Nine header bytes have been consumed by now, four in Identify and five here.
  if (const HRESULT hr = Skip(flvHeaderSize - 9); FAILED(hr)) return hr;
  DWORD tags[2] = {0, 0};      // audio, video
  uint32_t latest[2] = {0, 0};  // highest timestamps, ms
  for (;;) {
    // Each read takes the 4-byte size that trails the previous tag plus the next tag's 11-byte
    // header. After the last tag only those 4 bytes remain, which is the normal end; any other
    // short count means a cut-off file.
    BYTE tag[15];
    DWORD got = 0;
    if (const HRESULT hr = Read(tag, sizeof tag, &got); FAILED(hr)) return hr;
    if (got == 4) break;
    if (got != sizeof tag) return E_FAIL;
    const DWORD data = Be24(tag + 5);
    // The fourth timestamp byte holds the highest 8 bits, not the lowest.
    const uint32_t time = Be24(tag + 8) | (uint32_t(tag[11]) << 24);
    if (tag[4] == 18) {
      const HRESULT hr = ReadFlvMetadata(data);
      // S_FALSE means the tag was consumed without a usable result and the scan goes on; S_OK ends
      // it at once, so no duration is estimated from the tags.
      if (hr != S_FALSE) return hr;
      continue;
    }
    if (tag[4] == 8 || tag[4] == 9) {
      const int kind = tag[4] == 9;
      ++tags[kind];
      latest[kind] = std::max(latest[kind], time);
    }
    if (const HRESULT hr = Skip(data); FAILED(hr)) return hr;
  }
  if (tags[0] < 2 && tags[1] < 2) return S_FALSE;
  for (int kind = 0; kind < 2; ++kind)
    if (tags[kind] >= 2)
      duration = std::max(duration, TagDurationEstimate(tags[kind], latest[kind]));
  return S_OK;
}

HRESULT FlashMovieHeader::ReadFlvMetadata(DWORD size) {
  if (size > kMetadataLimit) {
    const HRESULT hr = Skip(size);
    return FAILED(hr) ? hr : S_FALSE;
  }
  BYTE data[kMetadataLimit];
  if (const HRESULT hr = ReadExact(data, size); FAILED(hr)) return hr;
  // The 14 bytes compared are followed by a 4-byte entry count, so entries begin at offset 18;
  // requiring at least 18 bytes keeps `size - at` from wrapping.
  if (size <= 17 || std::memcmp(data, kOnMetaData, sizeof kOnMetaData) != 0) return S_FALSE;
  bool tooDeep = false;
  for (DWORD at = 18; size - at >= 2;) {
    const DWORD name = Be16(data + at);
    if (size - at - 2 <= name) break;
    const std::string key(reinterpret_cast<const char*>(data + at + 2), name);
    at += 2 + name;
    if (data[at] == 9) break;
    if (data[at] == 0 && size - at >= 9) {
      const double value = BeDouble(data + at + 1);
      // Only a field that is still 0 is filled, so the first nonzero entry wins. Seconds become
      // 100-ns units: 2.5 gives 25,000,000.
      if (key == "duration" && duration == 0) Truncate(value * 10000000.0, &duration);
      if (key == "width" && width == 0) Truncate(value, &width);
      if (key == "height" && height == 0) Truncate(value, &height);
    }
    const DWORD value = Amf0ValueSize(data, at, size, &tooDeep);
    if (tooDeep) return S_FALSE;
    // A value that cannot be measured ends the walk, but what was gathered before it is kept and
    // S_OK returned.
    if (value == 0) break;
    at += value;
  }
  return S_OK;
}

HRESULT FlashMovieHeader::ReadF4v() {
  BYTE box[8];
  if (const HRESULT hr = ReadExact(box, 8); FAILED(hr)) return hr;
  const DWORD moov = Be32(box);
  if (!Is(box + 4, "moov") || moov < 8) return E_FAIL;
  const DWORD content = moov - 8;
  if (const HRESULT hr = ReadExact(box, 8); FAILED(hr)) return hr;
  // "mvhd" must come first in "moov" and have its 108-byte form: 8 bytes of box header and the 100
  // read below. The check on `content` keeps the later subtraction from wrapping.
  if (!Is(box + 4, "mvhd") || Be32(box) != 108 || content <= 107) return E_FAIL;
  BYTE mvhd[100];
  if (const HRESULT hr = ReadExact(mvhd, sizeof mvhd); FAILED(hr)) return hr;
  const uint32_t scale = Be32(mvhd + 12), length = Be32(mvhd + 16);
  if (scale == 0 || length == 0) return E_FAIL;
  // A length of 5000 at scale 1000 gives 50,000,000, or 5 s. The product of a 32-bit length and
  // ten million fits in 64 bits.
  duration = int64_t(length) * 10000000 / scale;
  for (DWORD left = content - 108; left > 0;) {
    if (const HRESULT hr = ReadExact(box, 8); FAILED(hr)) return hr;
    const DWORD size = Be32(box);
    if (size < 8 || size == 1 || size == 8 || size > left) return E_FAIL;
    // Both branches below must consume exactly `size - 8` bytes, or the next box header is read
    // from the wrong place.
    left -= size;
    const HRESULT hr = Is(box + 4, "trak") ? ReadTrack(size - 8) : Skip(size - 8);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A "trak" of `content` bytes: the picture size at the end of its "tkhd".
HRESULT FlashMovieHeader::ReadTrack(DWORD content) {
  BYTE box[8];
  if (content < 8) return E_FAIL;
  if (const HRESULT hr = ReadExact(box, 8); FAILED(hr)) return hr;
  const DWORD tkhd = Be32(box);
  if (!Is(box + 4, "tkhd") || tkhd < 16 || tkhd > content) return E_FAIL;
  // Stops 8 bytes before the end of the box, where width and height lie as 16.16 fixed point; the
  // 16 covers the box header and those two fields.
  if (const HRESULT hr = Skip(tkhd - 16); FAILED(hr)) return hr;
  BYTE size[8];
  if (const HRESULT hr = ReadExact(size, 8); FAILED(hr)) return hr;
  const uint32_t w = Be32(size) >> 16, h = Be32(size + 4) >> 16;
  // A track without a width is counted as audio. With several picture tracks the last one sets the
  // size.
  if (w) {
    width = static_cast<int>(w);
    hasVideo = true;
  } else {
    hasAudio = true;
  }
  if (h) height = static_cast<int>(h);
  return Skip(content - tkhd);
}

// ---- movies in memory ----

HRESULT FlashMovieHeader::TakeUncompressed(const BYTE* movie, DWORD size) {
  // `movie` must not point into the output block, which is freed before the copy.
  if (const HRESULT hr = Block(&output, &outputSize, size); FAILED(hr)) return hr;
  std::memcpy(output, movie, size);
  return S_OK;
}

HRESULT FlashMovieHeader::ExpandCompressed(const BYTE* movie, DWORD size) {
  if (!movie || size < 8) return E_INVALIDARG;
  declaredLength = Le32(movie + 4);
  // Checked before the 256 spare bytes are added, so that sum cannot overflow.
  if (declaredLength > kExpandedMovieLimit) return E_OUTOFMEMORY;
  const DWORD room = declaredLength + 256;
  if (const HRESULT hr = Block(&output, &outputSize, std::min(room, kOutputBlock)); FAILED(hr)) return hr;
  // The expanded image gets the uncompressed signature, while version and declared length are
  // copied unchanged.
  output[0] = 'F';
  std::memcpy(output + 1, movie + 1, 7);
  // The two zlib header bytes, read as a big-endian number, must be a multiple of 31: 0x78 0x9C is
  // 30876, or 31 x 996.
  if (size < 10 || !ZlibHeaderOk(movie[8]) || (movie[8] * 256 + movie[9]) % 31 != 0) return E_FAIL;
  if (const HRESULT hr = InflateMovie(movie + 10, size - 10, room); FAILED(hr)) return hr;
  // The image holds its declared length, zero past the end of a shorter stream.
  return outputSize < declaredLength ? Grow(&output, &outputSize, declaredLength) : S_OK;
}

// Inflates the body after the output's first 8 bytes, at most 64 KB of output a step, the block
// doubling as it fills up to `room` bytes. The stream must end within the room; running out of
// room or of input first is E_FAIL.
HRESULT FlashMovieHeader::InflateMovie(const BYTE* body, DWORD size, DWORD room) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
  z.next_in = const_cast<BYTE*>(body);
  z.avail_in = size;
  DWORD filled = 8;
  HRESULT hr = S_OK;
  for (;;) {
    if (filled == outputSize && outputSize < room &&
        FAILED(hr = Grow(&output, &outputSize, std::min<size_t>(room, size_t{outputSize} * 2))))
      break;
    // Set afresh each round from an offset, because Grow may have moved the block.
    z.next_out = output + filled;
    z.avail_out = std::min(outputSize - filled, kOutputBlock);
    const int r = inflate(&z, Z_NO_FLUSH);
    filled = static_cast<DWORD>(z.next_out - output);
    // Z_OK means progress was made. Once input or room runs out, a later round makes none and
    // reports Z_BUF_ERROR, which ends the loop.
    if (r == Z_OK) continue;
    if (r != Z_STREAM_END) hr = r == Z_BUF_ERROR ? E_FAIL : kInflateError + (r & 0xFFFF);
    break;
  }
  inflateEnd(&z);
  return hr;
}

// ---- stream players ----

HRESULT FlashMovieHeader::ReadPlayerProperties(IShockwaveFlash* control) {
  // Only the frame rate is required; a missing duration, width or height leaves its field
  // unchanged, as Reset is not called here.
  if (!control) return E_POINTER;
  double rate = 0;
  if (!PlayerVariable(control, u"videoProps.framerate", &rate)) return E_FAIL;
  frameRate = rate;
  double seconds = 0, w = 0, h = 0;
  if (PlayerVariable(control, u"videoProps.duration", &seconds)) {
    duration = RoundHalfAway(seconds * 10000000.0);
    // The count is truncated, not rounded: 10 s at 29.97 gives 299 frames.
    Truncate(seconds * rate, &frameCount);
  }
  if (PlayerVariable(control, u"videoProps.width", &w)) width = static_cast<int>(RoundHalfAway(w));
  if (PlayerVariable(control, u"videoProps.height", &h)) height = static_cast<int>(RoundHalfAway(h));
  type = FFT_StreamPlayer;
  valid = true;
  return S_OK;
}
