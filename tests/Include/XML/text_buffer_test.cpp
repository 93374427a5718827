// The writers' output buffer: text written in pieces of every size comes out as one BSTR of its
// exact length, whatever growing it took.
#include <string>

#include "XML/XMLWriteBuffer.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;
using XMLParse::XMLWriteBuffer;

struct Bstr {
  BSTR p;
  ~Bstr() { SysFreeString(p); }
};

TEST(TextBuffer, PiecesOfEverySizeSurviveGrowingAndDetach) {
  // Short pieces, pieces longer than the short copy, runs of one character, and one piece larger
  // than everything before it, until the buffer has grown many times.
  XMLWriteBuffer buffer;
  std::u16string expected;
  std::u16string piece;
  for (int i = 0; expected.size() < 300000; ++i) {
    piece.assign(static_cast<size_t>(i % 41), static_cast<char16_t>(u'a' + i % 26));
    buffer.append(piece.data(), piece.size());
    expected += piece;
    buffer.push_back(u'<');
    expected += u'<';
    buffer.append(static_cast<size_t>(i % 5), u'\t');
    expected.append(static_cast<size_t>(i % 5), u'\t');
    if (i == 3000) {
      const std::u16string large(70000, u'L');
      buffer.append(large.c_str());
      expected += large;
    }
    ASSERT_EQ(expected.size(), buffer.size());
  }
  ASSERT_EQ(0, expected.compare(0, expected.size(), buffer.data(), buffer.size()));

  // The end is cut back, then written again.
  buffer.truncate(buffer.size() - 3);
  buffer.truncate(buffer.size() + 10);  // never longer
  expected.resize(expected.size() - 3);
  buffer.append(u"end");
  expected += u"end";
  ASSERT_EQ(expected.size(), buffer.size());

  Bstr text{buffer.Detach()};
  ASSERT_NE(nullptr, text.p);
  EXPECT_EQ(expected.size(), SysStringLen(text.p));
  EXPECT_EQ(u'\0', text.p[expected.size()]);  // terminated
  EXPECT_EQ(0, expected.compare(0, expected.size(), text.p, SysStringLen(text.p)));
  EXPECT_TRUE(buffer.empty());

  // The emptied buffer writes anew; nothing written detaches as null.
  buffer.append(u"x");
  Bstr again{buffer.Detach()};
  EXPECT_THAT(again.p, U16Eq(u"x"));
  EXPECT_EQ(1u, SysStringLen(again.p));
  XMLWriteBuffer unused;
  EXPECT_EQ(nullptr, unused.Detach());
}

}  // namespace
