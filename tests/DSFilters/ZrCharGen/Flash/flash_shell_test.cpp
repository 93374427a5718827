// The Flash shell with the stand-in control from its module: movie headers read from files that
// ffmpeg makes (held against ffprobe) and from hand-made bytes, the memory streams, the address
// split, the shell's argument and state codes, a movie driven as an item drives it, and the calls
// out of the movie.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Base/VxPropertyBag.h"
#include "Flash/FlashHeader.h"
#include "Flash/FlashShellObject.h"
#include "Flash/FlashStream.h"
#include "FlashTestObjects.h"
#include "SwfFixture.h"
#include "com/persistinit.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::RunCommand;

// Passed as the format to every GetVideo call below. The buffers for whole pictures hold 4 bytes a
// pixel, and their stride is the width times 4.
constexpr DWORD kArgb32 = 0x773C9AC0;

// Binary mode keeps bytes such as CR LF as they are in the file. A file that can't be opened gives
// an empty vector, not an error, so a caller sees the failure only in its own checks.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates a file that is already there, so one name can serve many cases in a loop. The stream
// is a temporary and closes at the end of the statement, so the whole file is on disk before the
// next line reads it.
void FileWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives the bare values ffprobe prints: csv=p=0 leaves out the section names, and the loop strips
// the line end and a trailing comma, so that Split finds no empty last part. The path goes into
// single quotes and must not hold one itself.
std::string Probe(const std::filesystem::path& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  // EXPECT and not ASSERT, since gtest's fatal checks return without a value and can't stand in a
  // function that returns a string.
  EXPECT_TRUE(RunCommand("ffprobe -v error " + extra + " -show_entries " + entries + " -of csv=p=0 '" + file.string() + "'",
                         &out));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
  return out;
}

// ffprobe gives rates as fractions: "25/1" is 25 divided by 1. Text without a slash is read as a
// plain number.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  return slash == std::string::npos ? std::atof(fraction.c_str())
                                    : std::atof(fraction.c_str()) / std::atof(fraction.c_str() + slash + 1);
}

// Empty parts are kept: "320,240,25/1" gives three parts, and an empty text gives one empty part,
// so a caller has to check the count before it indexes.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1)
    parts.push_back(text.substr(at, comma - at));
  parts.push_back(text.substr(at));
  return parts;
}

// The temporary UTF-16 string lives until the end of the full expression, so the pointer is good
// for the whole ReadFile call.
HRESULT ReadHeader(const std::filesystem::path& file, FlashMovieHeader* header) {
  return header->ReadFile(file.u16string().c_str());
}

class FlashShellTest : public corvane::test::PrivateEnvTest {
 protected:
  // The output path is put after the arguments, so args must end with the options of the output.
  // With -y an existing file of that name is overwritten. A failed run marks the test as failed
  // but still returns the path.
  std::filesystem::path Make(const std::string& name, const std::string& args) {
    const std::filesystem::path file = Dir() / name;
    EXPECT_TRUE(RunCommand("ffmpeg -v error -y " + args + " '" + file.string() + "'")) << args;
    return file;
  }
  // One second at 25 frames a second with a sound track. The driving test counts on these figures:
  // 320x240, and 10,000,000 / 25 = 400,000 units of 100 ns for a frame.
  std::filesystem::path SwfMovie() {
    return Make("clip.swf",
                "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                "-c:v flv -c:a libmp3lame -ar 44100 -f swf");
  }
};

// ---- headers ----

TEST_F(FlashShellTest, HeadersOfFilesFfmpegMakes) {
  // The same movie is read twice, plain and compressed, and both must give the same header apart
  // from the type. The expected numbers come from ffprobe, not from the arguments given to ffmpeg.
  const std::filesystem::path swf = SwfMovie();
  std::vector<uint8_t> compressed = corvane::test::Compress(FileBytes(swf));
  const std::filesystem::path cws = Dir() / "clip-cws.swf";
  FileWrite(cws, compressed);
  const std::string video = Probe(swf, "stream=width,height,r_frame_rate", "-select_streams v:0");
  const std::vector<std::string> v = Split(video);
  // Fatal, because the loop below indexes v[0] as the width, v[1] as the height and v[2] as the
  // rate.
  ASSERT_EQ(3u, v.size()) << video;
  // -count_frames makes ffprobe read through the stream and count, so the expected number doesn't
  // rest on what the movie's own header says.
  const int frames = std::atoi(Probe(swf, "stream=nb_read_frames", "-count_frames -select_streams v:0").c_str());
  for (const auto& file : {swf, cws}) {
    SCOPED_TRACE(file.string());
    FlashMovieHeader header;
    ASSERT_HR(S_OK, ReadHeader(file, &header));
    EXPECT_EQ(file == swf ? FFT_SWF : FFT_CompressedSWF, header.type);
    EXPECT_EQ(std::atoi(v[0].c_str()), header.width);
    EXPECT_EQ(std::atoi(v[1].c_str()), header.height);
    EXPECT_DOUBLE_EQ(Rate(v[2]), header.frameRate);
    EXPECT_EQ(frames, header.frameCount);
  }

  const std::filesystem::path flv = Make("clip.flv", "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v flv");
  // This one object takes the FLV and then the F4V, so the second read must replace what the first
  // left: 352x288 becomes 384x216.
  FlashMovieHeader header;
  ASSERT_HR(S_OK, ReadHeader(flv, &header));
  EXPECT_EQ(FFT_FLV, header.type);
  EXPECT_EQ(352, header.width);
  EXPECT_EQ(288, header.height);
  // The header counts in units of 100 ns, so ffprobe's seconds are multiplied by 1e7. The
  // tolerance of 1e4 units is 1 ms; the F4V below is allowed 1e5, or 10 ms.
  EXPECT_NEAR(std::atof(Probe(flv, "format=duration").c_str()) * 1e7, double(header.duration), 1e4);

  const std::string h264 = "-f lavfi -i testsrc=size=384x216:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p";
  // +faststart makes ffmpeg put the "moov" box ahead of "mdat". The same encoding without it is
  // the "late.f4v" case below, which must be refused.
  const std::filesystem::path f4v = Make("clip.f4v", h264 + " -f f4v -movflags +faststart");
  ASSERT_HR(S_OK, ReadHeader(f4v, &header));
  EXPECT_EQ(FFT_F4V, header.type);
  EXPECT_EQ(384, header.width);
  EXPECT_EQ(216, header.height);
  EXPECT_TRUE(header.hasVideo);
  EXPECT_NEAR(std::atof(Probe(f4v, "format=duration").c_str()) * 1e7, double(header.duration), 1e5);
  EXPECT_HR(E_FAIL, ReadHeader(Make("late.f4v", h264 + " -f f4v"), &header)) << "moov after mdat";
  EXPECT_HR(E_FAIL, ReadHeader(Make("clip.mp4", h264 + " -f mp4 -brand isom"), &header)) << "brand isom";
}

// Every cut of a real file reads to an answer, and one shorter than the format's own header to an
// error; the compressed movie the same in memory.
TEST_F(FlashShellTest, CutFilesAreRefused) {
  const std::filesystem::path swf = SwfMovie();
  const std::vector<uint8_t> cws = corvane::test::Compress(FileBytes(swf));
  const std::filesystem::path flv = Make("cut.flv", "-f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v flv");
  const std::filesystem::path f4v =
      Make("cut.f4v", "-f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v libx264 -f f4v -movflags +faststart");
  const std::filesystem::path cut = Dir() / "cut.bin";
  // Four formats, each cut at every length from 0 up to 699 bytes or the end of the file,
  // whichever comes first. The cuts all go through one file name, rewritten for each length.
  for (const std::vector<uint8_t>& whole : {FileBytes(swf), cws, FileBytes(flv), FileBytes(f4v)}) {
    for (size_t length = 0; length < std::min<size_t>(whole.size(), 700); ++length) {
      SCOPED_TRACE(length);
      FileWrite(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + length));
      FlashMovieHeader header;
      const HRESULT hr = ReadHeader(cut, &header);
      // Only cuts below 9 bytes have a required result. For longer ones the code may be success or
      // failure; what counts is that the read comes back.
      if (length < 9) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      }
      // Holds for the compressed SWF alone: the SWF and FLV files begin with 'F' and the F4V with
      // the size of its first box. The expansion starts from 8 bytes, the length of the header
      // before the zlib stream, and its result is left open.
      if (whole[0] == 'C' && length >= 8) header.ExpandCompressed(whole.data(), DWORD(length));
    }
  }
}

TEST_F(FlashShellTest, TheEmptyMovieResource) {
  const void* data = nullptr;
  DWORD size = 0;
  // FlashResourceGet hands back a pointer and a size that go straight into ExpandCompressed; the
  // caller frees nothing.
  ASSERT_HR(S_OK, FlashResourceGet(u"CUSTOM", 360, &data, &size));
  FlashMovieHeader header;
  ASSERT_HR(S_OK, header.ExpandCompressed(static_cast<const BYTE*>(data), size));
  // The fourth byte of an SWF is its version, and the expanded image keeps it.
  EXPECT_EQ(8, header.output[3]);
  EXPECT_EQ(102u, header.declaredLength);
  // ParseSwfHeader wants the bytes that follow the 8-byte file header, starting with the frame
  // rectangle. Both pointer and length are therefore moved by 8: 102 - 8 = 94 bytes.
  ASSERT_HR(S_OK, header.ParseSwfHeader(header.output + 8, header.declaredLength - 8));
  EXPECT_EQ(550, header.width);
  EXPECT_EQ(400, header.height);
  EXPECT_DOUBLE_EQ(12.0, header.frameRate);
  EXPECT_EQ(1, header.frameCount);
  // Only the signature and the version are checked for these: 'C' for all three, version 7 for 207
  // and 8 for the other two.
  for (WORD id : {202, 207, 208}) {
    ASSERT_HR(S_OK, FlashResourceGet(u"TEMPLATE", id, &data, &size));
    EXPECT_EQ('C', static_cast<const BYTE*>(data)[0]);
    EXPECT_EQ(id == 207 ? 7 : 8, static_cast<const BYTE*>(data)[3]);
  }
  // A movie whose zlib stream does not end within its room (declared length + 248 bytes).
  std::vector<uint8_t> cut = corvane::test::Compress(corvane::test::PlainMovie(32, 32, 400));
  // Bytes 4 to 7 hold the length, lowest byte first. A declared 8 leaves a room of 8 + 248 = 256
  // bytes, too little for what 400 frames inflate to.
  cut[4] = 8, cut[5] = cut[6] = cut[7] = 0;
  EXPECT_HR(E_FAIL, header.ExpandCompressed(cut.data(), DWORD(cut.size())));
  cut.resize(cut.size() / 2);
  // The declared length becomes 0x1000, or 4096 bytes, since bytes 6 and 7 are still 0. Room is no
  // longer what runs out; the second half of the stream is missing instead.
  cut[4] = 0, cut[5] = 0x10;
  EXPECT_HR(E_FAIL, header.ExpandCompressed(cut.data(), DWORD(cut.size()))) << "out of input";
}

// A compressed movie in memory takes room as its stream fills it, never the length it declares:
// a movie declaring more than the 64 MB limit is refused at once, one whose stream fails early
// holds only what it inflated, and one past the first 64 KB block expands whole.
TEST(FlashShellHeader, ACompressedMovieTakesRoomAsItsStreamFillsIt) {
  std::vector<uint8_t> huge = corvane::test::Compress(corvane::test::PlainMovie(32, 32, 5));
  huge[4] = huge[5] = huge[6] = 0, huge[7] = 0x80;  // 2 GB
  FlashMovieHeader header;
  EXPECT_HR(E_OUTOFMEMORY, header.ExpandCompressed(huge.data(), DWORD(huge.size())));
  // The refusal has to come before any allocation by declared length; at most one block of 64 KB
  // may be held afterwards.
  EXPECT_LE(header.outputSize, 65536u);

  // 60,000 still fits the 16-bit frame count of an SWF header, so the parsed count can be compared
  // directly below.
  const std::vector<uint8_t> big = corvane::test::PlainMovie(32, 32, 60000);
  std::vector<uint8_t> cut = corvane::test::Compress(big);
  cut.resize(cut.size() / 2);
  // 0x02000000 is under the 64 MB limit, so the movie isn't turned away at the start and the
  // failure has to come from the halved stream.
  cut[4] = cut[5] = cut[6] = 0, cut[7] = 0x02;  // 32 MB
  EXPECT_HR(E_FAIL, header.ExpandCompressed(cut.data(), DWORD(cut.size()))) << "out of input";
  // Under 1 MB held against 32 MB declared shows that the room followed the bytes that were
  // inflated.
  EXPECT_LT(header.outputSize, 1u << 20);

  const std::vector<uint8_t> whole = corvane::test::Compress(big);
  // The same header object has just failed twice, so the expansion must start afresh and not build
  // on what those attempts left.
  ASSERT_HR(S_OK, header.ExpandCompressed(whole.data(), DWORD(whole.size())));
  ASSERT_GE(header.outputSize, big.size());
  // The first 8 bytes are left out because the signature differs: the expanded image starts with
  // 'F', as checked next, where the input had 'C'.
  EXPECT_EQ(0, std::memcmp(header.output + 8, big.data() + 8, big.size() - 8));
  EXPECT_EQ('F', header.output[0]);
  ASSERT_HR(S_OK, header.ParseSwfHeader(header.output + 8, DWORD(big.size() - 8)));
  EXPECT_EQ(60000, header.frameCount);

  // A stream that ends before the declared length: the image is that long, zero past the stream.
  std::vector<uint8_t> shorter = corvane::test::Compress(corvane::test::PlainMovie(32, 32, 5));
  // The length is 0x00020000 = 131,072 bytes, far more than 5 frames give. The last of them is
  // read below, so the padding must be both allocated and cleared.
  shorter[4] = 0, shorter[5] = 0x00, shorter[6] = 0x02, shorter[7] = 0;  // 128 KB
  ASSERT_HR(S_OK, header.ExpandCompressed(shorter.data(), DWORD(shorter.size())));
  ASSERT_GE(header.outputSize, 0x20000u);
  EXPECT_EQ(0, header.output[0x20000 - 1]);
}

TEST(FlashShellHeader, HandMadeSwfRectangles) {
  // A rectangle of 15-bit fields with Xmax and Ymax in twips, then 25 fps and 7 frames.
  auto rect = [](uint32_t xMax) {
    // 5 bits for the field width and four fields of 15 bits make 65 bits, which take 9 bytes; the
    // last 7 bits stay 0 as padding.
    std::vector<uint8_t> bytes(9, 0);
    // Xmin (15 bits 0), Xmax, Ymin (0), Ymax: laid out most significant bit first.
    std::vector<bool> b;
    // Appends the low n bits of v, highest first, so fields can start in the middle of a byte.
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) b.push_back((v >> i) & 1);
    };
    // The leading 5-bit value 15 says how wide the four fields are. They are signed in SWF, so 15
    // bits hold at most 16,383; the largest case, 11,000, fits.
    put(15, 5), put(0, 15), put(xMax, 15), put(0, 15), put(xMax, 15);
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i]) bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    // The rate is 8.8 fixed point, low byte first: fraction 0, whole part 25. The frame count
    // follows as 7, 0, which brings the total to 13 bytes.
    bytes.insert(bytes.end(), {0, 25, 7, 0});
    return bytes;
  };
  // There are 20 twips in a pixel. 30 twips are 1.5 pixels and come out as 2, so sizes are
  // rounded; 19 twips would round to 1 as well, yet are refused, because anything under one whole
  // pixel fails. 11,000 / 20 = 550.
  struct Case {
    uint32_t twips;
    HRESULT hr;
    int pixels;
  } cases[] = {{19, E_FAIL, 0}, {20, S_OK, 1}, {30, S_OK, 2}, {11000, S_OK, 550}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twips);
    FlashMovieHeader header;
    const std::vector<uint8_t> bytes = rect(c.twips);
    EXPECT_HR(c.hr, header.ParseSwfHeader(bytes.data(), DWORD(bytes.size())));
    if (c.hr == S_OK) {
      EXPECT_EQ(c.pixels, header.width);
      EXPECT_EQ(c.pixels, header.height);
      EXPECT_DOUBLE_EQ(25.0, header.frameRate);
      EXPECT_EQ(7, header.frameCount);
    }
  }
  FlashMovieHeader header;
  std::vector<uint8_t> bytes = rect(20);
  // 9 bytes of rectangle and 3 more: one short of the 4 that rate and frame count take.
  EXPECT_HR(E_FAIL, header.ParseSwfHeader(bytes.data(), 12)) << "3 bytes after the rectangle";
  // Too few bytes to start with is a wrong argument; input that runs out later, as in the line
  // above, is E_FAIL.
  EXPECT_HR(E_INVALIDARG, header.ParseSwfHeader(bytes.data(), 7));
  // Byte 10 is the whole part of the rate, and byte 9, the fraction, is 0 already, so the rate
  // becomes exactly 0.
  bytes[10] = 0;
  EXPECT_HR(E_FAIL, header.ParseSwfHeader(bytes.data(), DWORD(bytes.size()))) << "frame rate 0";
}

// FLV files of hand-made tags: script data first when given, then video tags.
std::vector<uint8_t> Flv(const std::vector<uint8_t>& script, int videoTags, uint32_t lastMs) {
  // The fifth byte says the file has video only, and the 9 is the length of this header, after
  // which the tags begin.
  std::vector<uint8_t> out = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9};
  auto tag = [&](uint8_t type, uint32_t ms, const std::vector<uint8_t>& data) {
    // The four zeros stand where the size of the previous tag goes and are left 0 for each tag.
    // The data size is 24 bits, high byte first. The time is split: its low 24 bits come first and
    // its top 8 bits last, so 0xFFFFFFFF needs all four bytes.
    out.insert(out.end(), {0, 0, 0, 0, type, uint8_t(data.size() >> 16), uint8_t(data.size() >> 8), uint8_t(data.size()),
                           uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms), uint8_t(ms >> 24), 0, 0, 0});
    out.insert(out.end(), data.begin(), data.end());
  };
  // Type 18 is script data and 9 is video. The script tag has to come first, at time 0, where a
  // player looks for the metadata.
  if (!script.empty()) tag(18, 0, script);
  // Spreads the tags evenly so that the last one gets exactly lastMs: 26 tags up to 1000 ms lie 40
  // ms apart. The product is taken in 64 bits, since 0xFFFFFFFF times the tag number passes 32. A
  // single tag gets time 0, which also avoids dividing by 0.
  for (int i = 0; i < videoTags; ++i)
    tag(9, videoTags > 1 ? uint32_t(uint64_t{lastMs} * uint64_t(i) / uint64_t(videoTags - 1)) : 0, {0x12, 0});
  // The size of the last tag: 11 bytes of tag header and the 2 data bytes of a video tag.
  out.insert(out.end(), {0, 0, 0, 13});
  return out;
}

// A property name in AMF0 is a 16-bit length, high byte first, and then the characters, with no
// type byte in front, unlike a string value.
std::vector<uint8_t> AmfName(const std::string& name) {
  std::vector<uint8_t> out(2 + name.size());
  out[0] = uint8_t(name.size() >> 8);
  out[1] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), out.begin() + 2);
  return out;
}

// Type byte 0 and then the double with its highest byte first, 9 bytes in all: 2.5 is 00 40 04 and
// six zero bytes. Copying the bits into an integer makes the result independent of the machine's
// byte order.
std::vector<uint8_t> AmfNumber(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  std::vector<uint8_t> out = {0};
  for (int i = 7; i >= 0; --i) out.push_back(uint8_t(bits >> (8 * i)));
  return out;
}

// The string "onMetaData" (type 2, length 10) and then an ECMA array (type 8). Its count is fixed
// at 3 although callers pass one or two properties, so the end of the list is given by the closing
// 0, 0, 9 and not by the count.
std::vector<uint8_t> Metadata(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 0x08, 0, 0, 0, 3};
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  out.insert(out.end(), {0, 0, 9});
  return out;
}

TEST_F(FlashShellTest, HandMadeFlvAndF4v) {
  // A property: its name, then its value's bytes.
  auto prop = [](const std::string& name, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out = AmfName(name);
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  // Type 2 marks a string: the text "640" must not be taken as a width of 640.
  const std::vector<uint8_t> stringWidth = {2, 0, 3, '6', '4', '0'};
  // An object nested past the depth limit: 70 objects, each one property deeper.
  std::vector<uint8_t> deep = {3};
  // Each round adds a property "o" whose value opens another object, so with the first there are
  // 71 open objects.
  for (int i = 0; i < 70; ++i) {
    const std::vector<uint8_t> inner = prop("o", {3});
    deep.insert(deep.end(), inner.begin(), inner.end());
  }
  // One end marker for each of the 71 objects. The data is well formed, and depth is the one thing
  // wrong with it.
  for (int i = 0; i < 71; ++i) deep.insert(deep.end(), {0, 0, 9});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    // S_FALSE is for a file that gives neither metadata nor a second video tag to judge the time
    // by. Metadata with unusable values still counts as S_OK.
    HRESULT hr;
    // In units of 100 ns. With no usable duration it is estimated from n video tags, the last at t
    // ms, as n x t x 10,000 / (n - 1), which adds one frame's time after the last tag: 26 x 1000 /
    // 25 = 1040 ms, or 10,400,000. A single tag gives 0.
    int64_t duration;
    // Fractions are cut off toward zero here: 640.7 becomes 640 and -3.5 becomes -3.
    int width;
  } cases[] = {
      {"no metadata, one video tag", Flv({}, 1, 0), S_FALSE, 0, 0},
      {"26 video tags up to 1000 ms", Flv({}, 26, 1000), S_OK, 10400000, 0},
      {"metadata", Flv(Metadata({prop("duration", AmfNumber(2.5)), prop("width", AmfNumber(640.7))}), 1, 0), S_OK,
       25000000, 640},
      {"width as a string", Flv(Metadata({prop("width", stringWidth), prop("height", AmfNumber(360))}), 1, 0), S_OK, 0, 0},
      {"nested too deep", Flv(Metadata({prop("deep", deep)}), 3, 80), S_OK, 3 * 80 * 10000 / 2, 0},
      // Numbers past what the fields hold leave them as they were.
      {"a duration past 64 bits of 100-ns units",
       Flv(Metadata({prop("duration", AmfNumber(1e300)), prop("width", AmfNumber(2.5e9))}), 1, 0), S_OK, 0, 0},
      {"sizes that are not numbers", Flv(Metadata({prop("width", AmfNumber(std::nan(""))), prop("duration", AmfNumber(-1e19))}), 1, 0),
       S_OK, 0, 0},
      {"the largest duration and a negative width",
       Flv(Metadata({prop("duration", AmfNumber(9.2e11)), prop("width", AmfNumber(-3.5))}), 1, 0), S_OK,
       9200000000000000000, -3},
      // 300,000 tags whose last is at the largest timestamp: n x t x 10,000 passes a signed 64-bit
      // integer, the estimate does not.
      {"300,000 video tags up to 2^32 - 1 ms", Flv({}, 300000, 0xFFFFFFFF), S_OK,
       int64_t(uint64_t{300000} * 0xFFFFFFFFull * 10000 / 299999), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileWrite(Dir() / "hand.flv", c.file);
    FlashMovieHeader header;
    EXPECT_HR(c.hr, ReadHeader(Dir() / "hand.flv", &header));
    EXPECT_EQ(c.duration, header.duration);
    EXPECT_EQ(c.width, header.width);
  }

  // An F4V whose "moov" begins with another box.
  const std::vector<uint8_t> f4v = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'f', '4', 'v', ' ', 0, 0, 0, 0, 'f', '4', 'v', ' ',
                                    0, 0, 0, 124, 'm', 'o', 'o', 'v', 0, 0, 0, 116, 'f', 'r', 'e', 'e'};
  // Fills the box up to its declared size: "moov" is 124 bytes, of which "free" takes 116 and has
  // 8 present, so 108 are missing. All sizes add up, and only the kind of the first inner box
  // stands in the way.
  std::vector<uint8_t> padded = f4v;
  padded.resize(f4v.size() + 108, 0);
  FileWrite(Dir() / "hand.f4v", padded);
  FlashMovieHeader header;
  EXPECT_HR(E_FAIL, ReadHeader(Dir() / "hand.f4v", &header));
  // The type is settled from the "ftyp" box and stays set even though the read as a whole fails.
  EXPECT_EQ(FFT_F4V, header.type);
}

TEST_F(FlashShellTest, PlayerPropertiesOfAStream) {
  // A control whose player variables are set by hand, as a stream player publishes them.
  CComPtr<CComObject<CFlashHost>> host = corvane::test::NewFlashObject<CFlashHost>();
  // The host needs some movie before it has a control to hold variables; the movie itself doesn't
  // supply the values checked here.
  const std::vector<uint8_t> movie = corvane::test::HandMadeMovie();
  FileWrite(Dir() / "player.swf", movie);
  CComPtr<IPropertyBag> bag;
  ASSERT_HR(S_OK, CreatePropertyBag(&bag));
  CComVariant path((Dir() / "player.swf").u16string().c_str());
  bag->Write(u"Movie", &path);
  CComPtr<IShockwaveFlash> flash;
  ASSERT_HR(S_OK, host->CreateControl(bag, 0, &flash));
  FlashMovieHeader header;
  // The first call comes before any variable is set, which shows that a missing rate is an error
  // and leaves valid false. The second call runs on the same header and has to recover from that.
  EXPECT_HR(E_FAIL, header.ReadPlayerProperties(flash)) << "no frame rate";
  EXPECT_FALSE(header.valid);
  // The values are texts, as Flash variables are, and the fractions are chosen to show how each
  // one is turned into a whole number.
  for (const auto& [name, value] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"videoProps.duration", u"12.5"}, {u"videoProps.framerate", u"25"}, {u"videoProps.width", u"639.5"},
           {u"videoProps.height", u"360.4"}})
    ASSERT_HR(S_OK, flash->SetVariable(CComBSTR(name), CComBSTR(value)));
  ASSERT_HR(S_OK, header.ReadPlayerProperties(flash));
  EXPECT_TRUE(header.valid);
  EXPECT_EQ(FFT_StreamPlayer, header.type);
  // 12.5 s x 25 = 312.5 frames, cut to 312. The sizes below are rounded instead: 639.5 gives 640
  // and 360.4 gives 360.
  EXPECT_EQ(312, header.frameCount);
  EXPECT_EQ(125000000, header.duration);
  EXPECT_EQ(640, header.width);
  EXPECT_EQ(360, header.height);
  host->DestroyControl();
}

// ---- memory streams ----

TEST(FlashShellStreams, EdgesOfTheMemoryStream) {
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, StreamCreate(&stream));
  LARGE_INTEGER to{};
  // A seek past the end of an empty stream is allowed and adds no bytes; the write that follows
  // extends the stream to 100 + 4 = 104.
  to.QuadPart = 100;
  ULARGE_INTEGER at{};
  ASSERT_HR(S_OK, stream->Seek(to, STREAM_SEEK_SET, &at));
  EXPECT_EQ(100u, at.QuadPart);
  ULONG done = 0;
  ASSERT_HR(S_OK, stream->Write("abcd", 4, &done));
  EXPECT_EQ(4u, done);
  STATSTG stat{};
  ASSERT_HR(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(104u, stat.cbSize.QuadPart);
  // The stream reports itself as a byte array, not as STGTY_STREAM, and the test holds it to that.
  EXPECT_EQ(DWORD(STGTY_LOCKBYTES), stat.type);
  char buffer[8] = {};
  // The write left the position at 104, the end, so nothing can be read.
  EXPECT_HR(S_FALSE, stream->Read(buffer, 8, &done)) << "at the end";
  EXPECT_EQ(0u, done);
  to.QuadPart = 102;
  ASSERT_HR(S_OK, stream->Seek(to, STREAM_SEEK_SET, nullptr));
  // A read that gets only part of what it asked for also returns S_FALSE: of 8 bytes wanted, 102
  // and 103 are there. Callers must go by the count and not take S_FALSE as empty.
  EXPECT_HR(S_FALSE, stream->Read(buffer, 8, &done));
  EXPECT_EQ(2u, done);
  EXPECT_EQ("cd", std::string(buffer, 2));

  // In turn: an origin that isn't one of the three, a position before the start, one that needs
  // more than 32 bits and so has its own code, and 104 back from the end, which is exactly 0 and
  // still valid.
  struct Case {
    LONGLONG move;
    DWORD origin;
    HRESULT hr;
  } cases[] = {{0, 3, STG_E_INVALIDFUNCTION}, {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION},
               {0x100000000ll, STREAM_SEEK_SET, E_UNEXPECTED}, {-104, STREAM_SEEK_END, S_OK}};
  for (const Case& c : cases) {
    to.QuadPart = c.move;
    EXPECT_HR(c.hr, stream->Seek(to, c.origin, nullptr)) << c.move;
  }
  CComPtr<IStream> clone;
  ASSERT_HR(S_OK, stream->Clone(&clone));
  // Drops the test's only reference to the first stream before the clone is used, so the clone
  // must hold the memory in its own right.
  stream.Release();
  ASSERT_HR(S_OK, clone->Read(buffer, 4, &done)) << "the clone keeps the block";
  CComQIPtr<IStreamMemory> memory(clone);
  ASSERT_TRUE(memory);
  FLASH_STREAM_BUFFER bytes{};
  ASSERT_HR(S_OK, memory->GetBuffer(&bytes));
  EXPECT_EQ(104u, bytes.cbSize);
  // The buffer is the whole stream from byte 0, whatever the read position is, so the text sits
  // behind the 100 bytes that the first seek skipped.
  EXPECT_EQ("abcd", std::string(reinterpret_cast<char*>(bytes.pData) + 100, 4));
}

TEST_F(FlashShellTest, TheControlsSavedStateInAStream) {
  CComPtr<IShockwaveFlash> control;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IShockwaveFlash,
                                   reinterpret_cast<void**>(&control)));
  // The control saves itself twice, into the shell's own stream and into one from the system, and
  // the bytes must match. FALSE leaves the control's dirty flag as it was, so the first save
  // doesn't alter what the second starts from.
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, StreamCreate(&stream));
  ASSERT_HR(S_OK, CComQIPtr<IPersistStreamInit>(control)->Save(stream, FALSE));
  CComPtr<IStream> reference;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &reference));
  ASSERT_HR(S_OK, CComQIPtr<IPersistStreamInit>(control)->Save(reference, FALSE));
  STATSTG stat{};
  reference->Stat(&stat, STATFLAG_NONAME);
  std::vector<char> want(stat.cbSize.QuadPart);
  // Saving left the position at the end; without going back the read would get nothing and the
  // zeroed vector would be compared.
  reference->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  reference->Read(want.data(), ULONG(want.size()), nullptr);
  FLASH_STREAM_BUFFER bytes{};
  ASSERT_HR(S_OK, CComQIPtr<IStreamMemory>(stream)->GetBuffer(&bytes));
  // Both strings are built with a length, so zero bytes in the state don't end the comparison
  // early, and a difference in size fails too.
  EXPECT_EQ(std::string(want.begin(), want.end()), std::string(reinterpret_cast<char*>(bytes.pData), bytes.cbSize));
}

// ---- loading ----

TEST(FlashShellLoad, RtmpAddressSplit) {
  struct Case {
    const char16_t* address;
    // False for an address that isn't RTMP; both output strings are then expected empty.
    bool stream;
    // Scheme, host and the first path segment, in the letter case they were given in, though the
    // scheme is matched without regard to case. A '|' marks the split explicitly and is itself
    // dropped.
    const char16_t* server;
    // What follows the application, without its extension: "Clip.FLV" gives "Clip". Only a dot
    // inside the last segment starts an extension, so "a.b/clip" stays whole, and so does
    // ".hidden", where the dot comes first.
    const char16_t* part;
  } cases[] = {
      {u"RTMP://Host/App/Clip.FLV", true, u"RTMP://Host/App", u"Clip"},
      {u"rtmp://host", true, u"rtmp://host", u""},
      {u"rtmp://host/app|live/cam.sdp", true, u"rtmp://host/app", u"live/cam"},
      {u"rtmpt://host/app", true, u"rtmpt://host/app", u""},
      {u"rtmp://host/app/a.b/clip", true, u"rtmp://host/app", u"a.b/clip"},
      {u"rtmp://host/app/.hidden", true, u"rtmp://host/app", u".hidden"},
      {u"http://host/app/clip.flv", false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.address));
    // Declared inside the loop so that no case can pass on what the one before it left.
    std::u16string server, stream;
    ASSERT_EQ(c.stream, FlashRtmpSplit(c.address, &server, &stream));
    EXPECT_EQ(c.server, server);
    EXPECT_EQ(c.part, stream);
  }
}

// ---- the shell ----

CComPtr<IFlashShell> NewShell() {
  // Returns null after a failed creation, with the test already marked as failed, since a fatal
  // check can't be used in a function that returns a value.
  CComPtr<IFlashShell> shell;
  EXPECT_HR(S_OK, CreateFlashObject(&shell));
  return shell;
}

// The result is another interface of the same object with its own reference, so it keeps the shell
// alive even after the IFlashShell pointer is released.
CComPtr<IFlashProperties> PropertiesOf(IFlashShell* shell) { return CComQIPtr<IFlashProperties>(shell); }

TEST_F(FlashShellTest, ArgumentAndStateCodes) {
  CComPtr<IFlashShell> shell = NewShell();
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  ASSERT_TRUE(props);
  // The last four bytes are 0. Seven bytes are one short of the 8-byte file header, so the length
  // alone must refuse it.
  const BYTE seven[7] = {'F', 'W', 'S'};
  EXPECT_HR(E_INVALIDARG, shell->CreateFlash(nullptr, FALSE));
  EXPECT_HR(E_INVALIDARG, shell->CreateFlashFromMemory(seven, 7, FALSE));
  // Without a movie these calls fail with E_FAIL, but GetState still works and reports the closed
  // state.
  EXPECT_HR(E_FAIL, shell->SetMode(FMODE_NoClock, nullptr)) << "nothing loaded";
  EXPECT_HR(E_FAIL, props->SetProperty(FPROP_Loop, 0));
  int state = -1;
  ASSERT_HR(S_OK, shell->GetState(&state));
  EXPECT_EQ(FSTATE_Closed, state);

  const std::filesystem::path movie = Dir() / "plain.swf";
  FileWrite(movie, corvane::test::PlainMovie(320, 240, 10));
  ASSERT_HR(S_OK, shell->CreateFlash(CComBSTR(movie.u16string().c_str()), FALSE));
  ASSERT_HR(S_OK, shell->GetState(&state));
  EXPECT_EQ(FSTATE_Stopped, state);
  // All of these run against a loaded, stopped movie, so neither the closed nor the running state
  // can be the cause of an error. The clock in "SetMode (1, clock)" is just a pointer that isn't
  // null, not a real clock: the call has to be refused without using it.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
  } cases[] = {
      {"SetMode (2, null)", [&] { return shell->SetMode(FMODE_ExternalClock, nullptr); }, E_INVALIDARG},
      {"SetMode (1, clock)", [&] { return shell->SetMode(FMODE_OwnClock, reinterpret_cast<IReferenceClock*>(props.p)); },
       E_INVALIDARG},
      {"SetMode (3, null)", [&] { return shell->SetMode(3, nullptr); }, E_INVALIDARG},
      {"SetMode (0, null)", [&] { return shell->SetMode(FMODE_NoClock, nullptr); }, S_OK},
      {"SetSize (3, 4)", [&] { return props->SetSize(3, 4); }, E_INVALIDARG},
      {"SetSize (0, 4)", [&] { return props->SetSize(0, 4); }, E_INVALIDARG},
      {"SetSize (8192, 4096)", [&] { return props->SetSize(8192, 4096); }, E_INVALIDARG},
      {"SetSize (0, 0)", [&] { return props->SetSize(0, 0); }, S_OK},
      {"SetProperty 5", [&] { return props->SetProperty(5, 0); }, E_INVALIDARG},
      {"GetProperty 0", [&] { int v; return props->GetProperty(0, &v); }, E_INVALIDARG},
      {"GetVariable null out", [&] { return props->GetVariable(CComBSTR(u"a"), nullptr); }, E_POINTER},
      {"GetVideo no stride", [&] { BYTE b[4]; return shell->GetVideo(b, 4, kArgb32, 0); }, E_INVALIDARG},
      {"GetAudio no buffer", [&] { DWORD n; return shell->GetAudio(nullptr, 4, &n, FALSE); }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_HR(c.hr, c.call()) << c.name;
  }

  struct Stored {
    // A value out of range is no error: SetProperty returns S_OK and stores 0, as for scale mode
    // 11 and align mode 16, while 10 and 15 are kept. Loop is a flag, so 7 is stored as 1.
    int code, value, stored;
  } stored[] = {{FPROP_ScaleMode, 11, 0}, {FPROP_ScaleMode, 10, 10}, {FPROP_AlignMode, 16, 0},
                {FPROP_AlignMode, 15, 15}, {FPROP_Loop, 7, 1}};
  for (const Stored& s : stored) {
    ASSERT_HR(S_OK, props->SetProperty(s.code, s.value));
    // Starts at -1, which no case expects, so a GetProperty that writes nothing is noticed.
    int value = -1;
    ASSERT_HR(S_OK, props->GetProperty(s.code, &value));
    EXPECT_EQ(s.stored, value) << s.code << "=" << s.value;
  }
  ASSERT_HR(S_OK, shell->Run());
  // Mode and sound can't be changed while the movie runs. The same SetMode call is accepted again
  // after Stop, below.
  EXPECT_HR(VFW_E_WRONG_STATE, shell->SetMode(FMODE_NoClock, nullptr));
  EXPECT_HR(VFW_E_WRONG_STATE, shell->EnableAudio(TRUE));
  ASSERT_HR(S_OK, shell->GetState(&state));
  EXPECT_EQ(FSTATE_Running, state);
  ASSERT_HR(S_OK, shell->Stop());
  EXPECT_HR(S_OK, shell->SetMode(FMODE_NoClock, nullptr));
}

TEST_F(FlashShellTest, TheItemsDrivingSequenceOnAMovieFfmpegMade) {
  const std::filesystem::path movie = SwfMovie();
  CComPtr<IFlashShell> shell = NewShell();
  ASSERT_HR(S_OK, shell->CreateFlash(CComBSTR(movie.u16string().c_str()), FALSE));
  // With no clock set, nothing but the GetVideo calls moves the movie on, which is what makes the
  // frame numbers further down predictable.
  ASSERT_HR(S_OK, shell->SetMode(FMODE_NoClock, nullptr));
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  ASSERT_HR(S_OK, props->SetProperty(FPROP_Loop, 0));
  ASSERT_HR(S_OK, props->SetProperty(FPROP_BackgroundColor, 0));
  ASSERT_HR(S_OK, props->SetProperty(FPROP_ScaleMode, 0));
  ASSERT_HR(S_OK, props->SetProperty(FPROP_AlignMode, 0));
  int frames = 0;
  ASSERT_HR(S_OK, props->GetTotalFrames(&frames));
  EXPECT_EQ(std::atoi(Probe(movie, "stream=nb_read_frames", "-count_frames -select_streams v:0").c_str()), frames);
  LONGLONG duration = 0;
  ASSERT_HR(S_OK, props->GetFrameDuration(&duration));
  // 10,000,000 units of 100 ns / 25 frames a second.
  EXPECT_EQ(400000, duration);
  int w = 0, h = 0;
  ASSERT_HR(S_OK, props->GetSize(TRUE, &w, &h));
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  ASSERT_HR(S_OK, props->SetVariable(CComBSTR(u"title"), CComBSTR(u"Hello")));
  CComBSTR value;
  ASSERT_HR(S_OK, props->GetVariable(CComBSTR(u"title"), &value));
  EXPECT_EQ(CComBSTR(u"Hello"), value);
  ASSERT_HR(S_OK, shell->Run());
  std::vector<BYTE> picture(320 * 240 * 4), previous;
  std::vector<int> shown;
  // The frame number is read after each picture, so shown[i] belongs to the picture of call i. The
  // moving testsrc image makes two frames differ, and an equal picture would mean that the old one
  // was handed out again.
  for (int i = 0; i < 6; ++i) {
    ASSERT_HR(S_OK, shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, 320 * 4)) << i;
    int frame = -1;
    ASSERT_HR(S_OK, props->GetCurrentFrame(&frame));
    shown.push_back(frame);
    if (i > 0) {
      EXPECT_NE(previous, picture) << "frame " << frame << " is a new picture";
    }
    previous = picture;
  }
  // Only the step between calls is checked, not the number the first call starts at.
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i - 1] + 1, shown[i]) << "one frame a call";
  }
  ASSERT_HR(S_OK, shell->Stop());
  // props still holds the object here, so it goes away only with the next line.
  shell.Release();
  props.Release();
}

// A video file whose metadata gives the longest duration a header holds: its frame count, in the
// control's 40 ms steps, is the largest count there is, never one past the end of the arithmetic.
TEST_F(FlashShellTest, TheLongestVideoDurationCountsTheMostFrames) {
  std::vector<uint8_t> bytes = FileBytes(Make("long.flv", "-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v flv"));
  const std::vector<uint8_t> key = AmfName("duration");
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  // The key takes 2 bytes of length and 8 letters, the value 1 type byte and 8 bytes of number: 19
  // bytes that must all be there before the copy below overwrites the last 9 of them.
  ASSERT_TRUE(at != bytes.end() && bytes.end() - at >= 19) << "ffmpeg writes the duration";
  const std::vector<uint8_t> seconds = AmfNumber(922337203685.4774);  // 2^63 - 2048 100-ns units
  // 10 bytes on from the start of the key is the value's type byte. The new number has the same
  // length as the old one, so no size in the file needs changing.
  std::copy(seconds.begin(), seconds.end(), at + 10);
  const std::filesystem::path file = Dir() / "longest.flv";
  FileWrite(file, bytes);
  ASSERT_HR(S_OK, FlashPlayerFilesWrite());
  CComPtr<IFlashShell> shell = NewShell();
  ASSERT_HR(S_OK, shell->CreateFlash(CComBSTR(file.u16string().c_str()), FALSE));
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  int frames = 0;
  ASSERT_HR(S_OK, props->GetTotalFrames(&frames));
  // About 9.22e18 units / 400,000 per step is some 2.3e13 frames, far beyond an int, so the count
  // has to stop at 2^31 - 1 and not wrap.
  EXPECT_EQ(2147483647, frames);
}

TEST_F(FlashShellTest, AMovieFromMemoryGoesThroughThePersistedState) {
  const std::vector<uint8_t> movie = corvane::test::Compress(corvane::test::PlainMovie(200, 100, 5));
  CComPtr<IFlashShell> shell = NewShell();
  ASSERT_HR(S_OK, shell->CreateFlashFromMemory(movie.data(), DWORD(movie.size()), FALSE));
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  int frames = 0;
  ASSERT_HR(S_OK, props->GetTotalFrames(&frames));
  EXPECT_EQ(5, frames) << "from the control";
  // Left running on purpose of the calls below: the next load arrives while this movie is still
  // playing.
  ASSERT_HR(S_OK, shell->Run());
  std::vector<BYTE> picture(200 * 100 * 4);
  EXPECT_HR(S_OK, shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, 200 * 4));

  std::vector<uint8_t> longer = corvane::test::PlainMovie(200, 100, 5);
  // Only the low byte of the length is rewritten, which works as long as adding 1 doesn't carry
  // into the next byte.
  longer[4] = uint8_t(longer.size() + 1);  // declares one byte more than given
  EXPECT_HR(E_INVALIDARG, shell->CreateFlashFromMemory(longer.data(), DWORD(longer.size()), FALSE));
  int state = -1;
  shell->GetState(&state);
  // The refused load has closed the shell, and the movie that was running before is gone with it.
  EXPECT_EQ(FSTATE_Closed, state);
  // The declared length, 8, agrees with the bytes given, so the unknown signature is the one thing
  // wrong, and the code is E_FAIL instead of E_INVALIDARG.
  const BYTE unknown[8] = {'X', 'W', 'S', 8, 8, 0, 0, 0};
  EXPECT_HR(E_FAIL, shell->CreateFlashFromMemory(unknown, 8, FALSE));
  std::vector<uint8_t> cramped = corvane::test::Compress(corvane::test::PlainMovie(32, 32, 400));
  // A declared length of 8, as in the resource test above, now sent through the shell: the error
  // of the expansion must reach the caller.
  cramped[4] = 8, cramped[5] = cramped[6] = cramped[7] = 0;
  EXPECT_HR(E_FAIL, shell->CreateFlashFromMemory(cramped.data(), DWORD(cramped.size()), FALSE))
      << "its zlib stream does not end within its room";
}

// ---- calls out of the movie ----

class RecordingExternal : public CRefCounted<RecordingExternal, IFlashExternal> {
 public:
  std::vector<std::u16string> calls;
  const char16_t* answer = nullptr;
  STDMETHOD(CallExternal)(BSTR method, BSTR parameters, BSTR itemId, IFlashProperties* shell) override {
    // Each call is kept as method, parameters and item joined by '|', so one comparison covers all
    // three. A null item becomes an empty text.
    calls.push_back(std::u16string(method) + u"|" + parameters + u"|" + (itemId ? itemId : u""));
    // The return value is handed over while the call is still in progress, through the shell that
    // made it; with answer null nothing is set.
    if (answer) shell->SetReturnValue(CComBSTR(answer));
    return S_OK;
  }
};

TEST(FlashShellExternal, ScriptTexts) {
  CComPtr<CComObject<CFlashShell>> shell = corvane::test::NewFlashObject<CFlashShell>();
  CComPtr<RecordingExternal> external = RecordingExternal::Make();
  // A well-formed call with nobody to receive it is dropped and counts as success.
  EXPECT_HR(S_OK, shell->RunScript(CComBSTR(u"try { __flash__toXML(notify(\"a\",2)) ; }"))) << "no callback";
  ASSERT_HR(S_OK, shell->SetExternal(external, CComBSTR(u"item1")));
  // The arguments end at the first ')' outside quotes, and an escaped quote doesn't end a string,
  // so "x)y" and "q\"uote)" pass through whole. An open string or a missing parenthesis after a
  // method name has begun is E_INVALIDARG. Text without the prefix, or with nothing after it, is
  // ignored with S_OK.
  struct Case {
    const char16_t* script;
    HRESULT hr;
    const char16_t* call;  // null: none
  } cases[] = {
      {u"try { __flash__toXML(notify(\"a\",2)) ; } catch (e) { \"<undefined/>\"; }", S_OK, u"notify|\"a\",2|item1"},
      {u"try { __flash__toXML(f(\"x)y\")) ; }", S_OK, u"f|\"x)y\"|item1"},
      {u"try { __flash__toXML(f(\"q\\\"uote)\",1)) ; }", S_OK, u"f|\"q\\\"uote)\",1|item1"},
      {u"try { __flash__toXML(f(\"open)) ; }", E_INVALIDARG, nullptr},
      {u"try { __flash__toXML(f", E_INVALIDARG, nullptr},
      {u"try { __flash__toXML(f(", E_INVALIDARG, nullptr},
      {u"notify(\"a\",2)", S_OK, nullptr},
      {u"try { __flash__toXML(", S_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.script));
    // The recorder is shared by all cases and has to be emptied for each one.
    external->calls.clear();
    EXPECT_HR(c.hr, shell->RunScript(CComBSTR(c.script)));
    // The full list is compared, so a refused script that had called out anyway, or a call made
    // twice, fails as well.
    EXPECT_EQ(c.call ? std::vector<std::u16string>{c.call} : std::vector<std::u16string>{}, external->calls);
  }
  EXPECT_HR(E_INVALIDARG, shell->RunScript(nullptr));
}

}  // namespace
