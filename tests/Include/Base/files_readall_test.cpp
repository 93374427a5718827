// Whole files in memory and content bytes decoded by count.
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxFileRead.h"
#include "Base/VxTextDecode.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

class FileReadAllTest : public corvane::test::PrivateEnvTest {};

TEST_F(FileReadAllTest, ReadsEveryByteOrTheSystemError) {
  // The length is given explicitly because the bytes contain a zero, at which a plain C string
  // would end after "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  const auto file = Dir() / "zeros.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  // The old content must be replaced, not added to.
  std::vector<BYTE> got = {1, 2, 3};
  ASSERT_HR(S_OK, FileReadAll(corvane::win::ToUtf16(file.string()).c_str(), got));
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()), got);

  std::ofstream(Dir() / "empty.bin", std::ios::binary).flush();
  EXPECT_HR(S_OK, FileReadAll(corvane::win::ToUtf16((Dir() / "empty.bin").string()).c_str(), got));
  EXPECT_TRUE(got.empty());

  got = {1};
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            FileReadAll(corvane::win::ToUtf16((Dir() / "missing.bin").string()).c_str(), got));
  // A failed read also empties the buffer, so the earlier byte cannot pass for file content.
  EXPECT_TRUE(got.empty());
  EXPECT_HR(E_INVALIDARG, FileReadAll(nullptr, got));
}

TEST(TextBytesToWide, CountedBytesWithZerosAndNothing) {
  char16_t out[16] = {u'x'};
  EXPECT_EQ(0, TextBytesToWide("abc", 0, out));  // nothing, not up to a zero
  EXPECT_EQ(u'\0', out[0]);
  const char utf16[] = "\xff\xfe" "a\0b\0";
  // Six bytes are the two of the byte order mark and two for each letter, giving two characters
  // without the mark.
  EXPECT_EQ(2, TextBytesToWide(utf16, 6, out));
  EXPECT_EQ(std::u16string(u"ab"), std::u16string(out));
  // A lone E9 at the end starts a UTF-8 sequence that never completes, so the bytes are read as
  // one character each.
  EXPECT_EQ(4, TextBytesToWide("caf\xe9", 4, out));  // not UTF-8: the Western page
  EXPECT_EQ(std::u16string(u"caf\u00e9"), std::u16string(out));
}

}  // namespace
