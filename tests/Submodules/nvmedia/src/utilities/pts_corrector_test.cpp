// The timestamp correctors: start and join of the streams of a group, discontinuities (backward
// steps, repeats, forward jumps over the limit once enough steps were sampled), the master shared
// by a group and the state text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NvTraceCapture.h"
#include "nvkit/runtime/Time.h"
#include "src/utilities/pts_corrector.h"

namespace nvkit::testing {
namespace {

constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;
constexpr int64_t kStep = 40 * kMs;

// The text after the object pointer of the last corrector line ("KEEP SYNC(1) pts:...").
std::string LastSyncLine() {
  const auto lines = TraceCapture::Lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string text(it->text.begin(), it->text.end());
    const auto tag = text.find(") ");
    if (text.find("SYNC(") != std::string::npos && tag != std::string::npos) return text.substr(tag + 2);
  }
  return {};
}

// One unit put to a corrector and what it must give; a tag of "" is not checked.
struct Put {
  uint64_t stream;
  int64_t pts;
  int64_t corrected;
  std::string tag;
};

struct Case {
  const char* name;
  int64_t start;
  int64_t max_jump;
  std::vector<Put> puts;
};

// `count` units of one stream `step` apart from `from`, each expected at `out` on.
std::vector<Put> Steps(uint64_t stream, int64_t from, int64_t out, int count, int64_t step = kStep) {
  std::vector<Put> puts;
  for (int i = 0; i < count; ++i) puts.push_back({stream, from + i * step, out + i * step, ""});
  return puts;
}

Case With(Case base, const std::vector<Put>& more) {
  base.puts.insert(base.puts.end(), more.begin(), more.end());
  return base;
}

TEST(PtsCorrectorSync, CorrectionTable) {
  TraceCapture capture;
  const int64_t t100 = 100 * kSec;
  const int64_t t5 = 5 * kSec;
  // Eleven units: ten sampled steps of 40 ms.
  const auto regular = Steps(1, t100, t5, 11);
  const int64_t lastIn = t100 + 10 * kStep;
  const int64_t lastOut = t5 + 10 * kStep;
  const Case cases[] = {
      {"start and keep",
       t5,
       5 * kSec,
       {{1, t100, t5, "START FIRST SYNC(1) pts:1000000000->50000000 Offset/master:-950000000"},
        {1, t100 + kStep, t5 + kStep, "KEEP SYNC(1) pts:1000400000->50400000 master:-950000000"}}},
      {"no start keeps the timestamp", kNoTime, 5 * kSec, {{1, t100, t100, "START FIRST SYNC(1) pts:1000000000->1000000000 Offset/master:0"}}},
      {"second stream joins the master",
       t5,
       5 * kSec,
       {{1, t100, t5, ""},
        {2, t100 + 20 * kMs, t5 + 20 * kMs, "START NEXT SYNC(2) pts:1000200000->50200000 Offset:-950000000 master:-950000000"}}},
      {"backward step lands one average step on",
       t5,
       5 * kSec,
       {{1, t100, t5, ""},
        {1, t100 + kStep, t5 + kStep, ""},
        {1, t100 + 2 * kStep, t5 + 2 * kStep, ""},
        {1, t100 + 3 * kStep, t5 + 3 * kStep, ""},
        {1, t100 + 2 * kStep, t5 + 4 * kStep, "UPDATE SYNC(1) pts:1000800000->51600000 master:-950000000->-949200000"},
        {1, t100 + 3 * kStep, t5 + 5 * kStep, "KEEP SYNC(1) pts:1001200000->52000000 master:-949200000"}}},
      {"repeated timestamp is a discontinuity",
       t5,
       5 * kSec,
       {{1, t100, t5, ""}, {1, t100 + kStep, t5 + kStep, ""}, {1, t100 + kStep, t5 + 2 * kStep, ""}}},
      With(Case{"forward jump after ten sampled steps", t5, 5 * kSec, regular}, {{1, lastIn + 6 * kSec, lastOut + kStep, ""}}),
      With(Case{"forward jump within the first ten steps passes", t5, 5 * kSec, Steps(1, t100, t5, 10)},
           {{1, t100 + 9 * kStep + 6 * kSec, t5 + 9 * kStep + 6 * kSec, "KEEP SYNC(1) pts:1063600000->113600000 master:-950000000"}}),
      With(Case{"no limit passes forward jumps", t5, 0, regular}, {{1, lastIn + 6 * kSec, lastOut + 6 * kSec, ""}}),
      With(Case{"no limit still corrects backward steps", t5, 0, regular}, {{1, lastIn - kSec, lastOut + kStep, ""}}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtsCorrectorSync sync(c.start, 10, 0, c.max_jump);
    for (const auto& put : c.puts) {
      TraceCapture::Clear();
      const auto [corrected, offset] = sync.Correct(put.stream, put.pts, 0);
      // The average step is a smoothed double: one tick of rounding is allowed.
      EXPECT_NEAR(corrected, put.corrected, 1) << put.pts;
      EXPECT_EQ(offset, corrected - put.pts);
      if (!put.tag.empty()) {
        EXPECT_EQ(LastSyncLine(), put.tag);
      }
    }
  }
}

TEST(PtsCorrectorSync, NewGroupStartsAtOffsetZeroAsItsMaster) {
  PtsCorrectorSync sync(5 * kSec, 10, 0, 5 * kSec);
  sync.Correct(1, 100 * kSec, 1);
  EXPECT_EQ(sync.Correct(7, 30 * kSec, 2), std::make_pair(30 * kSec, int64_t{0}));
  // The new group's second stream follows its own master, not the first group's.
  EXPECT_EQ(sync.Correct(8, 31 * kSec, 2), std::make_pair(31 * kSec, int64_t{0}));
  EXPECT_EQ(PtsCorrectorSync::StateText(sync, kSec),
            "master(1:-95.000)(2:0.000) streams[(-95.000) 5.000][(0.000) 30.000:25.000][(0.000) 31.000:1.000]");
}

TEST(PtsCorrectorSync, StreamKeepsItsOffsetWhereTheNewMasterWouldBeAJump) {
  // Video (1) and audio (2) of one group, 40 ms apart, limit 100 ms.
  PtsCorrectorSync sync(0, 10, 0, 100 * kMs);
  int64_t pts = 0;
  for (int i = 0; i < 12; ++i, pts += kStep) {
    EXPECT_EQ(sync.Correct(1, pts, 9).first, pts);
    EXPECT_EQ(sync.Correct(2, pts, 9).first, pts);
  }
  // Stream 1 steps back 200 ms: it moves on one step and publishes a new master (+240 ms).
  const auto moved = sync.Correct(1, pts - 200 * kMs, 9);
  EXPECT_NEAR(moved.first, pts, 1);
  EXPECT_NEAR(moved.second, 200 * kMs, 1);
  // For stream 2 the new master would be a 200 ms forward step: it keeps its own offset 0.
  EXPECT_EQ(sync.Correct(2, pts, 9), std::make_pair(pts, int64_t{0}));
  EXPECT_NEAR(sync.Correct(1, pts + kStep - 200 * kMs, 9).first, pts + kStep, 1);
  EXPECT_EQ(sync.Correct(2, pts + kStep, 9), std::make_pair(pts + kStep, int64_t{0}));
}

TEST(PtsCorrectorSync, StateTextPrintsMissingTimesAsTheSmallestDouble) {
  PtsCorrectorSync sync(kNoTime, 10, 0, 0);
  EXPECT_EQ(PtsCorrectorSync::StateText(sync, kSec), "master streams");
  sync.Correct(3, 2 * kSec, 0);
  sync.Correct(3, 2 * kSec + kStep, 0);
  EXPECT_EQ(PtsCorrectorSync::StateText(sync, kSec), "master(0:0.000) streams[(0.000) 2.040]");
}

}  // namespace
}  // namespace nvkit::testing
