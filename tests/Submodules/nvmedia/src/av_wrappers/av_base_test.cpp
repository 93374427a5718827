#include "src/av_wrappers/av_base.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "nvkit/base/NvError.h"
#include "nvkit/node/Node.h"
#include "src/av_wrappers/av_compat.h"

namespace nvkit::av_lib {
namespace {

TEST(AvErrorCategory, MessagesOfKnownAndUnknownCodes) {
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
  EXPECT_EQ(kAVErrorEndOfStream, -542330693);
}

TEST(AvErrorCategory, IsAVErrorGoesByCategoryNotValue) {
  EXPECT_TRUE(IsAVError(AVErrorCode(-11)));
  // Equal values, other categories.
  EXPECT_TRUE(IsAVError(AVErrorCode(-986)));
  EXPECT_FALSE(IsAVError(make_error_code(NvError::InvalidCast)));
  EXPECT_FALSE(IsAVError(std::error_code(-986, std::generic_category())));
  const auto result = AvErrorResult<int>(AVERROR(EAGAIN));
  EXPECT_FALSE(result.HasValue());
  EXPECT_EQ(result.Error(), AVErrorCode(-11));
}

TEST(AvLog, LevelOnlyRisesAndTheThreadKeepsItsLatestLines) {
  AvLogHookEnsure(0);
  EXPECT_EQ(av_log_get_level(), 0);
  av_log_set_level(0);
  AvLogHookEnsure(0);
  EXPECT_EQ(av_log_get_level(), 0);

  // Below FFmpeg's level: neither traced nor recorded.
  const std::vector<std::string> before = avlog_thread_lines();
  av_log(nullptr, AV_LOG_ERROR, "not kept\n");
  EXPECT_EQ(avlog_thread_lines(), before);

  AvLogHookEnsure(AV_LOG_ERROR);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
  AvLogHookEnsure(0);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);

  for (int i = 1; i <= 33; ++i) av_log(nullptr, AV_LOG_ERROR, "line %d\n", i);
  const std::vector<std::string> lines = avlog_thread_lines();
  ASSERT_EQ(lines.size(), kLogHistoryDepth);
  EXPECT_NE(lines.front().find("line 2\n"), std::string::npos);
  EXPECT_NE(lines.back().find("line 33\n"), std::string::npos);
  // "HH:MM:SS.mmm " before FFmpeg's line.
  EXPECT_EQ(lines.back().size(), std::string("00:00:00.000 line 33\n").size());
  EXPECT_EQ(lines.back()[2], ':');
  EXPECT_EQ(lines.back()[12], ' ');

  EXPECT_EQ(avlog_last_line(INT64_MAX), lines.back());
  EXPECT_EQ(avlog_last_line(-1), "");  // older than any age allowed

  std::string otherThread = "unset";
  std::vector<std::string> otherLines{"unset"};
  std::thread([&] {
    otherThread = avlog_last_line(INT64_MAX);
    otherLines = avlog_thread_lines();
  }).join();
  EXPECT_EQ(otherThread, "");
  EXPECT_TRUE(otherLines.empty());
}

TEST(AvBase, DeleterOfNullCallsNothingAndHoldersFreeOnce) {
  BaseAV<AVFrame, FreeFrame>::Deleter()(nullptr);
  AVBufferRefPtr buffer(av_buffer_alloc(16));
  ASSERT_TRUE(buffer);
  AVBufferRefPtr copy = BufferRefCopy(buffer.get());
  EXPECT_EQ(copy->data, buffer->data);
  EXPECT_EQ(av_buffer_get_ref_count(buffer.get()), 2);
  copy.reset();
  EXPECT_EQ(av_buffer_get_ref_count(buffer.get()), 1);
  EXPECT_FALSE(BufferRefCopy(nullptr));
}

TEST(AvBase, DictionaryBecomesMapNodeAndCodecParamsComeFromAContext) {
  EXPECT_FALSE(NodeFromDictionary(nullptr));
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "title", "clip", 0);
  av_dict_set(&raw, "lang", "eng", 0);
  AVDictionaryPtr dictionary(raw);
  const std::shared_ptr<INode> node = NodeFromDictionary(dictionary.get());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->ValuesCount(), 2u);
  EXPECT_EQ(node->ValueGet(NvKey("title")).value.StringView(), "clip");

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
