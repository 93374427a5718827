// The engine's log: file names, line forms, the queue's order and bound, one write per file per
// flush.
#include <cstring>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

#include "EngineLogger.h"
#include "EngineTestSupport.h"
#include "remoting/Client.h"
#include "support/Support.h"
#include "win/utf.h"

using namespace corvane::engine;
using corvane::test::InProcessEngine;
using corvane::test::Narrow;

namespace {

// A logger whose files and console are recorded.
struct RecordedLogger {
  // Each append is kept as its own element, so a test can count the writes as well as read the
  // bytes.
  std::map<std::string, std::vector<std::string>> writes;  // file -> each write's bytes
  std::vector<std::string> failing;                        // files whose writes fail
  std::string console;
  // Declared after the members its callbacks use, so those are built before the logger and
  // destroyed after it. The callbacks hold this object's address, so a copied or moved recorder
  // would still write into the old one.
  TEngineLogger logger{Options()};

  TEngineLogger::Options Options() {
    TEngineLogger::Options o;
    o.append = [this](const std::u16string& path, const std::string& bytes) {
      const std::string p = Narrow(path);
      // The check comes before the recording, so a failed write leaves no entry for its file; the
      // list is read at each append and can change between flushes.
      for (const auto& f : failing)
        if (p == f) return false;
      writes[p].push_back(bytes);
      return true;
    };
    o.console = [this](const std::string& text) { console += text; };
    return o;
  }
  // Looking up an unknown file inserts an empty entry for it, so checks on the number or presence
  // of files must run before this is called.
  std::string Bytes(const std::string& file) {
    std::string all;
    for (const auto& w : writes[file]) all += w;
    return all;
  }
};

const std::string kStem = "/nowhere/logs/2026-01-02__03-04-05__p5000";

}  // namespace

// Both object lines are flushed together, after the channel has gone from 2 to 3, yet they land in
// different files: the channel that counts is the one set when the line is logged, not the one at
// the flush.
TEST(EngineLog, ObjectFilesCarryChannelAndTag) {
  RecordedLogger r;
  r.logger.Start(corvane::win::ToUtf16(kStem), u"/nowhere/events/");
  r.logger.LogMessage(u"main line");
  r.logger.ChannelIDSet(2);
  r.logger.LogMessage(u"PlaylistCreate a", u"playlist-0");
  r.logger.ChannelIDSet(3);
  r.logger.LogMessage(u"later", u"playlist-0");
  r.logger.ProcessLogger(false);
  ASSERT_EQ(3u, r.writes.size());
  EXPECT_EQ(1u, r.writes.count(kStem + ".log"));
  EXPECT_THAT(r.Bytes(kStem + "__ch2__playlist-0_.log"), testing::EndsWith(": PlaylistCreate a\r\n"));
  EXPECT_THAT(r.Bytes(kStem + "__ch3__playlist-0_.log"), testing::EndsWith(": later\r\n"));
}

// Main and object lines alternate, so one flush has to gather each file's lines from all over the
// queue while the console keeps the mixed order.
TEST(EngineLog, LinesKeepQueueOrderWithOneWritePerFile) {
  RecordedLogger r;
  r.logger.Start(corvane::win::ToUtf16(kStem), u"/nowhere/events/");
  for (int i = 0; i < 5; ++i) {
    r.logger.LogMessage(u"main " + corvane::win::ToUtf16(std::to_string(i)));
    r.logger.LogMessage(u"obj " + corvane::win::ToUtf16(std::to_string(i)), u"file-1");
  }
  r.logger.LogMessage(u"demo-clip opened");  // kept: no line is filtered
  r.logger.ProcessLogger(false);
  ASSERT_EQ(1u, r.writes[kStem + ".log"].size());
  ASSERT_EQ(1u, r.writes[kStem + "__ch0__file-1_.log"].size());
  const std::regex line("\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: ([^\r]*)\r\n");
  std::vector<std::string> texts;
  const std::string main = r.Bytes(kStem + ".log");
  // Text that does not fit the line form is skipped by the iterator, so a malformed line shows up
  // as a missing entry in the comparison.
  for (std::sregex_iterator it(main.begin(), main.end(), line), end; it != end; ++it) texts.push_back((*it)[1]);
  EXPECT_EQ((std::vector<std::string>{"main 0", "main 1", "main 2", "main 3", "main 4", "demo-clip opened"}), texts);
  // The console shows every line in queue order, without the files' line ends.
  EXPECT_THAT(r.console, testing::HasSubstr(": main 0\n"));
  // These two lines go to different files, so only the console can show their order relative to
  // each other.
  EXPECT_LT(r.console.find("obj 0"), r.console.find("main 1"));
  EXPECT_EQ(std::string::npos, r.console.find('\r'));
  // The final flush writes files only.
  r.console.clear();
  r.logger.LogMessage(u"last");
  r.logger.ProcessLogger(true);
  EXPECT_EQ("", r.console);
  EXPECT_THAT(r.Bytes(kStem + ".log"), testing::EndsWith(": last\r\n"));
}

TEST(EngineLog, AFileThatFailsLosesOnlyItsLines) {
  RecordedLogger r;
  r.failing = {kStem + ".log"};
  r.logger.Start(corvane::win::ToUtf16(kStem), u"/nowhere/events/");
  r.logger.LogMessage(u"lost");
  r.logger.LogMessage(u"kept", u"mixer-0");
  r.logger.ProcessLogger(false);
  EXPECT_EQ(0u, r.writes.count(kStem + ".log"));
  EXPECT_THAT(r.Bytes(kStem + "__ch0__mixer-0_.log"), testing::EndsWith(": kept\r\n"));
  // The same path now succeeds without a new Start: one failed write does not shut a file out of
  // later flushes.
  r.failing.clear();
  r.logger.LogMessage(u"next");
  r.logger.ProcessLogger(false);
  EXPECT_THAT(r.Bytes(kStem + ".log"), testing::EndsWith(": next\r\n"));
}

// The flush itself must also be harmless on a logger that was never started, giving neither a file
// nor console text.
TEST(EngineLog, NothingIsQueuedBeforeStart) {
  RecordedLogger r;
  r.logger.LogMessage(u"early");
  r.logger.ProcessLogger(false);
  EXPECT_TRUE(r.writes.empty());
  EXPECT_EQ("", r.console);
}

TEST(EngineLog, EventLinesAreOneLinePerEvent) {
  setenv("TZ", "UTC", 1);
  tzset();
  RecordedLogger r;
  r.logger.Start(corvane::win::ToUtf16(kStem), u"/nowhere/events/");
  // The message mixes real line breaks with the typed characters backslash-r and backslash-n, in
  // both cases. Each typed pair ends up as one space, and so does each single real break.
  r.logger.LogEvent(u"SCTE", u"Channel 2", u"cue\\r\\nout\nnext\rline\\R\\Nend");
  r.logger.ProcessLogger(false);
  // An event goes to its own file and adds nothing to the main log; the lookup of the file's name
  // below relies on there being just one entry.
  ASSERT_EQ(1u, r.writes.size());
  const std::string file = r.writes.begin()->first;
  EXPECT_TRUE(std::regex_match(file, std::regex("/nowhere/events/SCTE/\\d{4}-\\d\\d-\\d\\d\\.txt"))) << file;
  // The classic locale's short date and long time, then the source and the message.
  EXPECT_TRUE(std::regex_match(r.Bytes(file), std::regex("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d - Channel 2 - "
                                                         "cue out next line end\r\n")))
      << r.Bytes(file);
  // A real CR LF pair gives two spaces, one for each character, unlike the typed pair above.
  EXPECT_EQ("a  b", Narrow(TEngineLogger::EventMessageOneLine(u"a\r\nb")));
}

TEST(EngineLog, LogTimeStampIsDayMonthYear) {
  setenv("TZ", "UTC", 1);
  tzset();
  // This is 877 ms before the start of 2026 in UTC, so day, month and year all differ and a
  // swapped field would show; the time zone set above keeps the date from shifting.
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225599123));
  EXPECT_EQ("31.12.25 23:59:59.123", Narrow(TEngineLogger::LogTimeStamp(when)));
}

TEST(EngineLogRealClock, AFullQueueDropsAfterItsWait) {
  // The queue holds two items, and a push on a full queue waits up to a second before it gives up.
  TLogQueue<int> queue(2, std::chrono::milliseconds(1000), std::chrono::milliseconds(10));
  EXPECT_TRUE(queue.Push(1));
  EXPECT_TRUE(queue.Push(2));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.Push(3));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound allows 10 ms of slack under the one-second wait; the upper one is loose, so a
  // busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(990));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // A push that waits gets in when the consumer makes room.
  std::thread consumer([&] {
    // The delay lets the push of 4 meet a full queue first, and stays well below that push's
    // one-second limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int item = 0;
    queue.Pop(&item);
  });
  EXPECT_TRUE(queue.Push(4));
  consumer.join();
  int item = 0;
  ASSERT_TRUE(queue.Pop(&item));
  // The consumer took 1, the oldest item, so 2 is next; 4 follows it directly because the refused
  // 3 never entered the queue.
  EXPECT_EQ(2, item);
  ASSERT_TRUE(queue.Pop(&item));
  EXPECT_EQ(4, item);
  EXPECT_FALSE(queue.Pop(&item));
  queue.Shutdown();
  // The queue is empty here, so this refusal comes from the shutdown and not from a lack of room.
  EXPECT_FALSE(queue.Push(5));
}

// The remote layer's lines at the engine's close (its connections end after the engine is freed)
// reach the console and the main file in the form of every other line.
TEST(EngineLog, ConnectionsEndedAtTheCloseAreLoggedLikeEveryLine) {
  InProcessEngine e;
  corvane::remoting::RemoteClient idle;
  std::string error;
  ASSERT_TRUE(idle.Connect("127.0.0.1", e.Port(), &error)) << error;
  // The idle client is still connected, so it is the server that has to end the connection.
  e.Close();
  const std::regex stamped(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d: )");
  const std::regex closed(R"(Connection \d+ from 127\.0\.0\.1:\d+ closed: server shutdown)");
  for (const auto& [name, text, end] : {std::tuple{"console", e.Console(), "\n"}, {"main log", e.MainLog(), "\r\n"}}) {
    std::vector<std::string> lines;
    // Splits at the given line end and steps over its full length, two characters for the main
    // log; a tail without a line end is not counted as a line.
    for (size_t at = 0, next; (next = text.find(end, at)) != std::string::npos; at = next + std::strlen(end))
      lines.push_back(text.substr(at, next - at));
    size_t shutdowns = 0;
    for (const std::string& line : lines) {
      // The match has to begin at the line's first character, so a stamp further along in the text
      // does not count.
      EXPECT_TRUE(std::regex_search(line, stamped, std::regex_constants::match_continuous)) << name << ": " << line;
      if (std::regex_search(line, closed)) ++shutdowns;
    }
    // One is the idle client's connection, the other the one the in-process engine's own client
    // holds.
    EXPECT_EQ(2u, shutdowns) << name << ":\n" << text;
    EXPECT_FALSE(lines.empty());
  }
}
