// Frames cut from a stream and the payload codecs, with malformed input of every kind.
#include <gtest/gtest.h>

#include <limits>

#include "remoting/Wire.h"

namespace rem = corvane::remoting;

namespace {

std::string U32Bytes(uint32_t v) {
  std::string s;
  rem::WireWriter(&s).U32(v);
  return s;
}

// The request payload (without the frame header) of one call.
std::string RequestPayload(const std::string& op, const std::vector<rem::NamedValue>& values) {
  return rem::EncodeRequest(7, "TarvoService", op, values).substr(rem::kFrameLengthBytes + rem::kFrameHeaderBytes);
}

// A payload with one parameter whose bytes after the name are given raw.
std::string OneRawParameter(const std::string& name, const std::string& tagAndValue) {
  std::string p;
  rem::WireWriter w(&p);
  w.Text(std::string_view("TarvoService"));
  w.Text(std::string_view("Op"));
  w.U32(1);
  w.Text(std::string_view(name));
  return p + tagAndValue;
}

}  // namespace

TEST(RemoteFrameDecoder, CutsFramesFedInAnyPieces) {
  const std::string a = rem::EncodeFrame(rem::FrameKind::Request, 1, "first");
  const std::string b = rem::EncodeFrame(rem::FrameKind::Describe, 2, "");
  const std::string c = rem::EncodeFrame(rem::FrameKind::Request, 0xFFFFFFFF, std::string(3000, 'x'));
  const std::string stream = a + b + c;
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    rem::FrameDecoder d(1 << 20);
    std::vector<rem::Frame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      d.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      rem::Frame f;
      std::string error;
      while (d.Next(&f, &error) == rem::FrameDecoder::Status::Frame) frames.push_back(f);
    }
    ASSERT_EQ(3u, frames.size()) << "pieces of " << piece;
    EXPECT_EQ(2u, frames[0].kind);
    EXPECT_EQ(1u, frames[0].id);
    EXPECT_EQ("first", frames[0].payload);
    EXPECT_EQ(5u, frames[1].kind);
    EXPECT_EQ("", frames[1].payload);
    EXPECT_EQ(0xFFFFFFFFu, frames[2].id);
    EXPECT_EQ(3000u, frames[2].payload.size());
    EXPECT_EQ(0u, d.Buffered());
  }
}

TEST(RemoteFrameDecoder, RejectsLengthsOutsideTheBoundsBeforeBuffering) {
  struct Case {
    uint32_t length;
    const char* error;
  } cases[] = {
      {0, "Frame length 0 is shorter than a frame header"},
      {4, "Frame length 4 is shorter than a frame header"},
      {1025, "Frame of 1025 bytes exceeds the limit of 1024 bytes"},
      {0xFFFFFFFF, "Frame of 4294967295 bytes exceeds the limit of 1024 bytes"},
  };
  for (const auto& c : cases) {
    rem::FrameDecoder d(1024);
    const std::string head = U32Bytes(c.length);
    d.Feed(head.data(), head.size());
    rem::Frame f;
    std::string error;
    EXPECT_EQ(rem::FrameDecoder::Status::Error, d.Next(&f, &error)) << c.length;
    EXPECT_EQ(c.error, error);
  }
  // The limit itself passes; a truncated frame waits for more.
  rem::FrameDecoder d(1024);
  const std::string whole = rem::EncodeFrame(rem::FrameKind::Request, 3, std::string(1024 - 5, 'y'));
  d.Feed(whole.data(), whole.size() - 1);
  rem::Frame f;
  std::string error;
  EXPECT_EQ(rem::FrameDecoder::Status::NeedMore, d.Next(&f, &error));
  d.Feed(whole.data() + whole.size() - 1, 1);
  EXPECT_EQ(rem::FrameDecoder::Status::Frame, d.Next(&f, &error));
}

TEST(RemoteWire, EveryValueTypeRoundTripsInRequestAndReply) {
  const std::vector<rem::Value> values = {
      rem::Value{},
      rem::Value{int32_t{-2147483647 - 1}},
      rem::Value{int64_t{std::numeric_limits<int64_t>::max()}},
      rem::Value{true},
      rem::Value{false},
      rem::Value{-0.1},
      rem::Value{std::numeric_limits<double>::infinity()},
      rem::Value{std::u16string(u"\u00e9t\u00e9 \U0001F600")},
      rem::Value{std::u16string()},
      rem::Value{rem::TextList{u"a", u"", u"\u65e5\u672c"}},
      rem::Value{rem::TextList{}},
  };
  std::vector<rem::NamedValue> named;
  for (size_t i = 0; i < values.size(); ++i) named.push_back({"P" + std::to_string(i), values[i]});
  rem::Request request;
  std::string error;
  ASSERT_TRUE(rem::DecodeRequest(RequestPayload("Op", named), &request, &error)) << error;
  EXPECT_EQ("TarvoService", request.service);
  EXPECT_EQ("Op", request.operation);
  ASSERT_EQ(values.size(), request.values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(named[i].name, request.values[i].name);
    EXPECT_EQ(values[i], request.values[i].value) << i;
    rem::Value back;
    const std::string reply = rem::EncodeReply(9, values[i]);
    ASSERT_TRUE(rem::DecodeReply(std::string_view(reply).substr(9), &back, &error)) << error;
    EXPECT_EQ(values[i], back) << i;
  }
}

// ASCII texts take a shorter path, checked several characters at a time: one character outside
// ASCII anywhere in the text, in a whole group or in the rest, takes the general conversion.
TEST(RemoteWire, ACharacterOutsideAsciiAtAnyPositionRoundTripsAndBadBytesAreFound) {
  for (const char16_t odd : {u'\u00e9', u'\u0080', u'\u0100', u'\u65e5'}) {
    for (size_t at = 0; at < 19; ++at) {
      std::u16string text(19, u'a');
      text[at] = odd;
      const rem::Value value{text};
      rem::Value back;
      std::string error;
      const std::string reply = rem::EncodeReply(9, value);
      ASSERT_TRUE(rem::DecodeReply(std::string_view(reply).substr(9), &back, &error)) << error;
      EXPECT_EQ(value, back) << "character " << int(odd) << " at " << at;
    }
  }
  for (size_t at = 0; at < 19; ++at) {
    std::string bytes(19, 'a');
    bytes[at] = '\xFF';
    rem::Request request;
    std::string error;
    EXPECT_FALSE(rem::DecodeRequest(OneRawParameter("T", "\x05" + U32Bytes(19) + bytes), &request, &error)) << at;
    EXPECT_EQ("Invalid UTF-8 in parameter \"T\" of operation \"Op\"", error) << at;
  }
}

// What the protocol chapter calls invalid UTF-8: overlong forms, surrogates, values past U+10FFFF,
// stray continuation bytes and sequences cut short; a NUL byte and the largest code point pass.
TEST(RemoteWire, InvalidUtf8IsWhatTheStandardForbids) {
  const struct {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"NUL", std::string("a\0b", 3), true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+FFFD", "\xEF\xBF\xBD", true},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong slash", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xB0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"stray continuation", "a\x80", false},
      {"cut short at the end", "a\xE2\x82", false},
  };
  for (const auto& c : cases) {
    rem::Request request;
    std::string error;
    const bool ok = rem::DecodeRequest(
        OneRawParameter("T", "\x05" + U32Bytes(static_cast<uint32_t>(c.bytes.size())) + c.bytes), &request, &error);
    EXPECT_EQ(c.valid, ok) << c.what << ": " << error;
    if (!c.valid) {
      EXPECT_EQ("Invalid UTF-8 in parameter \"T\" of operation \"Op\"", error) << c.what;
    }
  }
}

TEST(RemoteWire, MalformedRequestsNameWhatIsWrong) {
  const std::string i32 = std::string(1, '\x01') + U32Bytes(5);
  struct Case {
    const char* what;
    std::string payload;
    const char* error;
  } cases[] = {
      {"empty", "", "Malformed message: the request ends inside its header (byte 0)"},
      {"unknown tag", OneRawParameter("Speed", "\x09"),
       "Malformed message: parameter \"Speed\" of operation \"Op\" has the unknown tag 9"},
      {"bool byte", OneRawParameter("On", std::string("\x03\x07", 2)),
       "Malformed message: parameter \"On\" of operation \"Op\" holds the bool value 7"},
      {"truncated int64", OneRawParameter("N", std::string("\x02\x01\x02", 3)),
       "Malformed message: it ends inside parameter \"N\" of operation \"Op\" (byte 32)"},
      {"text longer than the frame", OneRawParameter("T", "\x05" + U32Bytes(1000) + "abc"),
       "Malformed message: it ends inside parameter \"T\" of operation \"Op\" (byte 36)"},
      {"list count past the frame", OneRawParameter("L", "\x06" + U32Bytes(0x40000000)),
       "Malformed message: it ends inside parameter \"L\" of operation \"Op\" (byte 36)"},
      {"bad UTF-8 text", OneRawParameter("Name", "\x05" + U32Bytes(2) + "\xC3\x28"),
       "Invalid UTF-8 in parameter \"Name\" of operation \"Op\""},
      {"bad UTF-8 list item", OneRawParameter("L", "\x06" + U32Bytes(2) + U32Bytes(1) + "a" + U32Bytes(1) + "\xFF"),
       "Invalid UTF-8 in item 2 of parameter \"L\" of operation \"Op\""},
      {"bad UTF-8 name", OneRawParameter("\xED\xA0\x80", i32),
       "Invalid UTF-8 in the name of parameter 1 of operation \"Op\""},
      {"trailing bytes", OneRawParameter("X", i32 + "zz"),
       "Malformed message: 2 bytes after the last parameter of operation \"Op\""},
      {"bad UTF-8 operation", RequestPayload("Op\xC0\xAF", {}), "Invalid UTF-8 in the operation name"},
  };
  for (const auto& c : cases) {
    rem::Request request;
    std::string error;
    EXPECT_FALSE(rem::DecodeRequest(c.payload, &request, &error)) << c.what;
    EXPECT_EQ(c.error, error) << c.what;
  }
}

TEST(RemoteWire, HelloAndDescriptionRoundTrip) {
  const rem::Hello hello{rem::TarvoServiceIdentity(), rem::kProtocolVersion, 4096, 8};
  const std::string frame = rem::EncodeHello(hello);
  rem::Hello back;
  ASSERT_TRUE(rem::DecodeHello(std::string_view(frame).substr(9), &back));
  EXPECT_EQ("TarvoService", back.identity.service);
  EXPECT_EQ("{12532348-E95E-4FDC-BD8B-631C44C8CA4D}", back.identity.libraryId);
  EXPECT_EQ("{77D84DFB-BD56-4BC3-A4C1-9C127FFAAA57}", back.identity.serviceId);
  EXPECT_EQ(4096u, back.maxFrameBytes);
  EXPECT_EQ(8u, back.maxInFlight);

  rem::Description d{"TarvoService",
                     {{"A", rem::Tag::TextList, {{"X", rem::Tag::Int64}, {"Y", rem::Tag::Bool}}}, {"B", rem::Tag::None, {}}}};
  const std::string df = rem::EncodeDescription(4, d);
  rem::Description got;
  std::string error;
  ASSERT_TRUE(rem::DecodeDescription(std::string_view(df).substr(9), &got, &error)) << error;
  ASSERT_EQ(2u, got.operations.size());
  EXPECT_EQ("Y", got.operations[0].parameters[1].name);
  EXPECT_EQ(rem::Tag::Bool, got.operations[0].parameters[1].type);
  EXPECT_EQ(rem::Tag::None, got.operations[1].result);
  // A count of operations that cannot fit fails without reserving for it.
  std::string bad;
  rem::WireWriter w(&bad);
  w.Text(std::string_view("S"));
  w.U32(0xFFFFFFFF);
  EXPECT_FALSE(rem::DecodeDescription(bad, &got, &error));
}
