// The HTTP and push sinks with real players and receivers on loopback ports: ffprobe as a player,
// ffmpeg as the publishing point, and a small receiver of the test that asks for credentials.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "WMTestSupport.h"
#include "com/refcounted.h"
#include "support/Servers.h"
#include "win/utf.h"

namespace {
using corvane::test::ExternalProcess;
using corvane::test::FreeLoopbackPort;
using wmtest::Advanced;
using wmtest::Clip;
using wmtest::MakeWriter;

// Reads the whole file at once. A file that cannot be opened gives an empty string, not an error,
// so a missing log shows up as a failed search in the text.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A blocking client socket to 127.0.0.1:port, -1 when nothing listens.
int Dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // A read that gets nothing for ten seconds fails instead of blocking, so a silent server makes a
  // test fail rather than hang.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// Reads up to the end of the answer's head (or `bytes` bytes in all).
std::string Receive(int fd, size_t bytes = 0) {
  std::string got;
  char buffer[4096];
  // With bytes at 0 the loop ends once the blank line after the head has arrived. A read takes
  // what is there, up to 4096 bytes, so the result can hold the start of the body too, and can be
  // longer than the bytes asked for.
  while ((bytes ? got.size() < bytes : got.find("\r\n\r\n") == std::string::npos)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means the other side closed, a negative value an error or a timeout. What came before it
    // is still returned, so callers have to check the content.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

class WMSinkTest : public corvane::test::PrivateEnvTest {
 protected:
  std::string Out(const std::string& name) const { return (Dir() / name).string(); }
};

// ffprobe reads the live stream; with one client allowed, a second is refused while the first
// stays.
TEST_F(WMSinkTest, NetworkSinkServesPlayersUpToItsMaximum) {
  const auto& clip = Clip(320, 240, 25);
  auto writer = MakeWriter({});
  CComPtr<IWMWriterNetworkSink> sink;
  ASSERT_EQ(S_OK, WMCreateWriterNetworkSink(&sink));
  ASSERT_EQ(S_OK, sink->SetNetworkProtocol(WMT_PROTOCOL_HTTP));
  ASSERT_EQ(S_OK, sink->SetMaximumClients(1));
  DWORD port = static_cast<DWORD>(FreeLoopbackPort());
  // The port is passed by pointer, and the URL below is built from the value it holds after the
  // call.
  ASSERT_EQ(S_OK, sink->Open(&port));
  ASSERT_EQ(S_OK, Advanced(writer)->AddSink(sink));
  ASSERT_EQ(S_OK, writer->BeginWriting());
  ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, 0, 5));

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ExternalProcess player;
  const auto log = Dir() / "ffprobe.log";
  ASSERT_TRUE(player.Start({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url}, log));
  int frame = 5, code = -1;
  // The player needs a live stream while it probes, so pictures are written one by one until it
  // exits; Wait(0) only polls and gives -1 while it runs. Counting goes on from the 5 pictures
  // already written and stops at 500, so a player that never finishes cannot keep the loop going.
  for (; frame < 500 && (code = player.Wait(0)) == -1; ++frame) ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, frame, 1));
  if (code == -1) code = player.Wait(20000);
  EXPECT_EQ(0, code);
  const std::string probed = ReadFile(log);
  EXPECT_NE(std::string::npos, probed.find("wmv2")) << probed;
  EXPECT_NE(std::string::npos, probed.find("wmav2")) << probed;

  // The player process has ended, so the single place has to be free again. This connection stays
  // open to hold it while the second client tries.
  const int first = Dial(static_cast<int>(port));
  ASSERT_GE(first, 0);
  ::send(first, "GET / HTTP/1.0\r\n\r\n", 18, 0);
  const std::string answer = Receive(first);
  // A find result of 0 means that the answer begins with this status line.
  EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << answer;
  const int second = Dial(static_cast<int>(port));
  ASSERT_GE(second, 0);
  ::send(second, "GET / HTTP/1.0\r\n\r\n", 18, 0);
  EXPECT_EQ(0u, Receive(second).find("HTTP/1.0 503"));
  ::close(second);
  // The first player gets the header and the packets that follow.
  ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, frame, 25));
  // Counts only bytes read by this call, not those that came along with the answer above. The read
  // ends at 8000 bytes or more; with fewer it ends on the timeout or a close, and the check fails.
  EXPECT_GT(Receive(first, 8000).size(), 8000u - 1);
  ::close(first);

  ASSERT_EQ(S_OK, writer->EndWriting());
  EXPECT_EQ(S_OK, sink->Close());
  EXPECT_EQ(S_OK, Advanced(writer)->RemoveSink(sink));
}

// ffmpeg as the publishing point: it records what the push sink posts.
TEST_F(WMSinkTest, PushSinkPublishesToAnHttpServer) {
  const auto& clip = Clip(320, 240, 25);
  auto writer = MakeWriter({});
  const int port = FreeLoopbackPort();
  const std::string file = Out("published.wmv");
  ExternalProcess server;
  // With -listen 1 ffmpeg is the HTTP server and waits for the sink to connect. -c copy stores the
  // streams without coding them again, so the codecs and the picture count found later are those
  // the sink sent.
  ASSERT_TRUE(server.Start({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-f", "asf", "-i",
                            "http://127.0.0.1:" + std::to_string(port) + "/pub", "-c", "copy", "-y", file},
                           Dir() / "ffmpeg.log"));
  CComPtr<IWMWriterPushSink> sink;
  ASSERT_EQ(S_OK, WMCreateWriterPushSink(&sink));
  const std::u16string url = corvane::win::ToUtf16("http://127.0.0.1:" + std::to_string(port) + "/pub");
  // The process needs some time before it listens, so early attempts may fail and Connect is
  // repeated until one succeeds.
  ASSERT_TRUE(corvane::test::Eventually([&] { return SUCCEEDED(sink->Connect(url.c_str(), nullptr, FALSE)); }));
  ASSERT_EQ(S_OK, Advanced(writer)->AddSink(sink));
  ASSERT_EQ(S_OK, writer->BeginWriting());
  ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, 0, 25));
  ASSERT_EQ(S_OK, writer->EndWriting());
  // The session ends only after the writer has finished. ffmpeg takes its end as the end of input,
  // and the file is probed only once the process has exited.
  EXPECT_EQ(S_OK, sink->EndSession());
  EXPECT_EQ(0, server.Wait(20000)) << ReadFile(Dir() / "ffmpeg.log");
  auto video = wmtest::ProbeStream(file, "v", "-count_frames");
  EXPECT_EQ("wmv2", video["codec_name"]);
  EXPECT_EQ("25", video["nb_read_frames"]);
  EXPECT_EQ("wmav2", wmtest::ProbeStream(file, "a")["codec_name"]);
}

// Answers the credential question with its user name and password; counts its status reports.
class Credentials final : public CRefCounted<Credentials, IWMStatusCallback, IWMCredentialCallback> {
 public:
  STDMETHOD(OnStatus)(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (status == WMT_ERROR) ++errors;
    return S_OK;
  }
  // Fills the caller's buffers, each with a terminating null. The question is kept as realm@site
  // and overwritten by a later one, so the field holds the last.
  STDMETHOD(AcquireCredentials)(WCHAR* realm, WCHAR* site, WCHAR* user, DWORD cchUser, WCHAR* password,
                                DWORD cchPassword, HRESULT, DWORD* flags) override {
    asked = corvane::win::ToUtf8(realm) + "@" + corvane::win::ToUtf8(site);
    std::u16string u = u"user", p = u"s3cret";
    std::copy(u.begin(), u.end(), user);
    user[u.size()] = 0;
    std::copy(p.begin(), p.end(), password);
    password[p.size()] = 0;
    // The sizes needed include the null: 4 + 1 for the name and 6 + 1 for the password.
    EXPECT_GE(cchUser, 5u);
    EXPECT_GE(cchPassword, 7u);
    *flags &= ~DWORD(WMT_CREDENTIAL_ENCRYPT);
    return S_OK;
  }
  std::string asked;
  // Atomic, so that a report arriving on another thread can be counted while the test reads the
  // value.
  std::atomic<int> errors{0};
};

// A receiver that answers the first request with 401 and takes the second.
class ChallengingReceiver {
 public:
  // Binds to port 0, so the system picks a free port, which getsockname then reads back. The
  // socket listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  ChallengingReceiver() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listen_, 4));
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ChallengingReceiver() {
    ::shutdown(listen_, SHUT_RDWR);
    // The shutdown before it wakes a thread that is blocked in accept, which then returns. The
    // descriptor is closed only after the join, so its number cannot be reused while the thread
    // still works with it.
    thread_.join();
    ::close(listen_);
  }
  int port = 0;
  std::string heads[2];
  // Bytes that followed the head of the second request, chunk sizes and line ends included.
  std::atomic<size_t> body{0};
  std::atomic<bool> ended{false};

 private:
  void Run() {
    for (int i = 0; i < 2; ++i) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::string got = Receive(fd);
      const size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) {
        ::close(fd);
        return;
      }
      // Stored before the answer is sent, so a test whose Connect has returned with that answer
      // finds the head complete.
      heads[i] = got.substr(0, end);
      if (i == 0) {
        static const char challenge[] =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pub\"\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, challenge, sizeof challenge - 1, MSG_NOSIGNAL);
        ::close(fd);
        // The connection is closed after the 401, so the second request has to come on a new one.
        continue;
      }
      ::send(fd, "HTTP/1.1 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
      // Receive may have read past the head. Those bytes are the start of the body and are kept,
      // without the 4 bytes of the blank line.
      std::string rest = got.substr(end + 4);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) rest.append(buffer, static_cast<size_t>(n));
      // The count is set before the ended flag, so whoever sees the flag also sees the final
      // count.
      body = rest.size();
      // A chunked body closes with an empty chunk, the 5 bytes "0\r\n\r\n". The size is tested
      // first, since subtracting 5 from a shorter length would wrap around. A connection that
      // breaks off leaves the flag false.
      ended = rest.size() >= 5 && rest.compare(rest.size() - 5, 5, "0\r\n\r\n") == 0;
      ::close(fd);
    }
  }
  int listen_ = -1;
  std::thread thread_;
};

// A 401 asks the credential callback; the second request carries Basic authorization with its
// answer, and the template URL and the auto-destroy choice.
TEST_F(WMSinkTest, PushSinkAsksForCredentialsOnce) {
  const auto& clip = Clip(320, 240, 25);
  auto writer = MakeWriter({});
  ChallengingReceiver receiver;
  auto callback = Credentials::Make();
  CComPtr<IWMWriterPushSink> sink;
  ASSERT_EQ(S_OK, WMCreateWriterPushSink(&sink));
  CComQIPtr<IWMRegisterCallback> reg(sink);
  // Registered before Connect, because the question is asked while Connect is still running.
  ASSERT_EQ(S_OK, reg->Advise(callback, nullptr));
  const std::u16string url = corvane::win::ToUtf16("http://127.0.0.1:" + std::to_string(receiver.port) + "/live");
  ASSERT_EQ(S_OK, sink->Connect(url.c_str(), u"http://127.0.0.1/template", TRUE));
  // The realm comes from the receiver's challenge, and the site is the host of the URL without its
  // port.
  EXPECT_EQ("pub@127.0.0.1", callback->asked);
  EXPECT_EQ(std::string::npos, receiver.heads[0].find("Authorization"));
  EXPECT_EQ(0u, receiver.heads[1].find("POST /live HTTP/1.1"));
  // Basic authorization is the name and the password joined by a colon, in Base64, so this value
  // has to change along with the ones in Credentials.
  EXPECT_NE(std::string::npos, receiver.heads[1].find("Authorization: Basic dXNlcjpzM2NyZXQ=")) << receiver.heads[1];
  EXPECT_NE(std::string::npos, receiver.heads[1].find("X-WMS-Template-URL: http://127.0.0.1/template"));
  EXPECT_NE(std::string::npos, receiver.heads[1].find("X-WMS-Auto-Destroy: 1"));
  EXPECT_NE(std::string::npos, receiver.heads[1].find("Transfer-Encoding: chunked"));
  ASSERT_EQ(S_OK, Advanced(writer)->AddSink(sink));
  ASSERT_EQ(S_OK, writer->BeginWriting());
  ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, 0, 10));
  ASSERT_EQ(S_OK, writer->EndWriting());
  EXPECT_EQ(S_OK, sink->EndSession());
  // The receiver reads on its own thread and may still be behind when EndSession returns, so its
  // flag is waited for before the body is checked.
  ASSERT_TRUE(corvane::test::Eventually([&] { return receiver.ended.load(); }));
  EXPECT_GT(receiver.body.load(), 3200u);
  EXPECT_EQ(0, callback->errors.load());
  // One reference is the test's own pointer. The sink is still alive here, so it has to have let
  // go at the end of the session and not in its destructor.
  EXPECT_EQ(1ul, corvane::test::RefCount(callback));  // a session that ended lets its callbacks go
}

// Without a credential callback a 401 fails the connection; nothing listening fails it too.
TEST_F(WMSinkTest, PushSinkFailsWithoutCredentialsOrServer) {
  ChallengingReceiver receiver;
  CComPtr<IWMWriterPushSink> sink;
  ASSERT_EQ(S_OK, WMCreateWriterPushSink(&sink));
  const std::u16string url = corvane::win::ToUtf16("http://127.0.0.1:" + std::to_string(receiver.port) + "/live");
  // Uses up the receiver's first connection, the one answered with 401. No second request follows,
  // so its thread goes on waiting in accept.
  EXPECT_EQ(E_ACCESSDENIED, sink->Connect(url.c_str(), nullptr, FALSE));
  const std::u16string nobody = corvane::win::ToUtf16("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x");
  EXPECT_EQ(NS_E_CONNECTION_FAILURE, sink->Connect(nobody.c_str(), nullptr, FALSE));
  // The address is refused for its scheme, with an error different from that of a failed
  // connection.
  EXPECT_EQ(E_INVALIDARG, sink->Connect(u"rtmp://127.0.0.1/x", nullptr, FALSE));
  // Let the receiver's second accept end.
  const int fd = Dial(receiver.port);
  // Closing without a request gives the receiver no head to read, so its thread returns and the
  // destructor's join can finish.
  if (fd >= 0) ::close(fd);
}
}  // namespace
