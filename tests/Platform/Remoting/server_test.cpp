// The server and the C++ client in one process: calls of every type, errors, pipelining, bad
// peers, bounds and shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "RemoteTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

namespace rem = corvane::remoting;
using corvane::test::RawPeer;
using corvane::test::TestServer;
using namespace std::chrono_literals;

namespace {

rem::Value Echo(rem::RemoteClient& c, const std::string& op, rem::Value v) {
  const auto r = c.Call(op, {{"Value", std::move(v)}});
  EXPECT_TRUE(r.ok) << op << ": " << r.error;
  return r.value;
}

std::string ErrorOf(rem::RemoteClient& c, const std::string& op, const std::vector<rem::NamedValue>& values) {
  const auto r = c.Call(op, values);
  EXPECT_FALSE(r.ok) << op;
  return r.error;
}

std::string ErrorText(const rem::Frame& f) {
  std::string message;
  EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Error), f.kind);
  EXPECT_TRUE(rem::DecodeError(f.payload, &message));
  return message;
}

// A raw peer past the handshake (its receive window as RawPeer has it).
std::unique_ptr<RawPeer> OpenedPeer(TestServer& s, int receiveBuffer = 0) {
  auto peer = std::make_unique<RawPeer>(s.Port(), receiveBuffer);
  EXPECT_TRUE(peer->Send(rem::EncodePreamble()));
  rem::Frame hello;
  EXPECT_TRUE(peer->ReadFrame(&hello));
  EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Hello), hello.kind);
  return peer;
}

bool Served(TestServer& s) {
  auto client = s.Connect();
  const auto r = client->Call("EchoInt32", {{"Value", int32_t{42}}});
  return r.ok && r.value == rem::Value{int32_t{42}};
}

}  // namespace

TEST(RemoteServer, HelloCallsOfEveryTypeAndDescribe) {
  TestServer s;
  auto c = s.Connect();
  const auto& hello = c->ServerHello();
  EXPECT_EQ("TarvoService", hello.identity.service);
  EXPECT_EQ("TarvoLibrary", hello.identity.library);
  EXPECT_EQ("{12532348-E95E-4FDC-BD8B-631C44C8CA4D}", hello.identity.libraryId);
  EXPECT_EQ("{77D84DFB-BD56-4BC3-A4C1-9C127FFAAA57}", hello.identity.serviceId);
  EXPECT_EQ(rem::kProtocolVersion, hello.version);

  EXPECT_EQ(rem::Value{int32_t{-7}}, Echo(*c, "EchoInt32", int32_t{-7}));
  EXPECT_EQ(rem::Value{int64_t{1} << 40}, Echo(*c, "EchoInt64", int64_t{1} << 40));
  EXPECT_EQ(rem::Value{int64_t{-5}}, Echo(*c, "EchoInt64", int32_t{-5}));  // int32 passes for int64
  EXPECT_EQ(rem::Value{true}, Echo(*c, "EchoBool", true));
  EXPECT_EQ(rem::Value{2.5e-300}, Echo(*c, "EchoDouble", 2.5e-300));
  const std::u16string text = u"Gr\u00fc\u00dfe \U0001F3AC";
  EXPECT_EQ(rem::Value{text}, Echo(*c, "echotext", text));
  const rem::TextList list = {u"a", u"", u"c"};
  EXPECT_EQ(rem::Value{list}, Echo(*c, "EchoList", list));
  const auto nothing = c->Call("Nothing", {});
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(rem::Tag::None, rem::TagOf(nothing.value));

  rem::Description d;
  std::string error;
  ASSERT_TRUE(c->Describe(&d, &error)) << error;
  EXPECT_EQ("TarvoService", d.service);
  const auto mix = std::find_if(d.operations.begin(), d.operations.end(), [](auto& op) { return op.name == "Mix"; });
  ASSERT_NE(d.operations.end(), mix);
  EXPECT_EQ(rem::Tag::TextList, mix->result);
  ASSERT_EQ(6u, mix->parameters.size());
  EXPECT_EQ("Ratio", mix->parameters[3].name);
  EXPECT_EQ(rem::Tag::Double, mix->parameters[3].type);
}

TEST(RemoteServer, ErrorRepliesCarryTheMessageUnchangedAndTheConnectionGoesOn) {
  TestServer s;
  auto c = s.Connect();
  EXPECT_EQ("Disk \u00e9 full: 0x80070070", ErrorOf(*c, "Fail", {{"Message", std::u16string(u"Disk \u00e9 full: 0x80070070")}}));
  EXPECT_EQ("Unknown operation \"Launch\" of service TarvoService", ErrorOf(*c, "Launch", {}));
  EXPECT_EQ("Missing parameter \"Value\" of operation EchoText", ErrorOf(*c, "EchoText", {}));
  EXPECT_EQ("Parameter \"Value\" of operation EchoBool is int32, expected bool",
            ErrorOf(*c, "EchoBool", {{"Value", int32_t{1}}}));
  EXPECT_TRUE(Served(s));
  EXPECT_EQ(rem::Value{int32_t{3}}, Echo(*c, "EchoInt32", int32_t{3}));
}

TEST(RemoteServer, CallsFromManyThreadsShareOneConnection) {
  TestServer s;
  auto c = s.Connect();
  constexpr int kThreads = 8, kCalls = 250;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::future<rem::CallResult>> pending;
      for (int i = 0; i < kCalls; ++i) pending.push_back(c->CallAsync("EchoInt64", {{"Value", int64_t{t} * 100000 + i}}));
      for (int i = 0; i < kCalls; ++i) {
        const auto r = pending[i].get();
        if (r.ok && r.value == rem::Value{int64_t{t} * 100000 + i}) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kCalls, good.load());
}

// Bursts of calls made one after the other share writes with each other and with waiting callers'
// calls; none is left unsent when the write it was queued behind ends.
TEST(RemoteServer, WaitingCallersAndPipelinedBurstsShareTheConnection) {
  TestServer s;
  auto c = s.Connect();
  constexpr int kThreads = 6, kRounds = 200, kBurst = 16;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int64_t base = (int64_t{t} * kRounds + round) * 100;
        if (t % 2 == 0) {  // waits for each call
          const auto r = c->Call("EchoInt64", {{"Value", base}}, 10s);
          if (r.ok && r.value == rem::Value{base}) ++good;
          continue;
        }
        std::vector<std::future<rem::CallResult>> burst;
        for (int i = 0; i < kBurst; ++i) burst.push_back(c->CallAsync("EchoInt64", {{"Value", base + i}}));
        int answered = 0;
        for (int i = 0; i < kBurst; ++i) {
          if (burst[i].wait_for(10s) != std::future_status::ready) break;
          const auto r = burst[i].get();
          if (r.ok && r.value == rem::Value{base + i}) ++answered;
        }
        if (answered == kBurst) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kRounds, good.load());
}

namespace {

// Frames of one connection sent in one piece.
std::string Requests(const std::vector<std::pair<std::string, std::vector<rem::NamedValue>>>& calls) {
  std::string bytes;
  for (size_t i = 0; i < calls.size(); ++i)
    bytes += rem::EncodeRequest(static_cast<uint32_t>(i + 1), "TarvoService", calls[i].first, calls[i].second);
  return bytes;
}

std::vector<rem::Frame> ReadFrames(RawPeer& peer, size_t count) {
  std::vector<rem::Frame> frames(count);
  for (auto& f : frames) EXPECT_TRUE(peer.ReadFrame(&f, 30000));
  return frames;
}

std::vector<uint32_t> IdsOf(const std::vector<rem::Frame>& frames) {
  std::vector<uint32_t> ids;
  for (const auto& f : frames) ids.push_back(f.id);
  return ids;
}

rem::TextList HistoryOf(int32_t id) { return corvane::test::RemoteTestService().ObjectHistory(id); }

}  // namespace

// The calls behind one that waits run meanwhile (each on another object, or on none, or one that
// fails before it runs), and their replies come after its reply, in the order they were sent.
TEST(RemoteServer, PipelinedRepliesComeInTheOrderSentWhileLaterCallsRun) {
  corvane::test::RemoteTestService::ResetObjects();
  TestServer s;
  auto peer = OpenedPeer(s);
  std::vector<std::pair<std::string, std::vector<rem::NamedValue>>> calls = {{"ObjectHold", {{"ID", int32_t{1}}}}};
  constexpr int kMarks = 8;
  for (int i = 0; i < kMarks; ++i) {
    calls.push_back({"ObjectMark", {{"ID", int32_t{10 + i}}, {"Value", int32_t{i}}}});
    calls.push_back({i % 2 ? "EchoInt32" : "Launch", {{"Value", int32_t{i}}}});
  }
  ASSERT_TRUE(peer->Send(Requests(calls)));
  for (int i = 0; i < kMarks; ++i) EXPECT_TRUE(corvane::test::RemoteTestService::WaitForHistory(10 + i, 1, 20s)) << i;
  corvane::test::RemoteTestService::ReleaseObjects();
  const auto frames = ReadFrames(*peer, calls.size());
  std::vector<uint32_t> sent(calls.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint32_t>(i + 1);
  EXPECT_EQ(sent, IdsOf(frames));
  EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Reply), frames[0].kind);
  EXPECT_EQ("Unknown operation \"Launch\" of service TarvoService", ErrorText(frames[2]));
}

// Calls of different connections run at the same time: each waits until all have started.
TEST(RemoteServer, CallsOfDifferentConnectionsRunAtOnce) {
  corvane::test::RemoteTestService::ResetObjects();
  TestServer s;
  constexpr int kConnections = 12;
  std::vector<std::unique_ptr<rem::RemoteClient>> clients;
  std::vector<std::future<rem::CallResult>> meetings;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(s.Connect());
    meetings.push_back(clients.back()->CallAsync("Meet", {{"Parties", int32_t{kConnections}}}));
  }
  for (auto& m : meetings) EXPECT_EQ(rem::Value{true}, m.get().value);
}

// Behind a call that waits, the later calls on its object wait too and then run in the order they
// were sent; calls on another object of the family run meanwhile, in their own order.
TEST(RemoteServer, CallsOnOneObjectKeepTheirOrder) {
  corvane::test::RemoteTestService::ResetObjects();
  TestServer s;
  auto peer = OpenedPeer(s);
  const auto mark = [](int32_t id, int32_t value) {
    return std::pair<std::string, std::vector<rem::NamedValue>>{"ObjectMark", {{"ID", id}, {"Value", value}}};
  };
  ASSERT_TRUE(peer->Send(Requests({{"ObjectHold", {{"ID", int32_t{1}}}}, mark(1, 1), mark(2, 1), mark(1, 2), mark(2, 2),
                                   mark(2, 3), mark(1, 3)})));
  ASSERT_TRUE(corvane::test::RemoteTestService::WaitForHistory(2, 3, 20s));
  EXPECT_EQ(rem::TextList{}, HistoryOf(1));
  corvane::test::RemoteTestService::ReleaseObjects();
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}), IdsOf(ReadFrames(*peer, 7)));
  EXPECT_EQ((rem::TextList{u"held", u"1", u"2", u"3"}), HistoryOf(1));
  EXPECT_EQ((rem::TextList{u"1", u"2", u"3"}), HistoryOf(2));
}

// A peer that pipelines a long run of calls on one object without reading the replies (its receive
// window small), then reads them: each call waits for the one before it and then runs, one after
// the other rather than deeper and deeper on one thread's stack, and every call is answered in the
// order sent. The calls take a while, as the engine's that log do, so that the next ones are read
// before the run catches up with them.
TEST(RemoteServer, ALongRunOfCallsOnOneObjectIsServedToTheEnd) {
  TestServer s;
  auto peer = OpenedPeer(s, 4096);
  constexpr uint32_t kCalls = 30000;
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    std::string bytes;
    for (uint32_t id = 1; id <= kCalls; ++id) {
      bytes += rem::EncodeRequest(id, "TarvoService", "ObjectBusy", {{"ID", int32_t{1}}, {"Micros", int32_t{150}}});
      if (bytes.size() < 64 * 1024 && id < kCalls) continue;
      if (!peer->Send(bytes)) return;
      sent += bytes.size();
      bytes.clear();
    }
  });
  // No reading until the sending stalls or ends, then every reply.
  for (size_t before = ~size_t{0}; sent.load() != before;) {
    before = sent.load();
    std::this_thread::sleep_for(300ms);
  }
  rem::Frame reply;
  uint32_t next = 1;
  for (; next <= kCalls && peer->ReadFrame(&reply, 30000); ++next)
    if (reply.id != next || reply.kind != static_cast<uint8_t>(rem::FrameKind::Reply)) break;
  shutdown(peer->Fd(), SHUT_RDWR);  // a sender still blocked gives up
  sender.join();
  EXPECT_EQ(kCalls + 1, next) << "reply " << reply.id << " of kind " << int{reply.kind};
  EXPECT_TRUE(Served(s));
}

// Calls queued behind one that holds their object keep their request bytes: once they hold the
// connection's bound the server reads no more from it (the peer's sending stalls), and once the
// object is free every call runs and is answered, in the order sent.
TEST(RemoteServer, CallsQueuedOnAnObjectKeepToTheConnectionsBound) {
  corvane::test::RemoteTestService::ResetObjects();
  rem::ServerOptions options;
  options.maxInFlightBytes = 4u << 20;
  TestServer s(options);
  auto peer = OpenedPeer(s);
  constexpr uint32_t kNotes = 60;  // fewer than the 64 calls in flight: the bytes bound holds them
  const std::u16string note(1u << 20, u'n');
  std::string calls = rem::EncodeRequest(1, "TarvoService", "ObjectHold", {{"ID", int32_t{1}}});
  for (uint32_t id = 2; id <= kNotes + 1; ++id)
    calls += rem::EncodeRequest(id, "TarvoService", "ObjectNote", {{"ID", int32_t{1}}, {"Note", note}});
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < calls.size(); at += kPiece) {
      if (!peer->Send(calls.substr(at, kPiece))) return;
      sent += std::min(kPiece, calls.size() - at);
    }
  });
  for (size_t before = ~size_t{0}; sent.load() != before;) {
    before = sent.load();
    std::this_thread::sleep_for(300ms);
  }
  // The bound read, and what the sockets' buffers hold, of 60 MiB.
  EXPECT_LT(sent.load(), size_t{24} << 20);
  EXPECT_EQ(rem::TextList{}, HistoryOf(1));
  corvane::test::RemoteTestService::ReleaseObjects();
  std::vector<uint32_t> sentIds(kNotes + 1);
  for (uint32_t i = 0; i < sentIds.size(); ++i) sentIds[i] = i + 1;
  EXPECT_EQ(sentIds, IdsOf(ReadFrames(*peer, sentIds.size())));
  sender.join();
  EXPECT_EQ(kNotes + 1, HistoryOf(1).size());
}

TEST(RemoteServer, RealClockCallTimeOutLeavesTheConnectionUsable) {
  TestServer s;
  auto c = s.Connect();
  const auto late = c->Call("Sleep", {{"Ms", int32_t{800}}}, 50ms);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ("No reply to Sleep within 50 ms", late.error);
  EXPECT_EQ(rem::Value{int32_t{9}}, Echo(*c, "EchoInt32", int32_t{9}));
  std::this_thread::sleep_for(1000ms);  // the late reply arrives and is dropped
  EXPECT_EQ(rem::Value{int32_t{10}}, Echo(*c, "EchoInt32", int32_t{10}));
}

TEST(RemoteServer, OtherFirstBytesGetExactlyTheRefusalText) {
  TestServer s;
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "TRVX",
      std::string("TRVO\x01\x00\x01\x00", 8),  // reserved field not 0
      std::string(1, '\0'),
  };
  for (const auto& bytes : cases) {
    RawPeer peer(s.Port());
    ASSERT_TRUE(peer.Send(bytes));
    bool closed = false;
    EXPECT_EQ(rem::kRefusalText, peer.ReadUntilClosed(10000, &closed)) << bytes;
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(Served(s));
}

TEST(RemoteServer, SocatGetsTheRefusalText) {
  TestServer s;
  std::string out;
  ASSERT_TRUE(corvane::test::RunCommand(
      "printf 'hello server\\n' | socat -t 10 - TCP:127.0.0.1:" + std::to_string(s.Port()), &out));
  EXPECT_EQ(rem::kRefusalText, out);
}

TEST(RemoteServer, AnotherVersionGetsAnErrorFrameAndAClose) {
  TestServer s;
  RawPeer peer(s.Port());
  ASSERT_TRUE(peer.Send(rem::EncodePreamble(2)));
  rem::Frame f;
  ASSERT_TRUE(peer.ReadFrame(&f));
  EXPECT_EQ(0u, f.id);
  EXPECT_EQ("Protocol version 2 is not supported (the server speaks 1)", ErrorText(f));
  bool closed = false;
  EXPECT_EQ("", peer.ReadUntilClosed(10000, &closed));
  EXPECT_TRUE(closed);
}

TEST(RemoteServer, BadFramesGetAnErrorAndTheNextClientIsServed) {
  TestServer s;
  std::string badTag = rem::EncodeRequest(5, "TarvoService", "EchoInt32", {{"Value", int32_t{1}}});
  badTag[badTag.size() - 5] = '\x0C';  // the value's tag
  std::string badText = rem::EncodeRequest(6, "TarvoService", "EchoText", {{"Value", std::u16string(u"ab")}});
  badText.back() = '\xFF';
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t id;        // of the error frame
    const char* error;  // its text
    bool closes;
  } cases[] = {
      {"huge length", std::string("\xFF\xFF\xFF\xFF", 4), 0, "Frame of 4294967295 bytes exceeds the limit of 4194304 bytes", true},
      {"short length", std::string("\x02\x00\x00\x00\x02\x00", 6), 0, "Frame length 2 is shorter than a frame header", true},
      {"unknown kind", rem::EncodeFrame(static_cast<rem::FrameKind>(77), 4, "x"), 4, "Unknown frame kind 77", false},
      {"unknown tag", badTag, 5, "Malformed message: parameter \"Value\" of operation \"EchoInt32\" has the unknown tag 12", false},
      {"bad UTF-8", badText, 6, "Invalid UTF-8 in parameter \"Value\" of operation \"EchoText\"", false},
  };
  for (const auto& c : cases) {
    auto peer = OpenedPeer(s);
    ASSERT_TRUE(peer->Send(c.bytes));
    rem::Frame f;
    ASSERT_TRUE(peer->ReadFrame(&f)) << c.what;
    EXPECT_EQ(c.id, f.id) << c.what;
    EXPECT_EQ(c.error, ErrorText(f)) << c.what;
    if (c.closes) {
      bool closed = false;
      peer->ReadUntilClosed(10000, &closed);
      EXPECT_TRUE(closed) << c.what;
    } else {  // the connection goes on
      ASSERT_TRUE(peer->Send(rem::EncodeFrame(rem::FrameKind::Describe, 8, "")));
      ASSERT_TRUE(peer->ReadFrame(&f)) << c.what;
      EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Description), f.kind);
    }
    EXPECT_TRUE(Served(s)) << c.what;
  }
  // A frame cut short by the peer closing ends only that connection.
  {
    auto peer = OpenedPeer(s);
    const std::string frame = rem::EncodeRequest(9, "TarvoService", "EchoInt32", {{"Value", int32_t{1}}});
    ASSERT_TRUE(peer->Send(frame.substr(0, frame.size() - 3)));
  }
  EXPECT_TRUE(Served(s));
  EXPECT_TRUE(s.WaitForConnections(0));
}

TEST(RemoteServer, FrameOverTheLimitEndsTheConnectionWithItsReason) {
  rem::ServerOptions options;
  options.maxFrameBytes = 1024;
  TestServer s(options);
  auto c = s.Connect();
  EXPECT_EQ(1024u, c->ServerHello().maxFrameBytes);
  const auto r = c->Call("EchoText", {{"Value", std::u16string(2000, u'x')}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("Connection closed: Frame of 2051 bytes exceeds the limit of 1024 bytes", r.error);
  EXPECT_TRUE(Served(s));
}

// The request id is the client's own: the hello and the connection's own errors carry 0, and the
// server neither reserves 0 nor refuses an id given twice; each reply carries the id of its request.
TEST(RemoteServer, RequestIdsAreTheClientsOwnIncludingZeroAndRepeats) {
  TestServer s;
  auto peer = std::make_unique<RawPeer>(s.Port());
  ASSERT_TRUE(peer->Send(rem::EncodePreamble()));
  rem::Frame f;
  ASSERT_TRUE(peer->ReadFrame(&f));
  EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Hello), f.kind);
  EXPECT_EQ(0u, f.id);
  // Id 0, then one id on two calls sent together: three replies, matched only by their values.
  ASSERT_TRUE(peer->Send(rem::EncodeRequest(0, "TarvoService", "EchoInt32", {{"Value", int32_t{10}}}) +
                         rem::EncodeRequest(7, "TarvoService", "EchoInt32", {{"Value", int32_t{11}}}) +
                         rem::EncodeRequest(7, "TarvoService", "EchoInt32", {{"Value", int32_t{12}}})));
  std::vector<std::pair<uint32_t, int32_t>> replies;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(peer->ReadFrame(&f));
    ASSERT_EQ(static_cast<uint8_t>(rem::FrameKind::Reply), f.kind);
    rem::Value v;
    std::string error;
    ASSERT_TRUE(rem::DecodeReply(f.payload, &v, &error)) << error;
    replies.emplace_back(f.id, std::get<int32_t>(v));
  }
  std::sort(replies.begin(), replies.end());
  const std::vector<std::pair<uint32_t, int32_t>> expected = {{0, 10}, {7, 11}, {7, 12}};
  EXPECT_EQ(expected, replies);
}

// The limit counts the bytes after the length field (kind, request id, payload): a length equal to
// the limit is served, one byte more ends the connection.
TEST(RemoteServer, FrameLimitCountsTheBytesAfterTheLengthField) {
  constexpr uint32_t kLimit = 1024;
  rem::ServerOptions options;
  options.maxFrameBytes = kLimit;
  TestServer s(options);
  const auto request = [](size_t textBytes) {
    return rem::EncodeRequest(3, "TarvoService", "EchoText", {{"Value", std::u16string(textBytes, u'x')}});
  };
  const size_t overhead = request(0).size() - rem::kFrameLengthBytes;
  const std::string atLimit = request(kLimit - overhead);
  ASSERT_EQ(kLimit + rem::kFrameLengthBytes, atLimit.size());
  {
    auto peer = OpenedPeer(s);
    ASSERT_TRUE(peer->Send(atLimit));
    rem::Frame f;
    ASSERT_TRUE(peer->ReadFrame(&f));
    EXPECT_EQ(static_cast<uint8_t>(rem::FrameKind::Reply), f.kind);
  }
  auto peer = OpenedPeer(s);
  ASSERT_TRUE(peer->Send(request(kLimit - overhead + 1)));
  rem::Frame f;
  ASSERT_TRUE(peer->ReadFrame(&f));
  EXPECT_EQ("Frame of 1025 bytes exceeds the limit of 1024 bytes", ErrorText(f));
}

// A text is a byte count and bytes: a NUL inside it is an ordinary character and arrives whole.
TEST(RemoteServer, TextsCarryNulCharactersUnchanged) {
  TestServer s;
  auto c = s.Connect();
  const std::u16string text(u"a\0b\0", 4);
  EXPECT_EQ(rem::Value{text}, Echo(*c, "EchoText", text));
  const rem::TextList list = {std::u16string(u"\0", 1), u"x"};
  EXPECT_EQ(rem::Value{list}, Echo(*c, "EchoList", list));
}

TEST(RemoteServer, RealClockSilentPeerIsClosedAfterTheHandshakeTime) {
  rem::ServerOptions options;
  options.handshakeTimeout = 300ms;
  TestServer s(options);
  RawPeer silent(s.Port());
  RawPeer partial(s.Port());
  ASSERT_TRUE(partial.Send("TRV"));
  bool closed = false;
  EXPECT_EQ("", silent.ReadUntilClosed(15000, &closed));
  EXPECT_TRUE(closed);
  EXPECT_EQ("", partial.ReadUntilClosed(15000, &closed));
  EXPECT_TRUE(closed);
  // The server writes its line after closing the socket.
  EXPECT_TRUE(corvane::test::Eventually([&] { return s.Logged("closed: no handshake in time"); }));
  EXPECT_TRUE(Served(s));
}

// Each connection dropped is accepted and closed, also those still in the listen queue when the
// last one is made; then the next client is served.
TEST(RemoteServer, TenThousandDroppedConnectionsLeaveNothingBehind) {
  constexpr size_t kDropped = 10000;
  TestServer s;
  for (size_t i = 0; i < kDropped; ++i) {
    RawPeer peer(s.Port());
    ASSERT_TRUE(peer.Ok()) << i;
    if (i % 3 == 1) peer.Send("TR");
    if (i % 3 == 2) peer.Send(rem::EncodePreamble() + std::string("\x40\x00", 2));
  }
  EXPECT_TRUE(s.WaitForClosed(kDropped, 60000))
      << s.ClosedConnections() << " closed, " << s.Server().ConnectionCount() << " open";
  EXPECT_EQ(kDropped, s.ClosedConnections());
  EXPECT_TRUE(Served(s));
}

TEST(RemoteServer, PeerThatNeverReadsIsBoundedAndOthersAreServed) {
  rem::ServerOptions options;
  options.maxInFlight = 4;
  TestServer s(options);
  auto peer = OpenedPeer(s);
  fcntl(peer->Fd(), F_SETFL, fcntl(peer->Fd(), F_GETFL) | O_NONBLOCK);
  const std::string call = rem::EncodeRequest(1, "TarvoService", "EchoText", {{"Value", std::u16string(60000, u'z')}});
  // Send calls and never read the replies: the server stops reading, so sending stalls.
  size_t sent = 0;
  constexpr size_t kGiveUp = size_t{512} << 20;
  while (sent < kGiveUp) {
    const size_t at = sent % call.size();
    const ssize_t n = send(peer->Fd(), call.data() + at, call.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    pollfd p{peer->Fd(), POLLOUT, 0};
    if (poll(&p, 1, 2000) == 0) break;  // stalled for good
  }
  EXPECT_LT(sent, size_t{128} << 20);
  EXPECT_TRUE(Served(s));
  peer.reset();
  EXPECT_TRUE(s.WaitForConnections(0));
}

TEST(RemoteServer, ConnectionsBeyondTheLimitAreClosed) {
  rem::ServerOptions options;
  options.maxConnections = 2;
  TestServer s(options);
  auto a = s.Connect();
  auto b = s.Connect();
  rem::RemoteClient third;
  std::string error;
  EXPECT_FALSE(third.Connect("127.0.0.1", s.Port(), &error, 10s));
  EXPECT_EQ("The server refused the connection: 2 connections are open already", error);
  EXPECT_TRUE(s.Logged("Connection refused: 2 connections are open already"));
  a.reset();
  ASSERT_TRUE(s.WaitForConnections(1));
  EXPECT_TRUE(Served(s));
}

TEST(RemoteServer, LogsEachPeerAtOpenAndClose) {
  TestServer s;
  uint16_t port = 0;
  {
    RawPeer peer(s.Port());
    port = peer.LocalPort();
    peer.Send("nope");
    peer.ReadUntilClosed();
  }
  ASSERT_TRUE(s.WaitForClosed(1));
  const std::string peer = " from 127.0.0.1:" + std::to_string(port) + " ";
  EXPECT_TRUE(s.Logged(peer + "opened"));
  EXPECT_TRUE(s.Logged(peer + "closed: not the protocol"));
}

TEST(RemoteServer, ListensOnLoopbackUnlessTheEnvironmentNamesAnAddress) {
  const char* saved = std::getenv("CORVANE_ENGINE_LISTEN");
  const std::string keep = saved ? saved : "";
  unsetenv("CORVANE_ENGINE_LISTEN");
  {
    TestServer s;
    EXPECT_EQ("127.0.0.1", s.Server().Address());
    EXPECT_FALSE(s.Logged("CORVANE_ENGINE_LISTEN"));
  }
  std::vector<std::pair<rem::LogLevel, std::string>> lines;
  rem::ServerOptions options;
  options.port = 0;
  options.log = [&](rem::LogLevel level, const std::string& line) { lines.emplace_back(level, line); };
  setenv("CORVANE_ENGINE_LISTEN", "0.0.0.0", 1);
  {
    rem::RemoteServer server(corvane::test::MakeRemoteTestService(), options);
    ASSERT_FALSE(server.Start());
    EXPECT_EQ("0.0.0.0", server.Address());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(rem::LogLevel::Warning, lines.back().first);
    EXPECT_NE(std::string::npos, lines.back().second.find("CORVANE_ENGINE_LISTEN"));
  }
  setenv("CORVANE_ENGINE_LISTEN", "not-an-address", 1);
  {
    rem::RemoteServer server(corvane::test::MakeRemoteTestService(), options);
    EXPECT_TRUE(server.Start());
  }
  if (saved) setenv("CORVANE_ENGINE_LISTEN", keep.c_str(), 1);
  else unsetenv("CORVANE_ENGINE_LISTEN");
}

TEST(RemoteServer, APortInUseFailsTheStart) {
  TestServer first;
  rem::ServerOptions options;
  options.port = first.Port();
  options.log = [](rem::LogLevel, const std::string&) {};
  rem::RemoteServer second(corvane::test::MakeRemoteTestService(), options);
  const std::error_code ec = second.Start();
  EXPECT_TRUE(ec == std::errc::address_in_use) << ec.message();
  EXPECT_TRUE(Served(first));
}

// A connection without running calls has its calls refused at once; on the one whose calls run, the
// refusal comes after their replies, in the order of its requests.
TEST(RemoteServer, RealClockShutdownRepliesToRunningCallsAndRefusesNewOnes) {
  TestServer s;
  auto c = s.Connect();
  auto other = s.Connect();
  std::vector<std::future<rem::CallResult>> sleeping;
  for (int i = 0; i < 8; ++i) sleeping.push_back(c->CallAsync("Sleep", {{"Ms", int32_t{2000 + i}}}));
  for (int i = 0; i < 2000 && s.Server().RunningCalls() < 8; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(8u, s.Server().RunningCalls());
  std::thread stopper([&] { s.Server().Stop(); });
  std::string refused;
  for (int i = 0; i < 400 && refused.empty(); ++i) {
    const auto r = other->Call("EchoInt32", {{"Value", int32_t{1}}});
    if (!r.ok) refused = r.error;
    else std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ("The server is shutting down", refused);
  auto behind = c->CallAsync("EchoInt32", {{"Value", int32_t{1}}});
  for (int i = 0; i < 8; ++i) {
    const auto r = sleeping[i].get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rem::Value{int32_t{2000 + i}}, r.value);
  }
  EXPECT_EQ("The server is shutting down", behind.get().error);
  stopper.join();
  EXPECT_EQ(0u, s.Server().RunningCalls());
  EXPECT_FALSE(c->Call("EchoInt32", {{"Value", int32_t{1}}}, 10s).ok);
}

// A call that still waits behind one on its object when the drain time is over is not started once
// that one ends: the program is taking down what it would touch.
TEST(RemoteServer, RealClockShutdownDoesNotStartACallWaitingPastTheDrain) {
  corvane::test::RemoteTestService::ResetObjects();
  rem::ServerOptions options;
  options.drainTimeout = 200ms;
  TestServer s(options);
  auto peer = OpenedPeer(s);
  ASSERT_TRUE(peer->Send(Requests({{"ObjectHold", {{"ID", int32_t{1}}}}, {"ObjectMark", {{"ID", int32_t{1}}, {"Value", int32_t{1}}}}})));
  for (int i = 0; i < 2000 && s.Server().RunningCalls() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(2u, s.Server().RunningCalls());
  s.Server().Stop();
  corvane::test::RemoteTestService::ReleaseObjects();
  for (int i = 0; i < 20000 && s.Server().RunningCalls() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(0u, s.Server().RunningCalls());
  EXPECT_EQ(rem::TextList{u"held"}, HistoryOf(1));
}

TEST(RemoteServer, RealClockShutdownIsBoundedAndKeepsWhatACallUses) {
  rem::ServerOptions options;
  options.drainTimeout = 200ms;
  auto s = std::make_unique<TestServer>(options);
  auto c = s->Connect();
  const int aliveBefore = corvane::test::RemoteTestService::alive.load();
  auto sleeping = c->CallAsync("Sleep", {{"Ms", int32_t{1500}}});
  for (int i = 0; i < 2000 && s->Server().RunningCalls() < 1; ++i) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  s.reset();  // stops and frees the server while the call sleeps
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  const auto r = sleeping.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(0u, r.error.find("Connection closed")) << r.error;
  // The call runs to its end on what it holds.
  for (int i = 0; i < 1000 && corvane::test::RemoteTestService::alive.load() > aliveBefore; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(aliveBefore, corvane::test::RemoteTestService::alive.load());
}

TEST(RemoteServer, RealClockLoadKeepsEchoLatencyLowBesideALongCall) {
  TestServer s;
  auto longClient = s.Connect();
  auto longCall = longClient->CallAsync("Sleep", {{"Ms", int32_t{3000}}});
  for (int i = 0; i < 2000 && s.Server().RunningCalls() < 1; ++i) std::this_thread::sleep_for(1ms);
  constexpr int kConnections = 64, kCalls = 1000;
  std::vector<std::vector<double>> latency(kConnections);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kConnections; ++t) {
    threads.emplace_back([&, t] {
      auto c = s.Connect();
      latency[t].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) {
        const std::u16string text = u"echo-" + std::u16string(1, static_cast<char16_t>(u'A' + t % 26)) +
                                    corvane::win::ToUtf16(std::to_string(i));
        const auto begin = std::chrono::steady_clock::now();
        const auto r = c->Call("EchoText", {{"Value", text}});
        latency[t].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (r.ok && r.value == rem::Value{text}) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kConnections * kCalls, good.load());
  std::vector<double> all;
  for (const auto& l : latency) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const double p99 = all[all.size() * 99 / 100];
  EXPECT_LT(p99, 50.0);
  std::printf("echo latency beside a 3 s call: p50 %.3f ms, p99 %.3f ms\n", all[all.size() / 2], p99);
  EXPECT_TRUE(longCall.get().ok);
}
