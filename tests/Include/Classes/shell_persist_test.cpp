// Object persistence: XML through IVxPersist to text and files (UTF-8 and UTF-16), and the
// length-prefixed UTF-16 stream form of IPersistStream.
#include <fstream>
#include <iterator>

#include "shell_objects.h"
#include "support/Support.h"

using namespace shell_test;

namespace {

// Saves the properties of one shell object and loads them into another, as a string, a file or a
// stream, then compares properties, raw bytes and stream positions. The fixture fills the source
// before each test and leaves the target without those properties, so a value found in the target
// came through the saved form. The copying itself is done by the hooks of CShellObject, which
// tests also make fail. The stream tests share small helpers that create, rewind and measure an
// in-memory stream.
std::string FileBytes(const std::filesystem::path& path) {
  // Binary mode keeps line ends and UTF-16 bytes as stored. A file that can't be opened gives an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    // Low byte first, so U+2603 becomes the bytes 03 26, whatever the byte order of the machine.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class ShellPersistTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    // Mixes characters of two and three UTF-8 bytes, so a wrong conversion on either path changes
    // the text.
    source->Set(u"title", u"Grüße \u2603");
    source->Set(u"loops", u"3");
  }
  std::u16string Path(const char* name) {
    const std::string utf8 = (Dir() / name).string();
    return std::u16string(utf8.begin(), utf8.end());  // the test folder is ASCII
  }

  // Both objects are built with the fixture, before SetUp runs, which is why SetUp can already set
  // properties.
  CComPtr<CComObject<CShellObject>> source = MakeObject();
  CComPtr<CComObject<CShellObject>> target = MakeObject();
};

TEST_F(ShellPersistTest, StringRoundTrip) {
  CComBSTR xml;
  // The path given in the parameter string reaches the save hook, although no file is written.
  ASSERT_HR(S_OK, source->PersistSaveToString(nullptr, &xml, CComBSTR(u"path=a.xml")));
  EXPECT_EQ(source->m_savePath, u"a.xml");
  const std::u16string text = Str(xml);
  // Searching backwards from position 0 can match there alone, so this is a test for "starts
  // with".
  EXPECT_EQ(text.rfind(u"<m_config", 0), 0u) << corvane::test::Narrow(text);
  EXPECT_HR(E_POINTER, source->PersistSaveToString(nullptr, nullptr, nullptr));

  // The same argument takes XML text or a file name. Here it is text, so the load hook sees no
  // path.
  ASSERT_HR(S_OK, target->PersistLoad(nullptr, xml, nullptr));
  EXPECT_EQ(target->Get(u"title"), u"Grüße \u2603");
  EXPECT_EQ(target->Get(u"loops"), u"3");
  EXPECT_EQ(target->m_loadPath, u"(null)");

  EXPECT_HR(E_INVALIDARG, target->PersistLoad(nullptr, CComBSTR(u""), nullptr));
  // A name of no existing file is parsed as XML, and fails there.
  EXPECT_TRUE(FAILED(target->PersistLoad(nullptr, CComBSTR(Path("missing.xml").c_str()), nullptr)));
  // The hook's failure comes back.
  target->m_hrLoad = E_ABORT;
  EXPECT_HR(E_ABORT, target->PersistLoad(nullptr, xml, nullptr));
}

TEST_F(ShellPersistTest, FileRoundTripUtf8AndUtf16) {
  const std::u16string utf8Path = Path("plain.xml");
  ASSERT_HR(S_OK, source->PersistSaveToFile(nullptr, CComBSTR(utf8Path.c_str()), nullptr));
  EXPECT_EQ(source->m_savePath, utf8Path);
  const std::string plain = FileBytes(Dir() / "plain.xml");
  EXPECT_EQ(plain.rfind("<m_config", 0), 0u) << plain;
  // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
  // would become part of \x9F.
  EXPECT_NE(plain.find("Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83"), std::string::npos) << plain;

  const std::u16string utf16Path = Path("wide.xml");
  ASSERT_HR(S_OK, source->PersistSaveToFile(nullptr, CComBSTR(utf16Path.c_str()),
                                            CComBSTR(u"xml_header=true unicode=true")));
  const std::string wide = FileBytes(Dir() / "wide.xml");
  const std::string header = Utf16Bytes(u"<?xml version=\"1.0\"?>\r\n<m_config");
  EXPECT_EQ(wide.rfind(header, 0), 0u);  // no byte-order mark, header and text both UTF-16
  EXPECT_NE(wide.find(Utf16Bytes(u"Grüße \u2603")), std::string::npos);

  for (const std::u16string& path : {utf8Path, utf16Path}) {
    SCOPED_TRACE(corvane::test::Narrow(path));
    // A new object for each file, so the second check can't pass on values left by the first load.
    CComPtr<CComObject<CShellObject>> loaded = MakeObject();
    ASSERT_HR(S_OK, loaded->PersistLoad(nullptr, CComBSTR(path.c_str()), nullptr));
    EXPECT_EQ(loaded->m_loadPath, path);
    EXPECT_EQ(loaded->Get(u"title"), u"Grüße \u2603");
    EXPECT_EQ(loaded->Get(u"loops"), u"3");
  }
}

TEST_F(ShellPersistTest, FailedSaveLeavesTheOldFile) {
  const std::u16string path = Path("keep.xml");
  ASSERT_HR(S_OK, source->PersistSaveToFile(nullptr, CComBSTR(path.c_str()), nullptr));
  const std::string before = FileBytes(Dir() / "keep.xml");
  source->m_hrSave = E_ACCESSDENIED;
  EXPECT_HR(E_ACCESSDENIED, source->PersistSaveToFile(nullptr, CComBSTR(path.c_str()), nullptr));
  EXPECT_EQ(FileBytes(Dir() / "keep.xml"), before);
  EXPECT_HR(E_INVALIDARG, source->PersistSaveToFile(nullptr, CComBSTR(u""), nullptr));
  EXPECT_HR(E_INVALIDARG, source->PersistSaveToFile(nullptr, nullptr, nullptr));

  // A successful save replaces the file as a whole.
  source->m_hrSave = S_OK;
  // Makes the new content shorter; if the old file were overwritten in place without being cut,
  // its tail could remain.
  source->PropsRemove(CComBSTR(u"title"));
  ASSERT_HR(S_OK, source->PersistSaveToFile(nullptr, CComBSTR(path.c_str()), nullptr));
  EXPECT_EQ(FileBytes(Dir() / "keep.xml").find("title"), std::string::npos);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Dir()))
    files += entry.path().filename().string().rfind("keep.xml", 0) == 0 ? 1 : 0;
  // The loop counts names that begin with "keep.xml", so a leftover such as "keep.xml.tmp" would
  // make this 2.
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// ---- IPersistStream ----

CComPtr<IStream> NewStream() {
  CComPtr<IStream> stream;
  // With a null handle and TRUE, the stream allocates its own memory and frees it on its last
  // release.
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  return stream;
}
void Rewind(IStream* stream, LONGLONG to = 0) {
  LARGE_INTEGER pos{};
  pos.QuadPart = to;
  stream->Seek(pos, STREAM_SEEK_SET, nullptr);
}
ULONGLONG Position(IStream* stream) {
  LARGE_INTEGER none{};
  ULARGE_INTEGER pos{};
  // Moving by zero from the current place reports the position without changing it.
  stream->Seek(none, STREAM_SEEK_CUR, &pos);
  return pos.QuadPart;
}

TEST_F(ShellPersistTest, StreamRoundTrip) {
  CComQIPtr<IPersistStream> persist(static_cast<IVxPersist*>(source.p));
  ASSERT_TRUE(persist);
  CLSID clsid{};
  EXPECT_HR(S_OK, persist->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_ShellTestObject));
  // S_FALSE is the interface's "not changed" answer, given here even though SetUp has set
  // properties.
  EXPECT_HR(S_FALSE, persist->IsDirty());

  CComPtr<IStream> stream = NewStream();
  ASSERT_HR(S_OK, persist->Save(stream, TRUE));
  CComBSTR xml;
  source->PersistSaveToString(nullptr, &xml, nullptr);
  const ULONGLONG written = Position(stream);
  // The record is a 4-byte count, two bytes for each character and a 2-byte NUL: a text of 10
  // characters takes 4 + 20 + 2 = 26 bytes.
  EXPECT_EQ(written, 4u + xml.Length() * 2 + 2);
  ULARGE_INTEGER max{};
  EXPECT_HR(S_OK, persist->GetSizeMax(&max));
  // An upper bound, not the exact size: the same 10 characters give 36, ten more than are written.
  EXPECT_EQ(max.QuadPart, xml.Length() * 2 + 16u);

  Rewind(stream);
  CComQIPtr<IPersistStream> into(static_cast<IVxPersist*>(target.p));
  ASSERT_HR(S_OK, into->Load(stream));
  // Load must stop exactly at the end of its record, so that data stored after it can be read
  // next.
  EXPECT_EQ(Position(stream), written);
  EXPECT_EQ(target->Get(u"title"), u"Grüße \u2603");

  EXPECT_HR(E_POINTER, into->Load(nullptr));
  EXPECT_HR(E_POINTER, persist->Save(nullptr, FALSE));
  EXPECT_HR(E_POINTER, persist->GetSizeMax(nullptr));
}

TEST_F(ShellPersistTest, StreamLoadRefusesBadCountsAndKeepsThePosition) {
  struct Case {
    const char* name;
    // Counts bytes and includes the NUL, so the five units of "<a/>" with its NUL need 10. Against
    // that, 5 is odd, 12 asks for more than is there, 8 covers a text without a NUL, and 0x100001
    // is one above 1 MiB.
    DWORD count;
    std::u16string body;  // written after the count (UTF-16 code units)
    HRESULT expected;
  } cases[] = {
      {"too_large", 0x100001, u"", E_ACCESSDENIED},
      {"one", 1, u"", E_FAIL},
      {"odd", 5, std::u16string(u"<a/>\0", 5), E_FAIL},
      {"no_nul", 8, u"<a/>", E_FAIL},
      {"short", 12, std::u16string(u"<a/>\0", 5), E_FAIL},
      {"empty", 0, u"", E_INVALIDARG},  // no text: nothing to load
  };
  CComQIPtr<IPersistStream> into(static_cast<IVxPersist*>(target.p));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IStream> stream = NewStream();
    const DWORD junk = 0xABCD;
    // Puts the record away from the start, so that returning to the record can be told from
    // returning to offset 0.
    stream->Write(&junk, sizeof(junk), nullptr);  // the record starts at offset 4
    stream->Write(&c.count, sizeof(c.count), nullptr);
    if (!c.body.empty()) stream->Write(c.body.data(), static_cast<ULONG>(c.body.size() * 2), nullptr);
    Rewind(stream, 4);
    EXPECT_HR(c.expected, into->Load(stream));
    // The zero count is a readable record with no text, so its position is left unchecked; after
    // the other failures the stream must be back at the count.
    if (c.expected != E_INVALIDARG) {
      EXPECT_EQ(Position(stream), 4u);
    }
  }
}

}  // namespace
