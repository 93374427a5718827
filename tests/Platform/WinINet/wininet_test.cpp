// The internet file calls: bodies read in blocks up to the size asked, the last response of the
// thread, an error status that fails the open and keeps the status, redirects followed, and the
// failures of addresses that cannot be fetched, a silent server ending with the time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"
#include "wininet.h"

namespace {

namespace fs = std::filesystem;
using corvane::win::ToUtf16;

class WinINetTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    site_ = Dir() / "site";
    fs::create_directories(site_ / "sub");
    std::ofstream(site_ / "sub" / "index.html") << "inside";
    ASSERT_TRUE(server_.Start(site_));
    session_ = InternetOpenW(u"Test agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, session_);
  }
  void TearDown() override {
    if (session_) InternetCloseHandle(session_);
    CorvaneTestSetInternetTimeout(0);
    server_.Stop();
    PrivateEnvTest::TearDown();
  }
  HINTERNET Open(const std::string& url) {
    return InternetOpenUrlW(session_, ToUtf16(url).c_str(), nullptr, 0, INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD, 0);
  }
  static std::pair<DWORD, std::u16string> Response() {
    DWORD code = 0;
    WCHAR text[512] = {};
    DWORD length = 512;
    EXPECT_TRUE(InternetGetLastResponseInfoW(&code, text, &length));
    EXPECT_EQ(std::u16string(text).size(), length);
    return {code, text};
  }
  // Reads the body in reads of `block` bytes: what each read gave and the bytes.
  static std::vector<DWORD> ReadAll(HINTERNET request, DWORD block, std::string& body) {
    std::vector<DWORD> reads;
    std::vector<char> buffer(block);
    for (DWORD read = 1; read > 0 && reads.size() < 100;) {
      EXPECT_TRUE(InternetReadFile(request, buffer.data(), block, &read));
      reads.push_back(read);
      body.append(buffer.data(), read);
    }
    return reads;
  }

  fs::path site_;
  corvane::test::HttpServer server_;
  HINTERNET session_ = nullptr;
};

// Every read gives the whole size asked until the body ends, also past the bytes the transfer
// holds ahead of its reader.
TEST_F(WinINetTest, ABodyIsReadInBlocksOfTheSizeAsked) {
  constexpr DWORD kMiB = 1u << 20;
  struct Case {
    size_t size;
    DWORD block;
    std::vector<DWORD> reads;
  } const cases[] = {
      {300000, 131072, {131072, 131072, 37856, 0}},
      {9 * kMiB, 6 * kMiB, {6 * kMiB, 3 * kMiB, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    const std::string name = "/data" + std::to_string(c.size) + ".bin";
    std::ofstream(site_ / name.substr(1), std::ios::binary) << data;
    HINTERNET request = Open(server_.Url(name));
    ASSERT_NE(nullptr, request);
    EXPECT_EQ((std::pair<DWORD, std::u16string>{200, u"HTTP/1.0 200 OK"}), Response());
    std::string body;
    EXPECT_EQ(c.reads, ReadAll(request, c.block, body));
    EXPECT_TRUE(data == body);
    EXPECT_TRUE(InternetCloseHandle(request));
    EXPECT_EQ(1, server_.Requests(name));
  }

  DWORD code = 0, length = 4;
  WCHAR small[4];
  EXPECT_FALSE(InternetGetLastResponseInfoW(&code, small, &length));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(16u, length) << "the status line and its terminator";
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

// An error page is never handed out as the file: the open fails and the status stays readable.
TEST_F(WinINetTest, AStatusOf400OrMoreFailsTheOpenAndStays) {
  SetLastError(0);
  EXPECT_EQ(nullptr, Open(server_.Url("/missing.png")));
  EXPECT_EQ(DWORD(ERROR_INTERNET_EXTENDED_ERROR), GetLastError());
  EXPECT_EQ((std::pair<DWORD, std::u16string>{404, u"HTTP/1.0 404 File not found"}), Response());
}

TEST_F(WinINetTest, ARedirectIsFollowed) {
  HINTERNET request = Open(server_.Url("/sub"));
  ASSERT_NE(nullptr, request);
  std::string body;
  ReadAll(request, 100, body);
  EXPECT_EQ("inside", body);
  EXPECT_EQ(200u, Response().first) << "the last response is the page's, not the redirect's";
  InternetCloseHandle(request);
  EXPECT_EQ(1, server_.Requests("/sub"));
  EXPECT_EQ(1, server_.Requests("/sub/"));
}

TEST_F(WinINetTest, AddressesThatCannotBeFetched) {
  const int closed = corvane::test::FreeLoopbackPort();
  struct Case {
    std::string url;
    DWORD error;
  } const cases[] = {
      {"", ERROR_INTERNET_INVALID_URL},
      {"ftp://127.0.0.1/file", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http://127.0.0.1:" + std::to_string(closed) + "/file", ERROR_INTERNET_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetLastError(0);
    EXPECT_EQ(nullptr, Open(c.url));
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_EQ(nullptr, InternetOpenUrlW(nullptr, u"http://127.0.0.1/", nullptr, 0, 0, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

// A server that accepts the connection and never answers ends the open with the time-out.
TEST_F(WinINetTest, RealClockASilentServerEndsWithTheTimeOut) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(fd, 4));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size));
  CorvaneTestSetInternetTimeout(600);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, Open("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never"));
  const DWORD error = GetLastError();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  close(fd);
  EXPECT_EQ(DWORD(ERROR_INTERNET_TIMEOUT), error);
  EXPECT_GE(took.count(), 550);
  EXPECT_LT(took.count(), 10000) << "the shortened time-out, not the minute";
}

}  // namespace
