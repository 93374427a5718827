// The Windows Media output's destinations: the destination name read into its sinks, and the
// sinks opened on a Windows Media writer in the order file, HTTP, push.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Base/VxPropsXML.h"
#include "LogCapture.h"
#include "CoVxStreamWMPublish.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {
// Checks two steps of the Windows Media output: WMDestinationParse splits a name at its bars into
// a WMDestination, and WMConfigurePublishing turns that into sinks on an IWMWriter. A table of
// names covers the parsing with no writer at all. The other tests configure a writer, then count
// and query its sinks, with PostReceiver as the loopback server a push goes to. A failed set-up is
// expected to leave the sinks added so far, so those tests remove them before they end.
TEST(WMDestination, TokensGiveTheirSinks) {
  struct Case {
    LPCWSTR name;
    bool file;
    LPCWSTR path;
    // The expected port doubles as the expected http flag, so 0 means no HTTP sink. 4294975376 is
    // 2^32 + 8080: a count that wrapped at 32 bits would come out as the usable port 8080, whereas
    // the held value is 4294967295.
    DWORD port;
    LPCWSTR pushUrl;  // null: no push
    // The point is the URL path without its first slash. The credentials are cut at the first
    // colon, so user:pa:ss@ gives user and pa:ss, and neither is left in the push URL.
    LPCWSTR point, user, password;
  } cases[] = {
      {u"C:\\rec\\a.wmv", true, u"C:\\rec\\a.wmv", 0, nullptr, u"", u"", u""},
      {u"\\\\server\\share\\a.wmv", true, u"\\\\server\\share\\a.wmv", 0, nullptr, u"", u"", u""},
      {u"/srv/rec/a.wmv", true, u"/srv/rec/a.wmv", 0, nullptr, u"", u"", u""},
      {u"C:\\a.wmv|D:\\b.wmv", true, u"C:\\a.wmv", 0, nullptr, u"", u"", u""},
      {u"http://:8080", false, u"", 8080, nullptr, u"", u"", u""},
      {u"http://host:8080", false, u"", 8080, nullptr, u"", u"", u""},
      {u"http://host", false, u"", 0, nullptr, u"", u"", u""},
      {u"http://host:0", false, u"", 0, nullptr, u"", u"", u""},
      // A port past the range is kept for the sink to refuse; one too long to count is held, not wrapped.
      {u"http://:70000", false, u"", 70000, nullptr, u"", u"", u""},
      {u"http://:4294975376", false, u"", 4294967295u, nullptr, u"", u"", u""},
      {u"http://host:8080/live", false, u"", 0, u"http://host:8080/live", u"live", u"", u""},
      {u"mms://server/live", false, u"", 0, u"http://server/live", u"live", u"", u""},
      {u"mms://user:pa:ss@host:1234/pub/a", false, u"", 0, u"http://host:1234/pub/a", u"pub/a", u"user", u"pa:ss"},
      {u"mms://server", false, u"", 0, nullptr, u"", u"", u""},
      {u"C:\\rec\\a.wmv|http://:8080|mms://server/pub", true, u"C:\\rec\\a.wmv", 8080, u"http://server/pub", u"pub", u"",
       u""},
      {u"relative.wmv|ftp://x/y|", false, u"", 0, nullptr, u"", u"", u""},
  };
  for (const Case& c : cases) {
    const std::string what = corvane::test::Narrow(c.name);
    const WMDestination d = WMDestinationParse(c.name);
    EXPECT_EQ(c.file, d.file) << what;
    EXPECT_EQ(std::u16string(c.path), d.filePath) << what;
    EXPECT_EQ(c.port != 0, d.http) << what;
    EXPECT_EQ(c.port, d.httpPort) << what;
    EXPECT_EQ(c.pushUrl != nullptr, d.push) << what;
    EXPECT_EQ(std::u16string(c.pushUrl ? c.pushUrl : u""), d.pushUrl) << what;
    EXPECT_EQ(std::u16string(c.point), d.publishingPoint) << what;
    EXPECT_EQ(std::u16string(c.user), d.user) << what;
    EXPECT_EQ(std::u16string(c.password), d.password) << what;
    EXPECT_EQ(c.file || c.port || c.pushUrl, d.Any()) << what;
  }
}

// A receiver that takes one POST and keeps its head.
class PostReceiver {
 public:
  // Binding with port 0 lets the system choose a free port, which getsockname reads back. The
  // socket listens before the thread starts, so a client that connects before accept runs is
  // queued and not refused.
  PostReceiver() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listen_, 2));
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      // The head may arrive in several pieces, so reading goes on until the blank line that ends
      // it; the last piece may also bring bytes of the body.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      ::send(fd, "HTTP/1.1 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
      // Reads and drops the body until the client closes, so this side does not end the push
      // connection first.
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    });
  }
  // Shutting the listening socket down wakes an accept that is still waiting, so join returns even
  // when nobody connected. Once a client was accepted, join waits for that client to close, so the
  // receiver has to outlive the sinks: the test declares it before the writer.
  ~PostReceiver() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port = 0;
  // The thread adds to it only before it sends the reply.
  std::string head;

 private:
  int listen_ = -1;
  std::thread thread_;
};

TEST(WMDestination, OpensFileHttpAndPushInThatOrder) {
  const auto dir = corvane::test::MakeTempDir("wm");
  PostReceiver receiver;
  const int port = corvane::test::FreeLoopbackPort();
  const std::u16string name = corvane::win::ToUtf16((dir / "a.wmv").string() + "|http://:" + std::to_string(port) +
                                                    "|mms://127.0.0.1:" + std::to_string(receiver.port) + "/pub");
  XMLNodePtr config;
  // Each setting comes back below: 3 as the client limit, the template URL and auto_destroy as
  // headers of the POST, and live=false as a value that the HTTP and push sinks override.
  ParamNodeFromText(config, u"http_maxclients=3 template_url=http://tpl/pp auto_destroy=true live=false");
  CComPtr<IWMWriter> writer;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  ASSERT_EQ(S_OK, WMConfigurePublishing(writer, WMDestinationParse(name), config.Peek(), nullptr));
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  DWORD count = 0;
  advanced->GetSinkCount(&count);
  ASSERT_EQ(3u, count);
  CComPtr<IWMWriterSink> sinks[3];
  for (DWORD i = 0; i < 3; ++i) advanced->GetSink(i, &sinks[i].p);
  EXPECT_TRUE(CComQIPtr<IWMWriterFileSink>(sinks[0]));
  CComQIPtr<IWMWriterNetworkSink> network(sinks[1]);
  ASSERT_TRUE(network);
  DWORD clients = 0;
  network->GetMaximumClients(&clients);
  EXPECT_EQ(3u, clients);
  EXPECT_TRUE(corvane::test::WaitForTcpPort(port, 5000));
  EXPECT_TRUE(CComQIPtr<IWMWriterPushSink>(sinks[2]));
  EXPECT_EQ(0u, receiver.head.find("POST /pub HTTP/1.1"));
  EXPECT_NE(std::string::npos, receiver.head.find("X-WMS-Template-URL: http://tpl/pp"));
  EXPECT_NE(std::string::npos, receiver.head.find("X-WMS-Auto-Destroy: 1"));
  BOOL live = FALSE;
  advanced->IsRealTime(&live);
  EXPECT_TRUE(live);  // HTTP and push sinks are live whatever `live` says

  // A second start removes the sinks of the first: a file alone, live as the setting says.
  ParamNodeFromText(config, u"live=false");
  ASSERT_EQ(S_OK, WMConfigurePublishing(writer, WMDestinationParse(corvane::win::ToUtf16((dir / "b.wmv").string())),
                                        config.Peek(), nullptr));
  advanced->GetSinkCount(&count);
  EXPECT_EQ(1u, count);
  advanced->IsRealTime(&live);
  EXPECT_FALSE(live);
  // Drops the test's own references to the sinks of the first set-up, which the writer no longer
  // lists.
  for (auto& sink : sinks) sink.Release();
  CComPtr<IWMWriterSink> left;
  advanced->GetSink(0, &left);
  advanced->RemoveSink(left);
}

// The first failing sink ends the set-up with its result; the sinks before it stay.
TEST(WMDestination, FirstFailureEndsTheSetUp) {
  XMLNodePtr config;
  ParamNodeFromText(config, u"");
  CComPtr<IWMWriter> writer;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  const int nobody = corvane::test::FreeLoopbackPort();
  const std::u16string name = u"/nonexistent-folder/a.wmv|mms://127.0.0.1:" + corvane::win::ToUtf16(std::to_string(nobody)) + u"/x";
  EXPECT_TRUE(FAILED(WMConfigurePublishing(writer, WMDestinationParse(name), config.Peek(), nullptr)));
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  DWORD count = 0;
  advanced->GetSinkCount(&count);
  EXPECT_EQ(1u, count);  // the file sink only: the push sink was never made
  CComPtr<IWMWriterSink> left;
  advanced->GetSink(0, &left);
  advanced->RemoveSink(left);
  // A null writer is reported as a missing interface, even when the destination is empty and there
  // is nothing to open.
  EXPECT_EQ(E_NOINTERFACE, WMConfigurePublishing(nullptr, WMDestination{}, config.Peek(), nullptr));
}

// A port past the range fails the set-up with a clear error and serves on no port at all.
TEST(WMDestination, PortPastTheRangeFails) {
  XMLNodePtr config;
  ParamNodeFromText(config, u"");
  CComPtr<IWMWriter> writer;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  corvane::test::LogCapture log;
  // 70000 is above 65535. The parser passes it on as it is, and opening the network sink refuses
  // it with E_INVALIDARG, the 0x80070057 of the log line.
  EXPECT_EQ(E_INVALIDARG, WMConfigurePublishing(writer, WMDestinationParse(u"http://:70000"), config.Peek(), nullptr));
  EXPECT_EQ(1u, log.Matching(u"cpWMWriterNetworkSink->Open() FAILED hr = 0x80070057").size());
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  DWORD count = 0;
  advanced->GetSinkCount(&count);
  ASSERT_EQ(1u, count);  // the design keeps the sink added
  CComPtr<IWMWriterSink> left;
  advanced->GetSink(0, &left);
  advanced->RemoveSink(left);
}
}  // namespace
