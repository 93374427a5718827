// The side-data rules of the decoder: SCTE-104 messages read from MXF ANC elements, the plain text
// of ASS dialogue lines, and the queue that holds subtitles, messages and captions for frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FFMSideData.h"

namespace corvane::test::fileffm {
namespace {

using corvane::fileffm::AssDialogueText;
using corvane::fileffm::CFFMSideData;
using corvane::fileffm::Scte104FromAnc436;
using Bytes = std::vector<uint8_t>;

// A VANC packet as samples: DID, SDID, DC, the user data words, checksum.
Bytes AncPacket(uint8_t did, uint8_t sdid, const Bytes& words) {
  Bytes p = {did, sdid, static_cast<uint8_t>(words.size())};
  p.insert(p.end(), words.begin(), words.end());
  p.push_back(0x00);
  return p;
}

// An SMPTE 2010 packet: the payload descriptor, then the message bytes.
Bytes Scte104Packet(uint8_t descriptor, const Bytes& message) {
  Bytes words = {descriptor};
  words.insert(words.end(), message.begin(), message.end());
  return AncPacket(0x41, 0x07, words);
}

void Be(Bytes& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One 436M line of samples, 8-bit (coding 4) or 10-bit (coding 7, three samples a word, each with
// its parity bits set above the byte), its array padded to whole words.
void AppendLine(Bytes& element, const Bytes& samples, bool tenBit) {
  Be(element, 9, 2);                 // line number
  element.push_back(1);              // VANC frame
  element.push_back(tenBit ? 7 : 4);
  Be(element, static_cast<uint32_t>(samples.size()), 2);
  Bytes array;
  if (tenBit) {
    for (size_t i = 0; i < samples.size(); i += 3) {
      uint32_t word = 0;
      for (size_t k = 0; k < 3; ++k)
        word |= (i + k < samples.size() ? 0x200u | samples[i + k] : 0u) << (20 - 10 * k);
      Be(array, word, 4);
    }
  } else {
    array = samples;
    while (array.size() % 4) array.push_back(0);
  }
  Be(element, static_cast<uint32_t>(array.size()), 4);
  Be(element, 1, 4);
  element.insert(element.end(), array.begin(), array.end());
}

Bytes Element(const std::vector<Bytes>& packets, bool tenBit = false) {
  Bytes element;
  Be(element, static_cast<uint32_t>(packets.size()), 2);
  for (const Bytes& p : packets) AppendLine(element, p, tenBit);
  return element;
}

// A single_operation_message (splice_request_data) that states its own length.
Bytes Message(uint8_t id, size_t length) {
  Bytes m = {0x01, 0x01, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, 0x00, id};
  while (m.size() < length) m.push_back(static_cast<uint8_t>(m.size()));
  return m;
}

TEST(Scte104, MessagesAreReadFromTheVancPacketsOfAnAncElement) {
  const Bytes a = Message(0xA1, 14), b = Message(0xB2, 40);
  const Bytes firstHalf(b.begin(), b.begin() + 20), secondHalf(b.begin() + 20, b.end());
  Bytes padded = a;
  padded.insert(padded.end(), {0xFF, 0xFF});  // words after the message's own length
  const Bytes caption = AncPacket(0x61, 0x01, {0x96, 0x69, 0x10});
  struct Case {
    const char* name;
    Bytes element;
    std::vector<Bytes> messages;
  } cases[] = {
      {"one packet, 8-bit", Element({Scte104Packet(0x08, a)}), {a}},
      {"one packet, 10-bit", Element({Scte104Packet(0x08, a)}, true), {a}},
      {"beside a caption packet", Element({caption, Scte104Packet(0x08, a), caption}), {a}},
      {"padding after the message", Element({Scte104Packet(0x08, padded)}), {a}},
      {"over two packets", Element({Scte104Packet(0x09, firstHalf), Scte104Packet(0x0A, secondHalf)}, true), {b}},
      {"two messages", Element({Scte104Packet(0x08, a), Scte104Packet(0x08, b)}), {a, b}},
      {"a duplicate", Element({Scte104Packet(0x08, a), Scte104Packet(0x0C, a)}), {a}},
      {"a continuation without its start", Element({Scte104Packet(0x0A, secondHalf)}), {}},
      {"a start without its end", Element({Scte104Packet(0x09, firstHalf)}), {}},
      {"other packets only", Element({caption}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scte104FromAnc436(c.element.data(), c.element.size()), c.messages) << c.name;
}

TEST(Scte104, CutElementsGiveOnlyWholeMessages) {
  const Bytes a = Message(0xA1, 14), b = Message(0xB2, 20);
  const Bytes element = Element({Scte104Packet(0x08, a), Scte104Packet(0x08, b)});
  const size_t firstLineEnd = 2 + 14 + 20;  // header, the first line's fields and its 20-byte array
  for (size_t size = 0; size < element.size(); ++size) {
    // A copy of its own length, so that the sanitizers see any read past the cut.
    const Bytes cut(element.begin(), element.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<Bytes> got = Scte104FromAnc436(cut.data(), cut.size());
    EXPECT_EQ(got, size >= firstLineEnd ? std::vector<Bytes>{a} : std::vector<Bytes>{}) << size;
  }
  EXPECT_TRUE(Scte104FromAnc436(nullptr, 100).empty());
  // A line count larger than the lines there are.
  Bytes lying = element;
  lying[1] = 0xFF;
  EXPECT_EQ(Scte104FromAnc436(lying.data(), lying.size()), (std::vector<Bytes>{a, b}));
}

TEST(Subtitles, AssDialogueBecomesPlainText) {
  struct Case {
    const char* ass;
    const char* text;
  } cases[] = {
      {"0,0,Default,,0,0,0,,Hello", "Hello"},
      {"3,0,Default,,0,0,0,,Two\\Nlines\\nhere", "Two\nlines\nhere"},
      {"1,0,Default,,0,0,0,,{\\i1}in{\\i0} italics, with a comma", "in italics, with a comma"},
      {"1,0,Default,,0,0,0,,hard\\hspace", "hard space"},
      {"1,0,Default,,0,0,0,,open {override", "open "},
      {"not a dialogue line", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AssDialogueText(c.ass), c.text) << c.ass;
}

TEST(SideQueue, SubtitlesAreShownWithinTheirTimes) {
  CFFMSideData side;
  side.SubtitlePut(1.0, 2.0, "one");
  side.SubtitlePut(1.5, 3.0, "two");
  side.SubtitlePut(1.5, 3.0, "two");  // read again: kept once
  side.SubtitlePut(4.0, CFFMSideData::kOpenEnd, "open");
  side.SubtitlePut(5.0, 5.0, "");      // ends the open one
  side.SubtitlePut(6.0, 7.0, "");      // nothing to show
  EXPECT_EQ(side.Subtitles(), 3u);
  struct Step {
    double at;
    bool forward;
    const char* text;
    size_t left;
  } steps[] = {
      {0.5, true, "", 3},       {1.2, true, "one", 3},  {1.7, true, "one\ntwo", 3},
      {2.0, true, "two", 2},    {4.99, true, "open", 1}, {5.0, true, "", 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(side.SubtitleAt(s.at, s.forward), s.text) << s.at;
    EXPECT_EQ(side.Subtitles(), s.left) << s.at;
  }
  // Backwards the ended ones stay (they come next), the ones that start later go.
  side.SubtitlePut(1.0, 2.0, "one");
  side.SubtitlePut(2.5, 3.5, "three");
  EXPECT_EQ(side.SubtitleAt(3.0, false), "three");
  EXPECT_EQ(side.SubtitleAt(1.5, false), "one");
  EXPECT_EQ(side.Subtitles(), 1u);
  side.Clear();
  EXPECT_EQ(side.Subtitles(), 0u);
}

TEST(SideQueue, MessagesRideOneAFrameInOrder) {
  CFFMSideData side;
  side.Scte35Put("35A");
  side.Scte35Put("35B");
  side.Scte104Put("104A");
  EXPECT_EQ(side.Messages(), 3u);
  EXPECT_EQ(side.Scte35Take(), "35A");
  EXPECT_EQ(side.Scte104Take(), "104A");
  EXPECT_EQ(side.Scte104Take(), "");
  EXPECT_EQ(side.Scte35Take(), "35B");
  EXPECT_EQ(side.Messages(), 0u);
}

TEST(SideQueue, CaptionsOfPicturesPassedOverRideOnTheNext) {
  CFFMSideData side;
  const Bytes skipped = {0xFC, 0x01, 0x02}, own = {0xFC, 0x03, 0x04, 0xFD, 0x80, 0x80};
  side.CaptionsKeep(skipped.data(), skipped.size());
  Bytes expected = {'G', 'A', '9', '4', 3, 0x43, 0xFF, 0xFC, 0x01, 0x02, 0xFC, 0x03, 0x04, 0xFD, 0x80, 0x80};
  EXPECT_EQ(side.CaptionsTake(own.data(), own.size()), expected);
  EXPECT_TRUE(side.CaptionsTake(nullptr, 0).empty());  // taken once

  // More than one item holds: the latest 31 entries.
  for (uint8_t k = 0; k < 40; ++k) {
    const Bytes entry = {0xFC, k, 0x00};
    side.CaptionsKeep(entry.data(), entry.size());
  }
  const Bytes item = side.CaptionsTake(nullptr, 0);
  ASSERT_EQ(item.size(), 7u + 31 * 3);
  EXPECT_EQ(item[5], 0x40 | 31);
  EXPECT_EQ(item[7 + 1], 9);
  EXPECT_EQ(item[7 + 30 * 3 + 1], 39);
}

}  // namespace
}  // namespace corvane::test::fileffm
