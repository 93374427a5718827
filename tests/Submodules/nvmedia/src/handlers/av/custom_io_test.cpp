// The callback I/O context: positions through short, failed and direct transfers, seeks and their
// notifications, attaching to a format context, and an MP4 written through a write function.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "AvTestKit.h"
#include "src/handlers/av/custom_io.h"
#include "support/Support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nvkit::testing {
namespace {

using impl::handlers::CallbackIoContext;

// One call of a transfer function as it was seen.
struct Call {
  // Where the context says the transfer starts, seen before the position moves.
  int64_t position;
  int64_t size;
  // False for a seek notification, which comes with a null buffer.
  bool buffer;
};

// A transfer function that records its calls and answers the result given (the size when absent).
CallbackIoContext::Transfer Recorder(std::vector<Call>& calls, std::optional<int> answer = {}) {
  // Holds `calls` by reference, so the vector has to outlive the context that owns this function;
  // `answer` is copied.
  return [&calls, answer](int64_t position, int64_t size, uint8_t* buffer) {
    calls.push_back({position, size, buffer != nullptr});
    // A null buffer announces a seek. It is accepted with 0 even when a fixed answer is set for
    // transfers.
    if (!buffer) return 0;
    return answer ? *answer : static_cast<int>(size);
  };
}

// Calls the context's function pointers directly, so libavformat's own buffering cannot change the
// sizes asked for.
TEST(CallbackIoContext, TransfersAndSeeksMoveThePositionByWhatReallyMoved) {
  struct Case {
    const char* name;
    bool write;
    std::optional<int> answer;  // of the transfer function
    int count;                  // bytes FFmpeg asks for
    int64_t position;           // after the transfer
    int result;
  };
  // The position follows the answer, not the request: 40 of 100 bytes read moves it to 40, while
  // -5 is passed on as the result and leaves it at 0.
  const Case cases[] = {
      {"full read", false, {}, 100, 100, 100},
      {"short read", false, 40, 100, 40, 40},
      {"failed read", false, -5, 100, 0, -5},
      {"full write", true, {}, 64, 64, 64},
      {"failed write", true, -1, 64, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls;
    auto io = c.write ? CallbackIoContext::Create({}, Recorder(calls, c.answer), 0)
                      : CallbackIoContext::Create(Recorder(calls, c.answer), {}, 0);
    ASSERT_TRUE(io);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.count));
    AVIOContext* avio = io->IoContext();
    const int result = c.write ? avio->write_packet(avio->opaque, bytes.data(), c.count)
                               : avio->read_packet(avio->opaque, bytes.data(), c.count);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(io->Position(), c.position);
    // A short or failed transfer is not retried within the same call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].position, 0);
    EXPECT_EQ(calls[0].size, c.count);
    // The other direction has no function.
    EXPECT_EQ(c.write ? avio->read_packet(avio->opaque, bytes.data(), 1) : avio->write_packet(avio->opaque, bytes.data(), 1), -1);
  }
}

// Each case starts at position 100, so relative seeks and unchanged positions can be told apart
// from 0.
TEST(CallbackIoContext, SeeksNotifyTheNewPositionAndAnUnknownEndFails) {
  struct Case {
    const char* name;
    int64_t offset;
    int whence;
    int64_t result;
    int64_t position;
    bool notified;
  };
  // From 100, SEEK_CUR with 20 gives 120 and notifies. A seek to the current position notifies as
  // well. The size query answers 0 and moves nothing.
  const Case cases[] = {
      {"set", 500, SEEK_SET, 500, 500, true},
      {"current plus", 20, SEEK_CUR, 120, 120, true},
      {"current 0", 0, SEEK_CUR, 100, 100, true},
      {"end of unknown size", -10, SEEK_END, -1, 100, false},
      {"size query", 0, AVSEEK_SIZE, 0, 100, false},
      {"negative", -300, SEEK_CUR, -200, -200, false},
      {"unknown whence", 0, 7, -1, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls;
    auto io = CallbackIoContext::Create(Recorder(calls), {}, 0);
    ASSERT_TRUE(io);
    AVIOContext* avio = io->IoContext();
    std::vector<uint8_t> bytes(100);
    ASSERT_EQ(avio->read_packet(avio->opaque, bytes.data(), 100), 100);
    // Forgets the preparing read, so that what remains was caused by the seek.
    calls.clear();
    EXPECT_EQ(avio->seek(avio->opaque, c.offset, c.whence), c.result);
    EXPECT_EQ(io->Position(), c.position);
    ASSERT_EQ(calls.size(), c.notified ? 1u : 0u);
    if (c.notified) {
      EXPECT_EQ(calls[0].position, c.position);
      // A notification is a transfer of 0 bytes at the new position, without a buffer.
      EXPECT_EQ(calls[0].size, 0);
      EXPECT_FALSE(calls[0].buffer);
    }
  }
}

// The function serves reads but answers -29 to a notification, and the seek returns that code
// unchanged.
TEST(CallbackIoContext, AFunctionThatCannotMoveRefusesTheSeek) {
  auto io = CallbackIoContext::Create(
      [](int64_t, int64_t size, uint8_t* buffer) { return buffer ? static_cast<int>(size) : -29; }, {}, 0);
  ASSERT_TRUE(io);
  AVIOContext* avio = io->IoContext();
  std::vector<uint8_t> bytes(10);
  // Moves to 10 first; otherwise a refused seek to 0 would look the same as one that worked.
  ASSERT_EQ(avio->read_packet(avio->opaque, bytes.data(), 10), 10);
  EXPECT_EQ(avio->seek(avio->opaque, 0, SEEK_SET), -29);
  EXPECT_EQ(io->Position(), 10);
}

// With `direct` set, avio_write passes the caller's block straight on instead of cutting it into
// pieces of the buffer's size. One call of 100000 bytes arrives, and no flush is needed.
TEST(CallbackIoContext, DirectContextHandsLargeWritesOverWhole) {
  std::vector<Call> calls;
  auto writer = CallbackIoContext::Create({}, Recorder(calls), 0);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->IoContext()->direct, 1);
  EXPECT_EQ(writer->IoContext()->write_flag, 1);
  EXPECT_EQ(writer->IoContext()->buffer_size, CallbackIoContext::kWriteBufferSize);
  std::vector<uint8_t> block(100000, 7);
  avio_write(writer->IoContext(), block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size, 100000);
  EXPECT_EQ(writer->Position(), 100000);
  // A reader of size 0 has no buffer of its own.
  auto reader = CallbackIoContext::Create(Recorder(calls), {}, 0);
  ASSERT_TRUE(reader);
  // The reader is direct too; `write_flag` tells the two directions apart.
  EXPECT_EQ(reader->IoContext()->direct, 1);
  EXPECT_EQ(reader->IoContext()->write_flag, 0);
}

TEST(CallbackIoContext, AttachRefusesABusyContextAndDetachesOnDestruction) {
  std::vector<Call> calls;
  AVFormatContext* busy = avformat_alloc_context();
  AVFormatContext* free = avformat_alloc_context();
  auto own = CallbackIoContext::Create(Recorder(calls), {}, 0);
  ASSERT_TRUE(own);
  // Set by hand rather than through AttachTo, so `own` does not know of this format context.
  busy->pb = own->IoContext();
  auto io = CallbackIoContext::Create(Recorder(calls), {}, 0);
  ASSERT_TRUE(io);
  // Refusing leaves the existing `pb` in place instead of replacing an I/O context that someone
  // else may own.
  EXPECT_FALSE(io->AttachTo(busy));
  EXPECT_EQ(busy->pb, own->IoContext());
  EXPECT_TRUE(io->AttachTo(free));
  EXPECT_EQ(free->pb, io->IoContext());
  EXPECT_TRUE(io->AttachTo(nullptr));  // only detaches
  EXPECT_EQ(free->pb, nullptr);
  // False because nothing is attached any more.
  EXPECT_FALSE(io->Detach());
  EXPECT_TRUE(io->AttachTo(free));
  // Destruction clears the `pb` of the attached format context, which would otherwise point to
  // freed memory.
  io.reset();
  EXPECT_EQ(free->pb, nullptr);  // the context can still be freed
  // Undoes the assignment made by hand above, which `own` will not clear.
  busy->pb = nullptr;
  avformat_free_context(busy);
  avformat_free_context(free);
}

// A remux of an H.264 clip into MP4 through a write function that writes at the positions it is
// told: the muxer's small writes and its seek back to the header must land where ffprobe reads them.
TEST(CallbackIoContext, Mp4WrittenThroughAWriteFunctionReadsBackInFfprobe) {
  const std::string clip = av_lib::test::ClipMake(
      "custom_io_source.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast");
  ASSERT_FALSE(clip.empty());
  const av_lib::AVFormatInputPtr input = av_lib::test::InputOpen(clip);
  ASSERT_TRUE(input);
  std::vector<uint8_t> file;
  auto io = CallbackIoContext::Create(
      {},
      [&file](int64_t position, int64_t size, uint8_t* buffer) {
        // Accepts every seek. The MP4 muxer needs this to go back and fill in a size it did not
        // know when it wrote the header.
        if (!buffer) return 0;
        // Grows the file only when a write ends past it: 8 bytes at 40 in a file of 1000 overwrite
        // in place, and the rest is kept.
        if (file.size() < static_cast<size_t>(position + size)) file.resize(static_cast<size_t>(position + size));
        std::memcpy(file.data() + position, buffer, static_cast<size_t>(size));
        return static_cast<int>(size);
      },
      0);
  ASSERT_TRUE(io);
  AVFormatContext* output = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr), 0);
  // Has to come before the header is written, as that already goes through `pb`.
  ASSERT_TRUE(io->AttachTo(output));
  AVStream* stream = avformat_new_stream(output, nullptr);
  ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar), 0);
  // The tag copied from the Matroska input may not suit MP4; 0 lets the muxer choose its own.
  stream->codecpar->codec_tag = 0;
  // A wish only: avformat_write_header may set another time base, which is why each packet is
  // rescaled to the stream's value afterwards.
  stream->time_base = input->streams[0]->time_base;
  ASSERT_GE(avformat_write_header(output, nullptr), 0);
  int packets = 0;
  const av_lib::AVPacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    av_packet_rescale_ts(packet.get(), input->streams[0]->time_base, stream->time_base);
    packet->stream_index = 0;
    // Takes over the packet's reference and leaves the packet blank, so the loop can read into the
    // same one again.
    ASSERT_GE(av_interleaved_write_frame(output, packet.get()), 0);
    ++packets;
  }
  // Writes the index and what is still buffered, so the I/O context must live until this is done.
  ASSERT_GE(av_write_trailer(output), 0);
  // Detaches from `output` before that is freed. The bytes stay, since `file` belongs to the test.
  io.reset();
  avformat_free_context(output);
  const std::string path = (corvane::test::ProgramTempDir() / "custom_io_written.mp4").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffprobe opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=codec_name,nb_read_frames -of csv=p=0 '" + path + "'",
                                        &probed));
  // ffprobe decodes the frames to count them, one for each packet written: 25 packets give
  // "h264,25".
  EXPECT_EQ(probed, "h264," + std::to_string(packets) + "\n");
}

}  // namespace
}  // namespace nvkit::testing
