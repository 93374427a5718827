// Internet files of the generator against python's web server: downloads into files and into
// decoded text with their log lines, and the picture cache: local names with the address's
// extension, one download per address (asked, queued or failed), the temporary folder left
// empty, and picture items by address.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CGImageCache.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "WinAPI/Utils.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"
#include "wininet.h"

namespace {

namespace fs = std::filesystem;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;
using CGItem = CCoCharGen::CCGItem;

// Serves a folder of its own over HTTP and points TMPDIR at an empty folder, so that a test can
// count the files a download leaves there and the requests the server received.
class CharGenDownloadsTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    site_ = Dir() / "site";
    temp_ = Dir() / "tmp";
    fs::create_directories(site_);
    fs::create_directories(temp_);
    const char* saved = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may become invalid with the setenv that
    // follows. An empty value is treated as unset when TearDown restores it.
    savedTemp_ = saved ? saved : "";
    setenv("TMPDIR", temp_.c_str(), 1);
    ASSERT_TRUE(server_.Start(site_));
  }
  void TearDown() override {
    server_.Stop();
    if (savedTemp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTemp_.c_str(), 1);
    PrivateEnvTest::TearDown();
  }
  std::u16string Url(const std::string& path) const { return ToUtf16(server_.Url(path)); }
  // A PNG of that size made by ffmpeg in the served folder.
  void Png(const std::string& name, int width, int height) {
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // without the picture.
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=" + std::to_string(width) + "x" +
                                          std::to_string(height) + " -frames:v 1 -f image2 -vcodec png '" +
                                          (site_ / name).string() + "'"));
  }
  // Counts the entries directly inside the temporary folder, whoever made them, so a file reserved
  // and forgotten shows up as well as a download.
  size_t TempFiles() const { return static_cast<size_t>(std::distance(fs::directory_iterator(temp_), {})); }
  // A file that cannot be opened reads as an empty string.
  static std::string FileText(const std::u16string& path) {
    std::ifstream in(ToUtf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path site_, temp_;
  std::string savedTemp_;
  corvane::test::HttpServer server_;
};

TEST_F(CharGenDownloadsTest, AFileIsCopiedInBlocksWithItsProgressLines) {
  std::string data(300000, 'x');
  // 251 does not divide the block size of 131072 (the remainder is 50), so each block starts with
  // another byte, and a lost, repeated or swapped block breaks the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the server is asked for it.
  std::ofstream(site_ / "big.bin", std::ios::binary) << data;
  const std::u16string url = Url("/big.bin"), file = ToUtf16((Dir() / "big.copy").string());
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, CopyInternetFile(url.c_str(), file.c_str()));
  EXPECT_EQ(data, FileText(file));
  const std::u16string head = u"CopyInternetFile(" + url + u"->" + file + u") - [";
  // The copy goes in blocks of 131072 bytes with a line for each. 300000 is two full blocks and
  // 37856 more; the running total is grouped by spaces and the size of the block is not.
  EXPECT_EQ(1u, log.Matching(head + u"131 072 bytes copied (131072 read)]\n").size());
  EXPECT_EQ(1u, log.Matching(head + u"262 144 bytes copied (131072 read)]\n").size());
  EXPECT_EQ(1u, log.Matching(head + u"300 000 bytes copied (37856 read)]\n").size());
}

TEST_F(CharGenDownloadsTest, AMissingPageLogsTheServersResponse) {
  const std::u16string url = Url("/missing.png"), file = ToUtf16((Dir() / "missing.copy").string());
  corvane::test::LogCapture log;
  // The log gives the error as the decimal 12003 and the HTTP status in hexadecimal: 00000194 is
  // 404.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INTERNET_EXTENDED_ERROR), CopyInternetFile(url.c_str(), file.c_str()));
  EXPECT_EQ(1u, log.Matching(u"###Err### CopyInternetFile(" + url + u"->" + file +
                             u") - InternetOpenUrl() FAILED dwRes = 12003\nRESPONCE:[00000194 - HTTP/1.0 404 File not found]")
                    .size());
  EXPECT_FALSE(fs::exists(ToUtf8(file))) << "no error page is stored";
  InternetTextBuffer buffer;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INTERNET_EXTENDED_ERROR), ReadInternetFile(url.c_str(), buffer, 0));
  EXPECT_EQ(1u, log.Matching(u"###Err### ReadInternetFile(" + url +
                             u") - InternetOpenUrl() FAILED dwRes = 12003\nRESPONCE:[00000194 - HTTP/1.0 404 File not found]")
                    .size());
}

// Text is decoded by its mark, else as UTF-8, else in the system code page; bytes nothing decodes
// stay as they came.
TEST_F(CharGenDownloadsTest, TextIsDecodedWhateverItsEncoding) {
  const std::u16string text = u"Grüße — naïve";
  const std::string utf8 = ToUtf8(text);
  std::string utf16 = "\xFF\xFE";
  // The mark FF FE announces little-endian UTF-16, so the low byte of each unit goes first.
  for (char16_t c : text) utf16 += static_cast<char>(c & 0xFF), utf16 += static_cast<char>(c >> 8);
  struct Case {
    // The name starts with the slash the address needs; `c.name + 1` skips it to get the file name
    // in the served folder.
    const char* name;
    std::string bytes;
    std::u16string expected;
  } const cases[] = {
      {"/utf8.xml", utf8, text},
      {"/utf16.xml", utf16, text},
      {"/ansi.txt", "caf\xE9 cr\xE8me", u"café crème"},
      {"/empty.txt", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(site_ / (c.name + 1), std::ios::binary) << c.bytes;
    InternetTextBuffer buffer;
    corvane::test::LogCapture log;
    ASSERT_HR(S_OK, ReadInternetFile(Url(c.name).c_str(), buffer, INTERNET_FLAG_RELOAD));
    EXPECT_EQ(c.expected, std::u16string(buffer.Text()));
    // The length counts bytes, not characters: the ten characters of "café crème" take 20.
    EXPECT_EQ(c.expected.size() * 2, buffer.length);
    // An empty file reads successfully, but as no block arrives there is no progress line either.
    EXPECT_EQ(c.bytes.empty() ? 0u : 1u, log.Matching(u"ReadInternetFile(" + Url(c.name) + u") - [").size());
  }
}

TEST_F(CharGenDownloadsTest, OneLocalCopyPerAddressWithTheAddressesExtension) {
  Png("pic.png", 4, 3);
  std::ofstream(site_ / "plain", std::ios::binary) << "plain bytes";
  {
    // The inner block ends the cache's life before the last count of temporary files, since its
    // destructor is what deletes the downloads.
    CImageCache cache;
    std::u16string png, plain, again;
    // The extension comes from the path part of the address: "?size=2" must not end up in the file
    // name.
    ASSERT_HR(S_OK, CImageCache::GetLocalPath(&cache, Url("/pic.png?size=2").c_str(), png));
    EXPECT_TRUE(png.ends_with(u".tmp.png")) << ToUtf8(png);
    EXPECT_EQ(0u, png.rfind(ToUtf16(temp_.string() + "/cgf"), 0)) << ToUtf8(png);
    EXPECT_EQ(FileText(ToUtf16((site_ / "pic.png").string())), FileText(png));
    ASSERT_HR(S_OK, CImageCache::GetLocalPath(&cache, Url("/plain").c_str(), plain));
    EXPECT_TRUE(plain.ends_with(u".tmp")) << "no extension of its own: " << ToUtf8(plain);
    EXPECT_EQ("plain bytes", FileText(plain));
    ASSERT_HR(S_OK, CImageCache::GetLocalPath(&cache, Url("/pic.png?size=2").c_str(), again));
    EXPECT_EQ(png, again);
    // The second call for the same address has to be answered from the cache with the same path;
    // the server's count shows that no request was made for it.
    EXPECT_EQ(1, server_.Requests("/pic.png?size=2"));
    EXPECT_EQ(2u, TempFiles()) << "the two downloads and no reservation files";
    // Relative and drive paths, an ftp address and an empty name all come back unchanged with
    // S_OK, so a caller can pass any picture name without sorting it first.
    for (const char16_t* name : {u"pics/a.png", u"C:\\pics\\a.png", u"ftp://host/a.png", u""}) {
      std::u16string path;
      EXPECT_HR(S_OK, CImageCache::GetLocalPath(&cache, name, path));
      EXPECT_EQ(std::u16string(name), path) << "not an address";
    }
  }
  EXPECT_EQ(0u, TempFiles()) << "the cache deletes its downloads";
}

// The download thread fetches a queued address once; asking for it afterwards (or while the
// thread fetches it) gives the same path without another request.
TEST_F(CharGenDownloadsTest, RealClockAnAddressQueuedTwiceIsFetchedOnce) {
  Png("queued.png", 4, 3);
  CImageCache cache;
  const std::u16string url = Url("/queued.png");
  cache.Queue(url.c_str());
  cache.Queue(url.c_str());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the server has seen the request, so that the call below meets the download thread
  // during its fetch or after it. The deadline keeps a thread that never asks from hanging the
  // test.
  while (server_.Requests("/queued.png") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::u16string path;
  ASSERT_HR(S_OK, CImageCache::GetLocalPath(&cache, url.c_str(), path));
  EXPECT_TRUE(fs::exists(ToUtf8(path)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second fetch would show by now
  EXPECT_EQ(1, server_.Requests("/queued.png"));
  EXPECT_EQ(1u, TempFiles());
}

// A failed download is asked once: the address stays as the path, which opens no file, the local
// file is removed and the failure is logged with the server's response.
TEST_F(CharGenDownloadsTest, AFailedDownloadIsAskedOnce) {
  CImageCache cache;
  const std::u16string url = Url("/gone.png");
  corvane::test::LogCapture log;
  // The second round has to get the same answer from the remembered failure. S_OK with the address
  // itself as the path means that the caller learns of the failure only when it opens that path.
  for (int i = 0; i < 2; ++i) {
    std::u16string path;
    EXPECT_HR(S_OK, CImageCache::GetLocalPath(&cache, url.c_str(), path));
    EXPECT_EQ(url, path);
  }
  EXPECT_EQ(1, server_.Requests("/gone.png"));
  EXPECT_EQ(1u, log.Matching(u"###Err### CImageCache::CopyToLocal() - CopyInternetFile(" + url).size());
  EXPECT_EQ(1u, log.Matching(u"RESPONCE:[00000194 - HTTP/1.0 404 File not found]").size());
  EXPECT_EQ(0u, TempFiles());
  std::u16string local;
  // Called directly, the copy refuses an empty address, whereas GetLocalPath passes an empty name
  // through with S_OK.
  EXPECT_HR(E_INVALIDARG, CImageCache::CopyToLocal(u"", local));
}

// Adds a real generator with video properties set, so the cache is used through an item's Init as
// well as by direct calls.
class CharGenPictureAddressTest : public CharGenDownloadsTest {
 protected:
  void SetUp() override {
    CharGenDownloadsTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance of CComObject returns an object with a reference count of zero; this AddRef
    // makes the fixture its owner, and Release below gives that reference back.
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    cg_->Settings().Set(u"media.use_for_sequences", u"0");
  }
  void TearDown() override {
    // The generator goes first, while the server still runs and the temporary folder that holds
    // its downloads is still in use.
    Release();
    CharGenDownloadsTest::TearDown();
  }
  void Release() {
    if (cg_) cg_->Release();
    // Cleared so that a test may release the generator itself and TearDown can call this again
    // without a second release.
    cg_ = nullptr;
  }
  HRESULT Init(CGItem* item, const std::u16string& path) {
    XMLParse::PropsStringSet(item->Node(), u"img::path", path.c_str(), true, false);
    // The size is zeroed so that one left from an earlier picture is not kept: the item then takes
    // the picture's own, as the width check below needs.
    item->m_cgProps.szItem = {0, 0};
    return item->Init(false, nullptr);
  }
  // Starts as a text item; Init with a path then turns it into a picture. Null when the generator
  // refuses the description.
  CGItem* TextItem() {
    CComBSTR id;
    if (cg_->AddNewItem(CComBSTR(u"<text face='DejaVu Sans'>x</text>"), 0, 0, 0, 1, &id) != S_OK) return nullptr;
    return cg_->FindItem(id.m_str);
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

// Pictures by address load from their local copies, each fetched once, at once or when shown;
// releasing the generator deletes every download.
TEST_F(CharGenPictureAddressTest, PicturesByAddressAndTheirSequences) {
  Png("a.png", 6, 4);
  Png("b.png", 6, 4);
  Png("c.png", 6, 4);
  CGItem* item = TextItem();
  ASSERT_NE(nullptr, item);
  // Both load modes run against the same cache, so the second round must find its pictures there
  // and add no request.
  for (const char16_t* dynamic : {u"0", u"1"}) {
    SCOPED_TRACE(ToUtf8(dynamic));
    cg_->Settings().Set(u"ImageSeq.DynamicLoad", dynamic);
    ASSERT_HR(S_OK, Init(item, Url("/a.png?size=2")));
    EXPECT_EQ(eCGIT_Image, item->Kind());
    // The stored picture has a border on both sides, so its width is the file's 6 pixels plus two
    // borders.
    EXPECT_EQ(6 + 2 * CGItem::kBorder, item->Picture().nWidth);
    // The bar separates the pictures of a sequence, one frame for each address.
    ASSERT_HR(S_OK, Init(item, Url("/a.png") + u"|" + Url("/b.png") + u"|" + Url("/c.png")));
    EXPECT_EQ(3, item->m_nFrames);
  }
  // The address with a query and the one without count as two, which makes four requests and four
  // local files although only three pictures are served.
  for (const char* path : {"/a.png?size=2", "/a.png", "/b.png", "/c.png"}) EXPECT_EQ(1, server_.Requests(path)) << path;
  EXPECT_EQ(4u, TempFiles());
  Release();
  EXPECT_EQ(0u, TempFiles()) << "the generator's release deletes the downloads";
}

// A missing page fails the picture as a missing file does.
TEST_F(CharGenPictureAddressTest, AMissingPageFailsThePictureAsAMissingFile) {
  CGItem* item = TextItem();
  ASSERT_NE(nullptr, item);
  cg_->Settings().Set(u"ImageSeq.DynamicLoad", u"0");
  // The result for a missing local file is the reference; the check that it is a failure keeps the
  // comparison below from passing on two successes.
  const HRESULT missingFile = Init(item, ToUtf16((Dir() / "nothing.png").string()));
  EXPECT_TRUE(FAILED(missingFile));
  // The capture starts after the first Init, so the one response line counted belongs to the
  // missing page.
  corvane::test::LogCapture log;
  EXPECT_HR(missingFile, Init(item, Url("/nothing.png")));
  EXPECT_EQ(1u, log.Matching(u"RESPONCE:[00000194 - HTTP/1.0 404 File not found]").size());
  EXPECT_EQ(0u, TempFiles());
}

}  // namespace
