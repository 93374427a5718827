/*
 * Checks how buffers and frames pass between FFmpeg and the program's own data references: who
 * owns the bytes, when they are freed and when they are copied. Ownership is observed from
 * outside, through FFmpeg's reference counts, a weak pointer to the owner and comparisons of data
 * addresses. Frames are allocated from small format descriptions built by two helpers, then
 * cropped, restored, cloned or searched for the buffer behind a plane.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {
namespace {

NvVideoFormat Video(const char* pixelFormat, int width, int height, std::optional<eNvFieldsOrder> order = {}) {
  NvVideoFormat format;
  format.pixel_format = pixelFormat;
  format.width = width;
  format.height = height;
  format.field_order = order;
  return format;
}

// The sample rate is fixed at 48000, as the tests here vary only the sample format and the channel
// count.
NvAudioFormat Audio(const char* sampleFormat, int channels) {
  NvAudioFormat format;
  format.sample_format = sampleFormat;
  format.channels = channels;
  format.sample_rate = 48000;
  return format;
}

TEST(AvBuffers, EmptyBuffersAndReferencesConvertToEmpty) {
  // A real buffer of size zero, not a null one: both must give a reference without a view, and an
  // empty reference must give no buffer on the way back.
  AVBufferRefPtr empty(av_buffer_alloc(0));
  EXPECT_FALSE(DataRefFromAVBuffer(empty.get()).ViewGet());
  EXPECT_FALSE(DataRefFromAVBuffer(nullptr).ViewGet());
  EXPECT_FALSE(AVBufferFromDataRef(NvDataRef()));
  EXPECT_FALSE(AVBufferFromDataRefReadOnly(NvDataRef()));
}

TEST(AvBuffers, BytesOutliveTheSourceBufferAndGoWithTheLastOwner) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  AVBufferRefPtr source = AVBufferAlloc(sizeof(bytes), bytes);
  ASSERT_TRUE(source);
  // The address is kept before source is reset, to prove afterwards that the reference points at
  // the same memory.
  const uint8_t* data = source->data;
  NvDataRef reference = DataRefFromAVBuffer(source.get());
  EXPECT_EQ(av_buffer_get_ref_count(source.get()), 2);
  // The reference keeps its owner in a std::any as exactly shared_ptr<AVBufferRef>. With any other
  // stored type any_cast gives null and this line would dereference it. The weak pointer watches
  // that owner without keeping it alive.
  std::weak_ptr<AVBufferRef> held = *std::any_cast<std::shared_ptr<AVBufferRef>>(&reference.Owner());
  source.reset();
  ASSERT_EQ(reference.Data(), data);  // no copy
  EXPECT_EQ(std::memcmp(reference.Data(), bytes, sizeof(bytes)), 0);

  // Back to FFmpeg: the same bytes, the owner copied into the buffer.
  AVBufferRefPtr back = AVBufferFromDataRef(reference);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, data);
  EXPECT_EQ(back->size, sizeof(bytes));
  // Both references are dropped, the copy too, so that only the owner held inside back can keep
  // the bytes alive.
  NvDataRef copy = reference;
  reference = NvDataRef();
  copy = NvDataRef();
  EXPECT_FALSE(held.expired());  // the FFmpeg buffer still owns a copy
  back.reset();
  EXPECT_TRUE(held.expired());

  NvDataRef shared = DataRefMakeShared(4, bytes);
  // FFmpeg calls a buffer writable if it has a single reference and no read-only flag. Each of
  // these two has one reference, so only the flag makes the difference.
  AVBufferRefPtr writable = AVBufferFromDataRef(shared);
  AVBufferRefPtr readOnly = AVBufferFromDataRefReadOnly(shared);
  EXPECT_EQ(av_buffer_is_writable(readOnly.get()), 0);
  EXPECT_EQ(av_buffer_is_writable(writable.get()), 1);
}

TEST(AvBuffers, CropWithSnapshotAndRestore) {
  const NvVideoFormat format = Video("yuv420p", 64, 48);
  AVFramePtr frame = AllocVideoFrame(&format);
  ASSERT_TRUE(frame);
  uint8_t* const original[3] = {frame->data[0], frame->data[1], frame->data[2]};

  // Zero margins succeed without a snapshot, so a caller must test the value as well as the result
  // before restoring.
  auto none = FrameCropWithSnapshot(frame.get(), NvMargins{0, 0, 0, 0}, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.Value());
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(FrameCropWithSnapshot(nullptr, NvMargins{2, 2, 0, 0}, 0).Error(), make_error_code(NvError::NullPointer));

  // The margins are left, top, right, bottom: 64 - 8 - 16 = 40 wide and 48 - 4 - 2 = 42 high. The
  // luma pointer moves down 4 rows and right 8 bytes. The unaligned flag makes FFmpeg crop to
  // exactly these margins instead of rounding the left one for alignment.
  auto cropped = FrameCropWithSnapshot(frame.get(), NvMargins{8, 4, 16, 2}, AV_FRAME_CROP_UNALIGNED);
  ASSERT_TRUE(cropped) << cropped.Error().message();
  ASSERT_TRUE(cropped.Value());
  EXPECT_EQ(frame->width, 40);
  EXPECT_EQ(frame->height, 42);
  EXPECT_EQ(frame->data[0], original[0] + 4 * frame->linesize[0] + 8);
  ASSERT_TRUE(FrameSnapshotMatches(*cropped.Value(), frame.get()));
  ASSERT_TRUE(FrameSnapshotRestore(*cropped.Value(), frame.get()));
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
  // All three planes are compared, because the crop moves the chroma pointers as well as the luma
  // one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame->data[i], original[i]);

  // Another buffer: no restore.
  AVFramePtr other = AllocVideoFrame(&format);
  EXPECT_FALSE(FrameSnapshotRestore(*cropped.Value(), other.get()));

  auto clone = FrameCloneCropped(frame.get(), NvMargins{2, 2, 2, 2}, AV_FRAME_CROP_UNALIGNED | 0x100);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone.Value()->width, 60);
  EXPECT_EQ(frame->width, 64);  // the source stays

  // A negative margin is handed to FFmpeg as given, which refuses it.
  const NvMargins negative{-2, 0, 4, 0};
  auto refused = FrameCloneCropped(frame.get(), negative, AV_FRAME_CROP_UNALIGNED);
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.Error().category().name(), "av_error");
  auto refusedInPlace = FrameCropWithSnapshot(frame.get(), negative, AV_FRAME_CROP_UNALIGNED);
  ASSERT_FALSE(refusedInPlace);
  EXPECT_STREQ(refusedInPlace.Error().category().name(), "av_error");
  // A refused crop in place must leave the frame's size as it was.
  EXPECT_EQ(frame->width, 64);
}

TEST(AvBuffers, VideoFramesOwnTheirPictureWithTheirFieldFlags) {
  // No order at all counts as progressive, while the value 0 counts as interlaced with the bottom
  // field first, so the two mustn't be merged. BottomCoded_TopDisplay sets the same flags as
  // TopFirst.
  struct Case {
    std::optional<eNvFieldsOrder> order;
    bool interlaced, topFirst;
  } cases[] = {
      {eNvFieldsOrder::BottomFirst, true, false},  {eNvFieldsOrder::Progressive, false, false},
      {std::nullopt, false, false},                {static_cast<eNvFieldsOrder>(0), true, false},
      {eNvFieldsOrder::TopFirst, true, true},      {eNvFieldsOrder::BottomCoded_TopDisplay, true, true},
  };
  for (const Case& c : cases) {
    const NvVideoFormat format = Video("yuv420p", 64, 48, c.order);
    AVFramePtr frame = AllocVideoFrame(&format);
    ASSERT_TRUE(frame);
    EXPECT_EQ(compat::FrameInterlaced(frame.get()), c.interlaced);
    EXPECT_EQ(compat::FrameTopFieldFirst(frame.get()), c.topFirst);
    ASSERT_TRUE(frame->buf[0]);
    // One buffer holds the whole picture and starts at the luma plane. Its size must cover 48 luma
    // rows and twice 24 chroma rows; with strides of 64 and 32 that would be 3072 + 1536 = 4608
    // bytes. Real strides may be wider, hence the use of linesize.
    EXPECT_EQ(frame->buf[0]->data, frame->data[0]);
    EXPECT_GE(frame->buf[0]->size, static_cast<size_t>(frame->linesize[0] * 48 + frame->linesize[1] * 24 * 2));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[0]) % 64, 0u);
  }
  const NvVideoFormat bad = Video("bogus", 64, 48);
  EXPECT_FALSE(AllocVideoFrame(&bad));
  // A null format gives a frame without a picture, unlike an unknown pixel format, which gives no
  // frame.
  AVFramePtr blank = AllocVideoFrame(nullptr);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->data[0]);
}

TEST(AvBuffers, AudioFramesAndTheBufferOfAPlane) {
  // Ten planar channels are more than the 8 pointers AVFrame::data holds, so extended_data must be
  // an array of its own.
  const NvAudioFormat ten = Audio("fltp", 10);
  // Zero samples asks for the pointer array alone: all ten entries exist and are null, ready for a
  // caller to fill.
  AVFramePtr pointers = AllocAudioFrame(&ten, 0);
  ASSERT_TRUE(pointers);
  ASSERT_NE(pointers->extended_data, pointers->data);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pointers->extended_data[i], nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pointers->data[i], nullptr);
  EXPECT_FALSE(AllocAudioFrame(nullptr, 16));

  // With samples the frame owns them: freeing the frame frees them (the sanitizer build checks).
  AVFramePtr samples = AllocAudioFrame(&ten, 256);
  ASSERT_TRUE(samples);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(samples->extended_data[i]);
    // Writes each plane to its full 1024 bytes, so a plane allocated too short shows up in a
    // sanitizer run.
    std::memset(samples->extended_data[i], i, 256 * sizeof(float));
  }
  // Chosen around the limit of 8: planes 0 and 7 are within data, 8 and 9 are reachable only
  // through extended_data.
  for (int index : {0, 7, 8, 9}) {
    const auto [plane, buffer] = FrameAudioPlaneRef(samples.get(), index);
    EXPECT_EQ(plane, samples->extended_data[index]);
    ASSERT_TRUE(buffer) << index;
    // Checked as a range, since a plane needn't start at the first byte of its buffer.
    EXPECT_GE(plane, buffer->data);
    EXPECT_LT(plane, buffer->data + buffer->size);
  }
  EXPECT_EQ(FrameAudioPlaneRef(samples.get(), 10), std::make_pair(static_cast<uint8_t*>(nullptr),
                                                                   static_cast<AVBufferRef*>(nullptr)));
  const NvAudioFormat stereo = Audio("s16", 2);
  AVFramePtr packed = AllocAudioFrame(&stereo, 100);
  ASSERT_TRUE(packed);
  EXPECT_EQ(FrameAudioPlaneRef(packed.get(), 0).second, packed->buf[0]);  // one block holds both channels
  // Packed sound has a single plane, so index 1 finds no buffer although the frame has two
  // channels.
  EXPECT_EQ(FrameAudioPlaneRef(packed.get(), 1).second, nullptr);
  AVFramePtr clone = AVFrameCloneWritable(packed.get());
  ASSERT_TRUE(clone);
  // The source still holds its buffer, so a writable clone must have memory of its own.
  EXPECT_NE(clone->data[0], packed->data[0]);
}

}  // namespace
}  // namespace nvkit::av_lib
