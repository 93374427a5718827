// The closed-caption helpers: the CDPs the builders make (byte for byte, and for every format), the
// parsing of received CDPs and GA94 data, the checksum repair, the frame's caption items in their
// order of priority, and an outside check: CEA-608 text in built CDPs decoded by libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <numeric>

#include "Helpers/ClosedCaptions.h"
#include "../Base/LogCapture.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using Bytes = std::vector<BYTE>;
using corvane::test::LogCapture;

// Takes over the packet: it copies as many bytes as the length field cdp[2] states, then frees the
// original. The pointer must not be null, as it is read unchecked.
Bytes PacketOf(BYTE* cdp) {
  Bytes bytes(cdp, cdp + cdp[2]);
  VxCC::FreeCDPPacket(cdp);
  return bytes;
}

Bytes Repeat(const Bytes& part, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes keep their order in memory, whatever the machine's byte order. The first two are the
// field 1 pair and the last two the field 2 pair.
DWORD Word(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE bytes[4] = {a, b, c, d};
  DWORD word;
  std::memcpy(&word, bytes, 4);
  return word;
}

// GA94 user data: the tag, type code 3, flags and cc_count, em_data, the entries.
Bytes Ga94(const Bytes& entries) {
  // The low five bits of the flags byte hold the number of three-byte entries, so nine bytes give
  // 0x43. More than 31 entries would spill into the flag bits. That byte is at offset 5, which is
  // why the callers pass data() + 5.
  Bytes item = {'G', 'A', '9', '4', 3, static_cast<BYTE>(0x40 | (entries.size() / 3)), 0xFF};
  item.insert(item.end(), entries.begin(), entries.end());
  return item;
}

TEST(ClosedCaptions, GoldenPacketsOfTheCea608Builder) {
  const DWORD word = Word(0x94, 0x2C, 0x80, 0x80);
  // Length 0x49 is 73: 7 header bytes, 2 for the section's id and count, 20 entries of 3 bytes,
  // and 4 for the footer. 0xF4 holds the count 20 in its low five bits. The counter 0x1234 stands
  // in the header and again in the footer.
  const Bytes at2997 = Cat({{0x96, 0x69, 0x49, 0x4F, 0x41, 0x12, 0x34, 0x72, 0xF4, 0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80},
                            Repeat({0xFA, 0x00, 0x00}, 18),
                            {0x74, 0x12, 0x34, 0x75}});
  // At this rate there are 12 entries, so the length is 7 + 2 + 36 + 4 = 49, or 0x31. Only the
  // field 1 pair is carried, and the other 11 entries are padding.
  const Bytes at50 = Cat({{0x96, 0x69, 0x31, 0x6F, 0x41, 0x12, 0x34, 0x72, 0xEC, 0xFC, 0x94, 0x2C},
                          Repeat({0xFA, 0x00, 0x00}, 11),
                          {0x74, 0x12, 0x34, 0x48}});
  const Bytes at4K = {0x96, 0x69, 0x13, 0xFF, 0x41, 0x12, 0x34, 0x72, 0xE2, 0xFC, 0x94,
                      0x2C, 0xFA, 0x00, 0x00, 0x74, 0x12, 0x34, 0xA4};
  EXPECT_EQ(at2997, PacketOf(VxCC::AllocCDPPacketC608(word, 0x1234, eVxVF_NTSC)));
  EXPECT_EQ(at50, PacketOf(VxCC::AllocCDPPacketC608(word, 0x1234, eVxVF_HD720_50p)));
  EXPECT_EQ(at4K, PacketOf(VxCC::AllocCDPPacketC608(word, 0x1234, eVxVF_4K_UHD_25p)));
  // The custom format gets the same packet as the 25p UHD one, down to the checksum.
  EXPECT_EQ(at4K, PacketOf(VxCC::AllocCDPPacketC608(word, 0x1234, eVxVF_Custom)));
  // The same packets from GA94 data carrying those pairs (an invalid entry and a 708 one skipped).
  const Bytes ga94 = Ga94({0xF9, 0x11, 0x11, 0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80});
  EXPECT_EQ(at2997, PacketOf(VxCC::AllocCDPPacketGA94(ga94.data() + 5, 0x1234, eVxVF_NTSC)));
  EXPECT_EQ(at2997, PacketOf(VxCC::SEH_AllocCDPPacketGA94(ga94.data() + 5, 0x1234, eVxVF_NTSC, ga94.size() - 5)));
  // User data that cannot be read: null and the line of the fault it would have been.
  LogCapture capture;
  EXPECT_EQ(nullptr, VxCC::SEH_AllocCDPPacketGA94(nullptr, 1, eVxVF_NTSC));
  // One readable byte covers the flags and count but none of the three entries they announce, so
  // the result is null, as for the null pointer above.
  EXPECT_EQ(nullptr, VxCC::SEH_AllocCDPPacketGA94(ga94.data() + 5, 1, eVxVF_NTSC, 1));
  EXPECT_EQ(2u, capture.Matching(u"###Err### AllocCDPPacketGA94( pUserData=0x").size());
}

TEST(ClosedCaptions, EveryFormatGivesAWholeCheckedPacket) {
  const Bytes ga94 = Ga94(Repeat({0xFC, 0x94, 0x20, 0xFE, 0x01, 0x02}, 15));  // 30 entries, more than fit
  for (int low = 0; low < 256; ++low) {
    // Each low byte is tried with and without bit 0x1000, and with both builders, which makes 1024
    // packets.
    for (LONG format : {low, 0x1000 | low}) {
      SCOPED_TRACE(format);
      for (bool fromGa94 : {false, true}) {
        const Bytes cdp = PacketOf(fromGa94 ? VxCC::AllocCDPPacketGA94(ga94.data() + 5, 7, static_cast<eVxVideoFormat>(format))
                                            : VxCC::AllocCDPPacketC608(Word(1, 2, 3, 4), 7, static_cast<eVxVideoFormat>(format)));
        // The smallest packet has two entries: 7 + 2 + 6 + 4 = 19 bytes.
        ASSERT_GE(cdp.size(), 19u);
        EXPECT_EQ(0, std::accumulate(cdp.begin(), cdp.end(), 0) % 256);
        // Byte 8 is the count only because the built packets have no time-code section, which
        // would move it. The 13 other bytes are header, section start and footer.
        EXPECT_EQ(3u * (cdp[8] & 0x1F) + 13, cdp.size());
        EXPECT_EQ(0x74, cdp[cdp.size() - 4]);
      }
    }
  }
}

// A CDP of `entries` with `flags`, an optional time-code section before them, `length` written as
// given (0: the true length).
Bytes Cdp(BYTE flags, bool timeCode, const Bytes& entries, int length = 0) {
  Bytes cdp = {0x96, 0x69, 0, 0x4F, flags, 0, 1};
  if (timeCode) cdp.insert(cdp.end(), {0x71, 0x10, 0x20, 0x30, 0x40});
  cdp.push_back(0x72);
  cdp.push_back(static_cast<BYTE>(0xE0 | entries.size() / 3));
  cdp.insert(cdp.end(), entries.begin(), entries.end());
  cdp.insert(cdp.end(), {0x74, 0, 1, 0});
  // The length must be in place before the next line sums the packet, since the checksum covers it
  // too.
  cdp[2] = static_cast<BYTE>(length ? length : static_cast<int>(cdp.size()));
  // The last byte is still 0 while the sum is taken, so the value written brings the total to a
  // multiple of 256. For a sum that already is one, 0x100 becomes 0 in the cast.
  cdp.back() = static_cast<BYTE>(0x100 - std::accumulate(cdp.begin(), cdp.end(), 0) % 256);
  return cdp;
}

TEST(ClosedCaptions, SectionsAreFoundAfterTimeCodesAndInsideThePacket) {
  // Field 2 comes first here and field 1 appears twice. The expected word 13 14 15 16 shows that
  // pairs are placed by their type, and that the first pair of a field wins over the later 0x77
  // one.
  const Bytes pairs = {0xFD, 0x15, 0x16, 0xFC, 0x13, 0x14, 0xFC, 0x77, 0x77};
  // Flag 0x80 announces a time code and 0x40 caption data. A time-code section of 5 bytes moves
  // the caption section from offset 7 to 12, but the flag alone does not. With three entries from
  // offset 7 the section ends at 18, so a stated length of 17 rejects it. An empty section ends at
  // 9 and fits into 11, but not when it starts at 12.
  const struct {
    const char* what;
    Bytes cdp;
    int offset;  // of the section, -1 none
  } cases[] = {
      {"plain", Cdp(0x41, false, pairs), 7},
      {"time code", Cdp(0xC1, true, pairs), 12},
      {"time code flag, no section", Cdp(0xC1, false, pairs), 7},
      {"time code flag, length below 12", Cdp(0xC1, false, {}, 11), 7},
      {"time code, length below 12", Cdp(0xC1, true, {}, 11), -1},
      {"no ccdata flag", Cdp(0x01, false, pairs), -1},
      {"entries past the packet", Cdp(0x41, false, pairs, 17), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BYTE* section = VxCC::GetCCDataSection(c.cdp.data());
    EXPECT_EQ(c.offset, section ? static_cast<int>(section - c.cdp.data()) : -1);
    // An absent or empty section has no pairs to compare.
    if (section && section[1] & 0x1F) {
      EXPECT_EQ(Word(0x13, 0x14, 0x15, 0x16), VxCC::GetC608FromCCData(section));
    }
  }
}

// A frame of named items: bytes, or an inline value (size 0), and its video format.
class CaptionFrame : public CRefCounted<CaptionFrame, corvane::test::FakeQvFrame> {
 public:
  explicit CaptionFrame(eVxVideoFormat format) : format_(format) {}
  // QvDataGet hands out the address of these very bytes, so a write by the code under test shows
  // up in the map. The vectors must not be resized while such an address is in use.
  std::map<std::u16string, Bytes> items;
  std::map<std::u16string, LONGLONG> inlines;

  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG*) override {
    *props = VX_AV_PROPS{};
    props->vidProps.eVideoFormat = format_;
    return S_OK;
  }
  STDMETHOD(QvDataGet)(BSTR name, LONG* size, LONGLONG* address) override {
    // Inline values are looked up first and travel in the address argument itself, with size 0 as
    // the sign that it is no pointer. An unknown name fails and leaves both outputs untouched.
    if (auto it = inlines.find(name); it != inlines.end()) {
      *size = 0;
      *address = it->second;
      return S_OK;
    }
    auto it = items.find(name);
    if (it == items.end()) return E_FAIL;
    *size = static_cast<LONG>(it->second.size());
    *address = reinterpret_cast<LONGLONG>(it->second.data());
    return S_OK;
  }

 private:
  eVxVideoFormat format_;
};

// The four-byte tag comes before the packet, so an item is always cdp_length + 4 bytes long.
Bytes Tagged(const Bytes& cdp) { return Cat({{'c', 'c', 'd', 'p'}, cdp}); }

CComPtr<CaptionFrame> FrameWithC708(const Bytes& item) {
  CComPtr<CaptionFrame> frame;
  // Attach takes the new object without an AddRef, so the smart pointer owns the reference it was
  // created with.
  frame.Attach(new CaptionFrame(eVxVF_NTSC));
  frame->items[u"C708"] = item;
  return frame;
}

struct Got {
  HRESULT hr;
  DWORD word;
  Bytes cdp;  // "ccdp" and the packet
  WORD counter;
};

Got CCGet(IUnknown* frame, WORD counter = 0x0100) {
  Got got{};
  // A recognisable value goes in, so a test can tell an untouched word from one that was set to 0.
  got.word = 0xDEADBEEF;
  got.counter = counter;
  CBLOBHolder<CHeapAlloc>* buffer = nullptr;
  got.hr = QvFrame_CCGet(frame, &got.word, &buffer, &got.counter);
  if (buffer) {
    // The bytes are copied before the release, because the buffer may go away with that reference.
    got.cdp.assign(buffer->Data(), buffer->Data() + buffer->Size());
    buffer->Release();
  }
  return got;
}

TEST(ClosedCaptions, FrameItemsInTheirOrderOfPriority) {
  const DWORD c608 = Word(0x94, 0x2C, 0x80, 0x80);
  const Bytes c708 = Tagged(Cdp(0x41, false, {0xFC, 0x20, 0x21, 0xFD, 0x22, 0x23}));
  const Bytes ga94 = Ga94({0xFD, 0x31, 0x32, 0xFC, 0x33, 0x34});
  const Bytes ga94Field2 = Ga94({0xFD, 0x31, 0x32, 0xFE, 0x01, 0x02});
  const Bytes c708Field2 = Tagged(Cdp(0x41, false, {0xFD, 0x22, 0x23}));
  auto built608 = [&](WORD counter) { return Tagged(PacketOf(VxCC::AllocCDPPacketC608(c608, counter, eVxVF_NTSC))); };
  auto builtGa94 = [&](const Bytes& item, WORD counter) {
    return Tagged(PacketOf(VxCC::AllocCDPPacketGA94(item.data() + 5, counter, eVxVF_NTSC)));
  };
  Bytes c608Bytes(4);
  std::memcpy(c608Bytes.data(), &c608, 4);
  // The word comes from C608 if present, else from C708, else from GA94, while the packet is
  // C708's own when there is one. Only a packet that had to be built raises the counter: it
  // carries 0x0100 and the caller gets 0x0101 back. A missing field 1 pair reads as 0x80 0x80 from
  // GA94 but as 0 0 from C708.
  const struct {
    const char* what;
    bool has608, inline608, has708, hasGa94;
    bool field2Only;
    DWORD word;
    Bytes cdp;
    WORD counter;
  } cases[] = {
      {"all three", true, false, true, true, false, c608, c708, 0x0100},
      {"C708 and GA94", false, false, true, true, false, Word(0x20, 0x21, 0x22, 0x23), c708, 0x0100},
      {"GA94 alone", false, false, false, true, false, Word(0x33, 0x34, 0x31, 0x32), builtGa94(ga94, 0x0100), 0x0101},
      {"C608 alone", true, false, false, false, false, c608, built608(0x0100), 0x0101},
      {"C608 inline", true, true, false, false, false, c608, built608(0x0100), 0x0101},
      {"GA94 of field 2", false, false, false, true, true, Word(0x80, 0x80, 0x31, 0x32), builtGa94(ga94Field2, 0x0100),
       0x0101},
      {"C708 of field 2", false, false, true, false, true, Word(0, 0, 0x22, 0x23), c708Field2, 0x0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CaptionFrame> frame;
    frame.Attach(new CaptionFrame(eVxVF_NTSC));
    if (c.has608 && c.inline608) frame->inlines[u"C608"] = c608;
    if (c.has608 && !c.inline608) frame->items[u"C608"] = c608Bytes;
    if (c.has708) frame->items[u"C708"] = c.field2Only ? c708Field2 : c708;
    if (c.hasGa94) frame->items[u"GA94"] = c.field2Only ? ga94Field2 : ga94;
    const Got got = CCGet(frame);
    EXPECT_HR(S_OK, got.hr);
    EXPECT_EQ(c.word, got.word);
    EXPECT_EQ(c.cdp, got.cdp);
    EXPECT_EQ(c.counter, got.counter);
  }
}

TEST(ClosedCaptions, FramesWithoutCaptionsAndObjectsThatAreNoFrames) {
  CComPtr<CaptionFrame> frame;
  frame.Attach(new CaptionFrame(eVxVF_NTSC));
  LogCapture capture;
  const Got none = CCGet(frame);
  EXPECT_HR(S_FALSE, none.hr);
  // Without captions the caller's word is not written at all.
  EXPECT_EQ(0xDEADBEEFu, none.word);
  EXPECT_TRUE(none.cdp.empty());
  EXPECT_EQ(1u, capture.Matching(u"NO CC DATA").size());
  CComPtr<IStream> notAFrame;
  // A stream is a valid COM object without the frame interface, so the call must fail and not
  // treat it as a frame.
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &notAFrame));
  EXPECT_HR(E_FAIL, CCGet(notAFrame).hr);
  EXPECT_HR(E_FAIL, CCGet(nullptr).hr);
}

TEST(ClosedCaptions, AWrongChecksumIsCorrectedInTheFrameAndTheCopy) {
  const Bytes fixed = Tagged(Cdp(0x41, false, {0xFC, 0x20, 0x21}));
  const BYTE right = fixed.back();
  Bytes c708 = fixed;
  // The sum may pass 255 and wrap in the cast, so the expected log text below applies the same
  // cast.
  c708.back() = static_cast<BYTE>(right + 5);
  CComPtr<CaptionFrame> frame = FrameWithC708(c708);
  LogCapture capture;
  const Got got = CCGet(frame);
  EXPECT_EQ(fixed, got.cdp);
  // The repair is made in the frame's own item as well as in the returned copy.
  EXPECT_EQ(fixed, frame->items[u"C708"]);
  // The tag is not part of the checksum, so the sum starts after its four bytes.
  EXPECT_EQ(0, std::accumulate(fixed.begin() + 4, fixed.end(), 0) % 256);
  const std::u16string update = u"UPDATE CS:" + corvane::win::ToUtf16(std::to_string(static_cast<BYTE>(right + 5))) +
                                u"->" + corvane::win::ToUtf16(std::to_string(right));
  EXPECT_EQ(1u, capture.Matching(update).size());
}

// A C708 item whose packet would run past it: nothing written past it, no copy.
TEST(ClosedCaptions, APacketLongerThanItsItemIsLeftAlone) {
  const Bytes whole = Tagged(Cdp(0x41, false, {0xFC, 0x20, 0x21}));
  // The packet states 7 + 2 + 3 + 4 = 16 bytes, so the item should have 20 and now has 17. The
  // checksum would be at offset 19, past the end, and must be neither read nor written. The single
  // caption entry ends at offset 16 and is still whole.
  const Bytes cut(whole.begin(), whole.end() - 3);
  CComPtr<CaptionFrame> frame = FrameWithC708(cut);
  LogCapture capture;
  const Got got = CCGet(frame);
  EXPECT_HR(S_OK, got.hr);
  EXPECT_EQ(Word(0x20, 0x21, 0, 0), got.word);  // its entries lie inside the item
  EXPECT_TRUE(got.cdp.empty());
  EXPECT_EQ(cut, frame->items[u"C708"]);
  EXPECT_EQ(1u, capture.Matching(u"pCDP->cdp_length + 4 <= cbC708").size());
}

BYTE OddParity(char c) {
  const BYTE b = static_cast<BYTE>(c) & 0x7F;
  // The top bit is set when the seven data bits hold an even number of ones: 'H' is 0x48 with two
  // ones and becomes 0xC8, while 'L' is 0x4C with three and stays.
  return static_cast<BYTE>(__builtin_popcount(b) % 2 ? b : b | 0x80);
}

// Pop-on "HELLO WORLD" as field-1 words: resume caption loading, the text two characters a word,
// end of caption, then erase; control codes sent twice as broadcasters do.
std::vector<DWORD> HelloWorldWords() {
  // These codes already include their parity bits: 0x14 has two ones and is written as 0x94.
  const BYTE rcl[] = {0x94, 0x20}, pac[] = {0x94, 0x70}, eoc[] = {0x94, 0x2F}, enm[] = {0x94, 0xAE},
             edm[] = {0x94, 0x2C};
  std::vector<DWORD> words;
  auto control = [&](const BYTE* code) {
    // The field 2 pair 0x80 0x80 is a null pair with correct parity, so only field 1 carries
    // anything.
    for (int i = 0; i < 2; ++i) words.push_back(Word(code[0], code[1], 0x80, 0x80));
  };
  control(rcl);
  control(enm);
  control(pac);
  // Eleven characters make six words, and the last pairs the 'D' with the filler 0x80.
  const std::string text = "HELLO WORLD";
  for (size_t i = 0; i < text.size(); i += 2)
    words.push_back(Word(OddParity(text[i]), i + 1 < text.size() ? OddParity(text[i + 1]) : 0x80, 0x80, 0x80));
  control(eoc);
  for (int i = 0; i < 4; ++i) words.push_back(Word(0x80, 0x80, 0x80, 0x80));
  control(edm);  // the caption leaves the screen: the decoder hands out what was shown
  for (int i = 0; i < 4; ++i) words.push_back(Word(0x80, 0x80, 0x80, 0x80));
  return words;
}

// The texts libavcodec's EIA-608 decoder shows for the cc_data triplets of the packets.
std::string Decoded(const std::vector<Bytes>& cdps) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
  // The failure texts go back in place of a caption, so the caller's search fails and prints the
  // reason.
  if (!codec) return "<no decoder>";
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // One tick is one frame at 29.97 fps, so raising pts by one for each packet gives every packet
  // its own frame time.
  context->time_base = {1001, 30000};
  context->pkt_timebase = {1001, 30000};
  if (avcodec_open2(context, codec, nullptr) < 0) return "<not opened>";
  std::string shown;
  AVPacket* packet = av_packet_alloc();
  int64_t pts = 0;
  for (const Bytes& cdp : cdps) {
    const BYTE* section = VxCC::GetCCDataSection(cdp.data());
    if (!section) return "<no section>";
    // The section starts with its id and count byte, so the triplets begin at section + 2 and take
    // three bytes each.
    const int bytes = 3 * (section[1] & 0x1F);
    av_new_packet(packet, bytes);
    std::memcpy(packet->data, section + 2, bytes);
    packet->pts = pts++;
    AVSubtitle subtitle{};
    int got = 0;
    // A subtitle comes out only for some packets, and got tells when. Only then does it hold
    // anything to read and free.
    if (avcodec_decode_subtitle2(context, &subtitle, &got, packet) >= 0 && got) {
      for (unsigned r = 0; r < subtitle.num_rects; ++r)
        if (subtitle.rects[r]->ass) shown += subtitle.rects[r]->ass;
      avsubtitle_free(&subtitle);
    }
    // Releases this packet's data, since av_new_packet allocates a new buffer on the next turn.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return shown;
}

TEST(ClosedCaptionsOutside, HelloWorldInBuiltPacketsDecodesWithLibavcodec) {
  std::vector<Bytes> from608, fromGa94;
  WORD counter = 0;
  for (DWORD word : HelloWorldWords()) {
    // This use of the counter comes before the increment in the GA94 call, so both packets of a
    // word carry the same number.
    from608.push_back(PacketOf(VxCC::AllocCDPPacketC608(word, counter, eVxVF_HD1080_5994i)));
    BYTE b[4];
    std::memcpy(b, &word, 4);
    // The word is split back into its field 1 and field 2 pairs. The third entry, 0xFA, has the
    // valid bit clear and serves as padding.
    const Bytes ga94 = Ga94({0xFC, b[0], b[1], 0xFD, b[2], b[3], 0xFA, 0, 0});
    fromGa94.push_back(PacketOf(VxCC::AllocCDPPacketGA94(ga94.data() + 5, counter++, eVxVF_HD1080_5994i)));
  }
  for (const auto* cdps : {&from608, &fromGa94}) {
    const std::string shown = Decoded(*cdps);
    // The decoder's text is a whole ASS event with other fields around the caption, so it is
    // searched and not compared.
    EXPECT_NE(std::string::npos, shown.find("HELLO WORLD")) << shown;
  }
}

}  // namespace
