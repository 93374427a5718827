/*
 * Checks the FFmpeg base layer: its error category, its log callback, its device registration and
 * its owning holders. Error and ownership checks run directly in the test process, by comparing
 * codes and by reading FFmpeg's buffer reference counts. Checks of process-wide state sit in child
 * mains, each started by a small TEST that expects exit code 0 and no output. Inside a child the
 * order of statements matters, because the first call into the base changes FFmpeg's log level and
 * registered formats for the rest of that process.
 */
#include "src/av_wrappers/av_base.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/node/Node.h"
#include "src/av_wrappers/av_compat.h"
#include "support/ChildProcess.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/audio_fifo.h>
}

namespace nvkit::av_lib {
namespace {

TEST(AvErrorCategory, MessagesOfKnownAndUnknownCodes) {
  // The expected text for AVERROR_EOF is asked of FFmpeg itself, so the test doesn't depend on the
  // wording of the linked library.
  char eof[512] = {};
  av_strerror(AVERROR_EOF, eof, sizeof(eof));
  struct Case {
    int code;
    std::string message;
  } cases[] = {
      {AVERROR_EOF, eof},
      {kAVErrorEndOfStream, "END_OF_STREAM"},
      {-1234, "UNKNOWN_AVERROR:-1234"},
  };
  for (const Case& c : cases) {
    const std::error_code error = AVErrorCode(c.code);
    EXPECT_STREQ(error.category().name(), "av_error");
    EXPECT_EQ(error.value(), c.code);
    EXPECT_EQ(error.message(), c.message) << c.code;
  }
  // Pins the number, so that a changed constant fails here even though the table above would still
  // agree with itself.
  EXPECT_EQ(kAVErrorEndOfStream, -542330693);
}

TEST(AvErrorCategory, IsAVErrorGoesByCategoryNotValue) {
  EXPECT_TRUE(IsAVError(AVErrorCode(-11)));
  // Equal values, other categories.
  EXPECT_TRUE(IsAVError(AVErrorCode(-986)));
  EXPECT_FALSE(IsAVError(make_error_code(NvError::InvalidCast)));
  EXPECT_FALSE(IsAVError(std::error_code(-986, std::generic_category())));
  // AVERROR negates the errno value, and EAGAIN is 11 on Linux, hence the -11 below.
  const auto result = AvErrorResult<int>(AVERROR(EAGAIN));
  EXPECT_FALSE(result.HasValue());
  EXPECT_EQ(result.Error(), AVErrorCode(-11));
}

// Every log check runs in a child process: the callback is installed once per process, at the
// base's first use, and the level only rises.
#define AV_CHILD_EXPECT(condition)                                \
  do {                                                            \
    if (!(condition)) {                                           \
      corvane::test::ChildSend("FAILED " #condition);             \
      return 1;                                                   \
    }                                                             \
  } while (0)

// Returns the child's exit code, or -1 if it couldn't start, so a caller needs only to compare
// with 0. A failed AV_CHILD_EXPECT shows up twice: as the line it sends, reported here as a
// failure, and as exit code 1.
int RunLogChild(const char* name) {
  corvane::test::ChildProcess child;
  if (!child.Start(name)) return -1;
  std::string line;
  while (child.ReadLine(&line)) ADD_FAILURE() << name << ": " << line;
  return child.Wait();
}

CORVANE_CHILD_MAIN(avLogFirstUse) {
  // Before any use FFmpeg keeps its own level; the first use installs the callback at AV_LOG_ERROR.
  av_log_set_level(AV_LOG_INFO);
  // This read is itself the first use: it must come after the level is set to AV_LOG_INFO and
  // before the level is read back, or the change to AV_LOG_ERROR wouldn't be seen.
  AV_CHILD_EXPECT(avlog_last_line(30000).empty());
  AV_CHILD_EXPECT(av_log_get_level() == AV_LOG_ERROR);
  AV_CHILD_EXPECT(avlog_history_threads() == 0);  // reading creates no queue

  // A failed FFmpeg call's own message is there right after it, on its thread only.
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const int result = avfilter_graph_parse2(graph.get(), "nosuchfilter", &inputs, &outputs);
  // Takes over whatever the parse left in the two lists before the first check that can return, so
  // an early return doesn't leak them.
  AVFilterInOutPtr inputsHeld(inputs), outputsHeld(outputs);
  AV_CHILD_EXPECT(result < 0);
  const std::string last = avlog_last_line(30000);
  AV_CHILD_EXPECT(last.find("nosuchfilter") != std::string::npos);
  // A kept line starts with a time such as "00:00:00.000": a colon at index 2, twelve characters
  // in all, then a space at index 12. The message starts at index 13, so a longer size means it
  // isn't empty.
  AV_CHILD_EXPECT(last.size() > 13 && last[2] == ':' && last[12] == ' ');
  // The starting value proves that the thread really ran and assigned an empty string. The join
  // comes before the read, so there is no race on it.
  std::string other = "unset";
  std::thread([&] { other = avlog_last_line(INT64_MAX); }).join();
  AV_CHILD_EXPECT(other.empty());

  // 4 ms later the line is too old for 3 ms.
  avlog_history_shift(40000);
  AV_CHILD_EXPECT(avlog_last_line(30000).empty());
  // With no effective age limit the same line is still returned: age hides a line from the query
  // but doesn't remove it.
  AV_CHILD_EXPECT(avlog_last_line(INT64_MAX) == last);
  avlog_history_shift(0);
  return 0;
}

CORVANE_CHILD_MAIN(avLogLevelAndDepth) {
  // The level only rises, and FFmpeg is called only to raise it: a level set behind the base's
  // back stays until a higher one is asked for.
  avlog_set_level(0);
  AV_CHILD_EXPECT(av_log_get_level() == AV_LOG_ERROR);
  // AV_LOG_FATAL is 8 and AV_LOG_ERROR is 16, so this lowers FFmpeg's level without the base
  // knowing. The request for 16 that follows is no rise over what the base last set, so 8 stays;
  // AV_LOG_WARNING, 24, is a rise and gets through.
  av_log_set_level(AV_LOG_FATAL);
  avlog_set_level(0);
  avlog_set_level(AV_LOG_ERROR);
  AV_CHILD_EXPECT(av_log_get_level() == AV_LOG_FATAL);
  avlog_set_level(AV_LOG_WARNING);
  AV_CHILD_EXPECT(av_log_get_level() == AV_LOG_WARNING);

  // Above FFmpeg's level: neither traced nor recorded.
  av_log_set_level(0);
  {
    nvkit::testing::TraceCapture capture;
    // av_log hands a message to the callback whatever the level is, so it is the callback that has
    // to drop this one: 16 is above the 0 just set.
    av_log(nullptr, AV_LOG_ERROR, "not kept\n");
    AV_CHILD_EXPECT(avlog_thread_lines().empty());
    AV_CHILD_EXPECT(capture.Lines().empty());
  }
  av_log_set_level(AV_LOG_WARNING);

  {
    nvkit::testing::TraceCapture capture;
    for (int i = 1; i <= 33; ++i) av_log(nullptr, AV_LOG_ERROR, "line %d\n", i);
    const std::vector<nvkit::testing::TraceLine> traces = capture.Lines();
    AV_CHILD_EXPECT(traces.size() == 33);
    AV_CHILD_EXPECT(traces.front().level == 6);
    AV_CHILD_EXPECT(traces.front().function == "nvkit::av_lib::avlog_cb");
  }
  const std::vector<std::string> lines = avlog_thread_lines();
  AV_CHILD_EXPECT(lines.size() == kLogHistoryDepth);
  AV_CHILD_EXPECT(lines.front().find("line 2\n") != std::string::npos);
  AV_CHILD_EXPECT(lines.back().find("line 33\n") != std::string::npos);
  // Compares lengths because the time differs from run to run: 13 characters of time and space
  // plus 8 of message, so 21 with nothing added between them.
  AV_CHILD_EXPECT(lines.back().size() == std::string("00:00:00.000 line 33\n").size());
  AV_CHILD_EXPECT(avlog_last_line(INT64_MAX) == lines.back());
  // A negative age limit matches nothing, not even a line logged a moment ago.
  AV_CHILD_EXPECT(avlog_last_line(-1).empty());

  // A thread's history goes with the thread.
  const size_t threads = avlog_history_threads();
  size_t during = 0;
  std::thread([&] {
    av_log(nullptr, AV_LOG_ERROR, "from a pool thread\n");
    // Must be read inside the thread, after its av_log call: the history exists from the first
    // line logged until the thread ends.
    during = avlog_history_threads();
  }).join();
  AV_CHILD_EXPECT(during == threads + 1);
  AV_CHILD_EXPECT(avlog_history_threads() == threads);
  return 0;
}

CORVANE_CHILD_MAIN(avDevicesFirstUse) {
  // FFmpeg's device formats are there from the base's first use on.
  AV_CHILD_EXPECT(!av_find_input_format("lavfi"));
  AvBaseEnsure();
  AV_CHILD_EXPECT(av_find_input_format("lavfi"));
  AV_CHILD_EXPECT(av_find_input_format("alsa"));
  return 0;
}

TEST(AvBase, FirstUseRegistersTheDeviceFormats) { EXPECT_EQ(RunLogChild("avDevicesFirstUse"), 0); }

TEST(AvLog, FirstUseInstallsAtErrorLevelAndQuotesTheFailedCall) { EXPECT_EQ(RunLogChild("avLogFirstUse"), 0); }

TEST(AvLog, LevelOnlyRisesAndTheThreadKeepsItsLatestLines) { EXPECT_EQ(RunLogChild("avLogLevelAndDepth"), 0); }

TEST(AvBase, DeleterOfNullCallsNothingAndHoldersFreeOnce) {
  // A unique_ptr doesn't call its deleter for null, so the deleter has to be called by hand to
  // reach its null case.
  BaseAV<AVFrame, FreeFrame>::Deleter()(nullptr);
  AVBufferRefPtr buffer(av_buffer_alloc(16));
  ASSERT_TRUE(buffer);
  AVBufferRefPtr copy = BufferRefCopy(buffer.get());
  EXPECT_EQ(copy->data, buffer->data);
  EXPECT_EQ(av_buffer_get_ref_count(buffer.get()), 2);
  copy.reset();
  EXPECT_EQ(av_buffer_get_ref_count(buffer.get()), 1);
  EXPECT_FALSE(BufferRefCopy(nullptr));

  // Shared forms: the object goes with its last owner.
  const AVBufferRefPtr watched(av_buffer_alloc(8));
  // ShareOwner shares the holder, hence the double dereference below, while Share gives a
  // shared_ptr to the frame itself.
  AVFrameSharedPtr frame = BaseAV<AVFrame, FreeFrame>::ShareOwner(av_frame_alloc());
  (*frame)->buf[0] = av_buffer_ref(watched.get());
  std::shared_ptr<AVFrame> plain = BaseAV<AVFrame, FreeFrame>::Share(av_frame_alloc());
  av_frame_ref(plain.get(), frame->get());
  AVBufferRefList list = std::make_shared<std::vector<AVBufferRefPtr>>();
  list->push_back(BufferRefCopy(watched.get()));
  // Four references: watched, the buffer in frame, the one av_frame_ref added for plain, and the
  // list's copy.
  EXPECT_EQ(av_buffer_get_ref_count(watched.get()), 4);
  AVFrameSharedPtr second = frame;
  frame.reset();
  // Dropping frame frees nothing while second shares the same holder, so the count is still 4. The
  // three resets below then take it to 1.
  EXPECT_EQ(av_buffer_get_ref_count(watched.get()), 4);
  second.reset();
  plain.reset();
  list.reset();
  EXPECT_EQ(av_buffer_get_ref_count(watched.get()), 1);
  EXPECT_FALSE((BaseAV<AVFrame, FreeFrame>::ShareOwner(nullptr)));
  EXPECT_FALSE((BaseAV<AVFrame, FreeFrame>::Share(nullptr)));

  // Owners freed by a plain-pointer function (a null one is never passed on).
  AVAudioFifoPtr fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, 2, 64));
  EXPECT_TRUE(fifo);
  AVMemoryPtr memory(av_malloc(32));
  EXPECT_TRUE(memory);
  AVAudioFifoPtr::deleter_type()(nullptr);
  AVMemoryPtr::deleter_type()(nullptr);
}

TEST(AvBase, DictionaryBecomesMapNodeAndCodecParamsComeFromAContext) {
  EXPECT_FALSE(NodeFromDictionary(nullptr));
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "title", "clip", 0);
  av_dict_set(&raw, "lang", "eng", 0);
  // Ownership is taken only after the last av_dict_set, because that call allocates the dictionary
  // and writes its address to raw.
  AVDictionaryPtr dictionary(raw);
  const std::shared_ptr<INode> node = NodeFromDictionary(dictionary.get());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->ValuesCount(), 2u);
  EXPECT_EQ(node->ValueGet(NvKey("title")).value.StringView(), "clip");

  // A context without a codec is enough here: the fields are filled by hand and it is never
  // opened.
  AVCodecContextPtr context(avcodec_alloc_context3(nullptr));
  context->codec_type = AVMEDIA_TYPE_VIDEO;
  context->codec_id = AV_CODEC_ID_MPEG4;
  context->width = 64;
  context->height = 48;
  const AVCodecParamsPtr params = CodecParamsFromContext(context.get());
  ASSERT_TRUE(params);
  EXPECT_EQ(params->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(params->width, 64);
  EXPECT_FALSE(CodecParamsFromContext(nullptr));
}

}  // namespace
}  // namespace nvkit::av_lib
