/*
 * Reads the header of an SWF movie and walks its tags to learn its size, frame rate, labels,
 * background and kinds of media, without decoding any of them. The bytes first become an
 * uncompressed image, so the parsing code sees one form only. Lengths are checked against the
 * bytes left before data is read. On malformed input the result is false and the movie may be
 * partly filled.
 */
#include "Flash/SwfMovie.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

namespace corvane::flash {

namespace {

// Three signature bytes, the version and a four-byte length. They stay uncompressed even when the
// body is packed.
constexpr size_t kHeaderBytes = 8;
// A movie larger than this is refused rather than inflated.
constexpr uint32_t kMaxMovieBytes = 1u << 30;

enum SwfTag : int {
  kTagEnd = 0,
  kTagShowFrame = 1,
  kTagDefineBits = 6,
  kTagSetBackgroundColor = 9,
  kTagDefineSound = 14,
  kTagSoundStreamHead = 18,
  kTagDefineBitsJpeg2 = 21,
  kTagDefineBitsJpeg3 = 35,
  kTagFrameLabel = 43,
  kTagSoundStreamHead2 = 45,
  kTagDefineVideoStream = 60,
  kTagDefineBitsJpeg4 = 90,
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the bit fields of the frame-size record, most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(int bits, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      if (pos_ / 8 >= size_) return false;
      // Bit 0 of the stream is the top bit of the first byte: the first five bits of 0x78
      // (01111000) read as 15.
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    *value = v;
    return true;
  }
  bool ReadSigned(int bits, int32_t* value) {
    uint32_t v = 0;
    if (!Read(bits, &v)) return false;
    // Copies the sign bit into the unused upper bits: the four bits 1110 read as 14 and become -2.
    // A 32-bit value has its sign in place already, and shifting by 32 would be undefined.
    if (bits > 0 && bits < 32 && (v & (1u << (bits - 1)))) v |= ~((1u << bits) - 1);
    *value = static_cast<int32_t>(v);
    return true;
  }
  // Rounds up to whole bytes, since the next field starts on a byte: 5 + 4 * 15 = 65 bits take 9
  // bytes.
  size_t BytesUsed() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// A twip is a twentieth of a pixel: 11000 gives 550, and 11010 (550.5) rounds to 551.
int TwipsToPixels(int32_t twips) { return static_cast<int>(std::lround(twips / 20.0)); }

// The frame size, rate and count after the 8-byte header; `*used` the bytes they take.
bool ReadFrameHeader(const uint8_t* body, size_t size, SwfMovie* movie, size_t* used, std::string* error) {
  BitReader bits(body, size);
  uint32_t nbits = 0;
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  // The first five bits give the width of the four fields that follow, so that width is at most
  // 31. The order is both x bounds, then both y bounds.
  if (!bits.Read(5, &nbits) || !bits.ReadSigned(static_cast<int>(nbits), &xmin) ||
      !bits.ReadSigned(static_cast<int>(nbits), &xmax) || !bits.ReadSigned(static_cast<int>(nbits), &ymin) ||
      !bits.ReadSigned(static_cast<int>(nbits), &ymax))
    return Fail(error, "movie header cut short");
  const size_t rect = bits.BytesUsed();
  if (rect + 4 > size) return Fail(error, "movie header cut short");
  movie->width = TwipsToPixels(xmax - xmin);
  movie->height = TwipsToPixels(ymax - ymin);
  // The rate is 8.8 fixed point with the fraction first: the bytes 80 18 (hex) give 24 + 128 / 256
  // = 24.5.
  movie->frameRate = body[rect + 1] + body[rect] / 256.0;
  movie->frameCount = Le16(body + rect + 2);
  *used = rect + 4;
  return true;
}

void ReadTag(int code, const uint8_t* data, size_t length, SwfMovie* movie) {
  switch (code) {
    case kTagShowFrame:
      // The count so far is also the zero-based number of the frame being built: a label met
      // before the first of these tags belongs to frame 0, one met after two of them to frame 2.
      ++movie->shownFrames;
      break;
    case kTagFrameLabel: {
      // The name ends at its zero byte and anything behind that is ignored; without one, the whole
      // tag is the name.
      const void* end = std::memchr(data, 0, length);
      const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : length;
      movie->labels.emplace(std::string(reinterpret_cast<const char*>(data), n), movie->shownFrames);
      break;
    }
    case kTagSetBackgroundColor:
      if (length >= 3) {
        movie->hasBackground = true;
        // Packed as 0xRRGGBB: the bytes FF 80 00 become 0xFF8000.
        movie->background = (static_cast<uint32_t>(data[0]) << 16) | (data[1] << 8) | data[2];
      }
      break;
    case kTagDefineVideoStream:
      // Set without a condition, while pictures only replace None, so a video stream wins
      // whichever comes first.
      movie->video = SwfVideo::Stream;
      // The codec follows the id, frame count, width and height at two bytes each and one byte of
      // flags, which puts it at offset 9.
      if (length >= 10) movie->videoCodec = data[9];
      break;
    case kTagDefineBits:
    case kTagDefineBitsJpeg2:
    case kTagDefineBitsJpeg3:
    case kTagDefineBitsJpeg4:
      if (movie->video == SwfVideo::None) movie->video = SwfVideo::Jpeg;
      break;
    case kTagSoundStreamHead:
    case kTagSoundStreamHead2:
    case kTagDefineSound:
      movie->hasSound = true;
      break;
    default:
      break;
  }
}

bool ReadTags(const uint8_t* data, size_t size, SwfMovie* movie, std::string* error) {
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint16_t head = Le16(data + pos);
    pos += 2;
    // The upper ten bits are the code and the lower six the length: 0x0243 is tag 9, the
    // background colour, with 3 bytes.
    const int code = head >> 6;
    size_t length = head & 0x3F;
    // A length of 63 marks the long form, with the real length in the next four bytes.
    if (length == 0x3F) {
      if (pos + 4 > size) return Fail(error, "movie tag cut short");
      length = Le32(data + pos);
      pos += 4;
    }
    // `pos` is never beyond `size` here, so the subtraction cannot wrap, whereas adding a large
    // length to `pos` could where size_t has 32 bits.
    if (length > size - pos) return Fail(error, "movie tag runs past the end");
    if (code == kTagEnd) return true;
    ReadTag(code, data + pos, length, movie);
    pos += length;
  }
  // A movie without its End tag still shows what it holds; a part of a tag head does not belong.
  if (pos != size) return Fail(error, "movie tag cut short");
  return true;
}

bool InflateBody(const std::vector<uint8_t>& bytes, uint32_t declared, std::vector<uint8_t>* image,
                 std::string* error) {
  // The length comes from the movie and decides the allocation below, so it is bounded first. It
  // counts the header as well, hence the lower limit.
  if (declared < kHeaderBytes || declared > kMaxMovieBytes) return Fail(error, "movie length out of range");
  image->assign(declared, 0);
  std::memcpy(image->data(), bytes.data(), kHeaderBytes);
  (*image)[0] = 'F';
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Fail(error, "zlib refused to start");
  z.next_in = const_cast<Bytef*>(bytes.data() + kHeaderBytes);
  z.avail_in = static_cast<uInt>(bytes.size() - kHeaderBytes);
  z.next_out = image->data() + kHeaderBytes;
  z.avail_out = declared - static_cast<uInt>(kHeaderBytes);
  // The output buffer holds exactly the declared length. If it fills before the stream ends, zlib
  // reports Z_BUF_ERROR with no room left; that is accepted and the surplus is not inflated.
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = kHeaderBytes + z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_out == 0) && rc != Z_OK)
    return Fail(error, "movie body does not inflate");
  if (produced < declared) return Fail(error, "movie body shorter than its declared length");
  return true;
}

}  // namespace

bool SwfMovieInflate(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* image, std::string* error) {
  if (bytes.size() < kHeaderBytes) return Fail(error, "movie header cut short");
  if (bytes[1] != 'W' || bytes[2] != 'S') return Fail(error, "not a movie");
  if (bytes[0] == 'F') {
    *image = bytes;
    return true;
  }
  if (bytes[0] != 'C') return Fail(error, "unknown movie compression");
  return InflateBody(bytes, Le32(bytes.data() + 4), image, error);
}

bool SwfMovieRead(const std::vector<uint8_t>& bytes, SwfMovie* movie, std::string* error) {
  *movie = SwfMovie{};
  std::vector<uint8_t> image;
  if (!SwfMovieInflate(bytes, &image, error)) return false;
  movie->compression = bytes[0] == 'C' ? SwfCompression::Zlib : SwfCompression::None;
  movie->version = image[3];
  movie->fileLength = Le32(image.data() + 4);
  // An uncompressed movie may be followed by bytes of no meaning; it may not be shorter than it says.
  if (movie->fileLength < kHeaderBytes || movie->fileLength > image.size())
    return Fail(error, "movie shorter than its declared length");
  const uint8_t* body = image.data() + kHeaderBytes;
  // Stops the tag walk at the declared length, so bytes trailing the movie are not read as tags.
  const size_t bodySize = movie->fileLength - kHeaderBytes;
  size_t used = 0;
  if (!ReadFrameHeader(body, bodySize, movie, &used, error)) return false;
  return ReadTags(body + used, bodySize - used, movie, error);
}

bool SwfMovieReadFile(const std::string& path, SwfMovie* movie, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "movie file does not open");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SwfMovieRead(bytes, movie, error);
}

}  // namespace corvane::flash
