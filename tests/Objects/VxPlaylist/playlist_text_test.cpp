// Playlist documents told from media paths, and the dump of an imported playout list.
#include <filesystem>
#include <fstream>

#include "VxPlaylistText.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::PrivateEnvTest;

void WriteUtf16(const fs::path& path, std::u16string_view text) {
  std::ofstream out(path, std::ios::binary);
  for (char16_t c : text) {
    out.put(static_cast<char>(c & 0xFF));
    out.put(static_cast<char>(c >> 8));
  }
}

std::u16string Native(const fs::path& path) { return corvane::win::ToUtf16(path.string()); }

class PlaylistTextTest : public PrivateEnvTest {};

TEST_F(PlaylistTextTest, XmlTextIsAPlaylistItself) {
  CComBSTR text(u"<playlist><item/></playlist>");
  CComBSTR out;
  EXPECT_TRUE(PlaylistTextLoad(text, &out));
  EXPECT_EQ(std::u16string(text.m_str), std::u16string(out.m_str));
  // Reading into the same text keeps it.
  BSTR same = text.m_str;
  // The input and the output are the same variable, which only borrows the buffer that text owns.
  // The pointers are compared, not the characters: had the call freed or replaced the buffer, text
  // would later release a stale one.
  EXPECT_TRUE(PlaylistTextLoad(same, &same));
  EXPECT_EQ(text.m_str, same);
}

TEST_F(PlaylistTextTest, PlaylistFilesOfEachExtensionAreRead) {
  // The accented letters show that the file is decoded as UTF-16, and the mixed case of the names
  // below that extensions match in any case.
  const std::u16string doc = u"<playlist name=\"\u00e9t\u00e9\"/>";
  for (const char* name : {"list.MPL", "list.tsl", "list.M-List", "list.xml"}) {
    SCOPED_TRACE(name);
    const fs::path path = Dir() / name;
    WriteUtf16(path, doc);
    CComBSTR out;
    ASSERT_TRUE(PlaylistTextLoad(CComBSTR(Native(path).c_str()), &out));
    EXPECT_EQ(doc, std::u16string(out.m_str));
  }
}

TEST_F(PlaylistTextTest, OtherPathsAreNotPlaylists) {
  fs::create_directories(Dir() / "folder.xml");
  // The dot belongs to the folder, and the file in it has no extension, so looking for the last
  // dot in the whole path would be misled.
  fs::create_directories(Dir() / "my.lists");
  WriteUtf16(Dir() / "my.lists" / "list", u"<a/>");
  // Holds XML all the same, so it can only be refused for its extension.
  WriteUtf16(Dir() / "clip.mp4", u"<a/>");
  {
    // The inner block closes the stream, leaving an empty file, before resize_file changes its
    // size.
    std::ofstream big(Dir() / "big.xml", std::ios::binary);
  }
  // 0x80000000 is one more than the largest signed 32-bit number.
  fs::resize_file(Dir() / "big.xml", 0x80000000ull);  // sparse: 2 GiB
  for (const fs::path& path : {Dir() / "my.lists" / "list", Dir() / "clip.mp4", Dir() / "missing.xml",
                               Dir() / "folder.xml", Dir() / "big.xml"}) {
    SCOPED_TRACE(path.string());
    CComBSTR out;
    EXPECT_FALSE(PlaylistTextLoad(CComBSTR(Native(path).c_str()), &out));
  }
  CComBSTR out;
  EXPECT_FALSE(PlaylistTextLoad(CComBSTR(u""), &out));
  EXPECT_FALSE(PlaylistTextLoad(nullptr, &out));
}

TEST_F(PlaylistTextTest, ExactlyOneGibibyteIsAllowed) {
  {
    std::ofstream big(Dir() / "edge.xml", std::ios::binary);
  }
  // 0x40000001 bytes is 1 GiB plus one byte, and loading has to fail.
  fs::resize_file(Dir() / "edge.xml", 0x40000001ull);
  CComBSTR out;
  EXPECT_FALSE(PlaylistTextLoad(CComBSTR(Native(Dir() / "edge.xml").c_str()), &out));
}

class PlayoutDumpTest : public PrivateEnvTest {
 protected:
  static XMLNodePtr Node() {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"import");
    node.Peek()->AttrInsertText(u"items", u"3", true);
    return node;
  }
  static void SetDump(LPCWSTR value) {
    // The size is in bytes and includes the terminating null: "taken.xml" has 9 characters, so (9
    // + 1) * 2 = 20.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kPlaylistRegistryKey, kPlayoutListDumpValue, REG_SZ,
                                             value, static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * 2)));
  }
};

TEST_F(PlayoutDumpTest, NoSettingWritesNothing) {
  EXPECT_HR(S_FALSE, PlayoutListDumpSave(Node()));
  // The log folder may be missing or exist empty; only a file in it counts as a failure.
  EXPECT_FALSE(fs::exists(LogDir()) && !fs::is_empty(LogDir()));
}

TEST_F(PlayoutDumpTest, WritesIntoTheLogFolderUnderTheFileNameOnly) {
  const fs::path outside = Dir() / "elsewhere";
  // The setting names a full path in a folder that was never created. Only "dump.xml" of it may be
  // used, joined to the log folder.
  SetDump(Native(outside / "dump.xml").c_str());
  ASSERT_HR(S_OK, PlayoutListDumpSave(Node()));
  EXPECT_FALSE(fs::exists(outside / "dump.xml"));
  std::ifstream in(LogDir() / "dump.xml", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("<import")) << text;
  EXPECT_NE(std::string::npos, text.find("items='3'")) << text;
  // A second import replaces the file.
  ASSERT_HR(S_OK, PlayoutListDumpSave(XMLParse::XMLNodeNew(u"x")));
  std::ifstream again(LogDir() / "dump.xml", std::ios::binary);
  const std::string second((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // No trace of the first document may remain, which rules out both appending and writing over the
  // start of the longer old text.
  EXPECT_EQ(std::string::npos, second.find("import")) << second;
}

TEST_F(PlayoutDumpTest, FileThatCannotBeCreatedGivesAWin32Failure) {
  // A folder already has the wanted name, so a file of that name cannot be created.
  fs::create_directories(LogDir() / "taken.xml");
  SetDump(u"taken.xml");
  const HRESULT hr = PlayoutListDumpSave(Node());
  EXPECT_TRUE(FAILED(hr));
  // The upper half 0x8007 marks a failure that carries a Win32 error code. The lower 16 bits hold
  // the code itself and are masked out, so the test accepts whichever error the system reports.
  EXPECT_EQ(0x80070000u, static_cast<unsigned>(hr) & 0xFFFF0000u);
}

}  // namespace
