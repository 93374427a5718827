/*
 * Passes memory between NvDataRef and FFmpeg's reference-counted buffers without copying it, and
 * allocates, clones and crops AVFrames. Lifetime is tied in both directions: a buffer made over a
 * data reference keeps that reference's owner until its last unref, and a data reference made over
 * a buffer holds a buffer reference of its own. Cropping changes a frame's size and plane
 * pointers, not its pixels. FrameCropWithSnapshot therefore records the old values first, and
 * FrameSnapshotRestore puts them back while the frame still has the same buffers.
 */
#include <cstring>

#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace nvkit::av_lib {

namespace {

using SharedBuffer = std::shared_ptr<AVBufferRef>;

// Runs when the last AVBufferRef goes, on whichever thread drops it.
void ReleaseOwner(void* opaque, uint8_t*) { delete static_cast<std::any*>(opaque); }

AVBufferRefPtr BufferOverDataRef(const NvDataRef& reference, int flags) {
  if (!reference.ViewGet()) return {};
  // av_buffer_create carries only a raw pointer for its free callback, so the owner is put on the
  // heap and lives until ReleaseOwner deletes it.
  auto* owner = new std::any(reference.Owner());
  AVBufferRef* buffer = av_buffer_create(const_cast<uint8_t*>(reference.Data()), reference.Size(), ReleaseOwner,
                                         owner, flags);
  // A failed av_buffer_create does not call the free callback, so the owner has to be deleted
  // here.
  if (!buffer) delete owner;
  return AVBufferRefPtr(buffer);
}

void FreeImage(void*, uint8_t* data) { av_free(data); }

// The margins as given: a negative one wraps to a size that av_frame_apply_cropping refuses.
void CropFieldsSet(AVFrame* frame, const NvMargins& margins) {
  frame->crop_left = static_cast<size_t>(margins.left);
  frame->crop_top = static_cast<size_t>(margins.top);
  frame->crop_right = static_cast<size_t>(margins.right);
  frame->crop_bottom = static_cast<size_t>(margins.bottom);
}

// The snapshot stores bare pointers and holds no buffer reference. A stride counts as 0 when its
// plane has no pointer; FrameSnapshotMatches uses the same rule, so a leftover stride cannot spoil
// the match.
FrameImageSnapshot SnapshotTake(const AVFrame& frame) {
  FrameImageSnapshot snapshot;
  for (int i = 0; i < 4; ++i) {
    if (frame.buf[i]) snapshot.buffers[i] = {frame.buf[i]->size, frame.buf[i]->data};
    snapshot.linesize[i] = frame.data[i] ? frame.linesize[i] : 0;
    snapshot.data[i] = frame.data[i];
  }
  snapshot.width = frame.width;
  snapshot.height = frame.height;
  return snapshot;
}

// The frame's layout from the format's text, else the default of its channel count.
void FrameLayoutSet(AVFrame* frame, const NvAudioFormat& format) {
  if (format.channel_layout && av_channel_layout_from_string(&frame->ch_layout, format.channel_layout->c_str()) == 0)
    return;
  // A layout may own memory, so it is released before being overwritten. Two channels give stereo;
  // a count without a standard layout gives an unspecified order with that count.
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_default(&frame->ch_layout, format.channels);
}

}  // namespace

// The bytes, when given, must be at least size long. Without them the buffer is zeroed, because
// av_buffer_alloc leaves its memory uninitialised.
AVBufferRefPtr AVBufferAlloc(size_t size, const uint8_t* bytes) {
  AVBufferRefPtr buffer(av_buffer_alloc(size));
  if (!buffer) return {};
  if (bytes)
    std::memcpy(buffer->data, bytes, size);
  else
    std::memset(buffer->data, 0, size);
  return buffer;
}

NvDataRef DataRefFromAVBuffer(const AVBufferRef* buffer) {
  if (!buffer || !buffer->data || buffer->size == 0) return {};
  // A new reference is taken, so the caller may release its own at any time.
  SharedBuffer held = BaseAV<AVBufferRef, FreeBuffer>::Share(av_buffer_ref(buffer));
  if (!held) return {};
  // Built before held is moved away on the next line, which leaves it empty.
  const NvDataRef::View view{held->size, held->data};
  return NvDataRef(view, std::any(std::move(held)));
}

AVBufferRefPtr AVBufferFromDataRef(const NvDataRef& reference) { return BufferOverDataRef(reference, 0); }

// The flag makes FFmpeg report the buffer as not writable, so av_frame_make_writable copies the
// bytes before a change instead of altering them in place.
AVBufferRefPtr AVBufferFromDataRefReadOnly(const NvDataRef& reference) {
  return BufferOverDataRef(reference, AV_BUFFER_FLAG_READONLY);
}

// The data must come from FFmpeg's allocator, since FreeImage releases it with av_free. On a null
// result the data still belongs to the caller.
AVBufferRefPtr AVBufferCreateForImage(uint8_t* data, size_t size) {
  return AVBufferRefPtr(av_buffer_create(data, size, FreeImage, nullptr, 0));
}

AVFramePtr AVFrameAlloc() { return AVFramePtr(av_frame_alloc()); }

AVFramePtr AVFrameClone(const AVFrame* frame) { return AVFramePtr(frame ? av_frame_clone(frame) : nullptr); }

// A clone shares its pixels with the source, and av_frame_make_writable then gives it buffers of
// its own, so writes do not reach the source.
AVFramePtr AVFrameCloneWritable(const AVFrame* frame) {
  AVFramePtr clone = AVFrameClone(frame);
  if (!clone || av_frame_make_writable(clone.get()) < 0) return {};
  return clone;
}

nvbase::NvResult<AVFramePtr> FrameCrop(AVFramePtr frame, const NvMargins& margins, int flags) {
  if (!frame) return make_error_code(NvError::NullPointer);
  CropFieldsSet(frame.get(), margins);
  // Only the low eight bits reach FFmpeg, so 0x101 arrives as 1. Without AV_FRAME_CROP_UNALIGNED
  // the left margin may be rounded down to keep the plane pointers aligned. On an error the frame
  // is released, as it was passed by value.
  if (const int res = av_frame_apply_cropping(frame.get(), flags & 0xFF); res < 0) return AVErrorCode(res);
  return frame;
}

nvbase::NvResult<AVFramePtr> FrameCloneCropped(const AVFrame* frame, const NvMargins& margins, int flags) {
  // A null frame or a failed clone becomes NullPointer in FrameCrop.
  return FrameCrop(AVFrameClone(frame), margins, flags);
}

nvbase::NvResult<FrameImageSnapshotPtr> FrameCropWithSnapshot(AVFrame* frame, const NvMargins& margins, int flags) {
  if (!frame) return make_error_code(NvError::NullPointer);
  // Success with a null snapshot means that nothing was cropped and there is nothing to restore.
  if (NvRect::IsZero(&margins, true)) return FrameImageSnapshotPtr();
  auto snapshot = std::make_unique<FrameImageSnapshot>(SnapshotTake(*frame));
  CropFieldsSet(frame, margins);
  if (const int res = av_frame_apply_cropping(frame, flags & 0xFF); res < 0) return AVErrorCode(res);
  return snapshot;
}

// Plane pointers, width and height are left out of the comparison because a crop changes them;
// buffers and strides stay the same.
bool FrameSnapshotMatches(const FrameImageSnapshot& snapshot, const AVFrame* frame) {
  if (!frame) return false;
  for (int i = 0; i < 4; ++i) {
    const AVBufferRef* buffer = frame->buf[i];
    if (!buffer != !snapshot.buffers[i].data) return false;
    if (buffer && (buffer->data != snapshot.buffers[i].data || buffer->size != snapshot.buffers[i].size)) return false;
    if (snapshot.linesize[i] != (frame->data[i] ? frame->linesize[i] : 0)) return false;
  }
  return true;
}

bool FrameSnapshotRestore(const FrameImageSnapshot& snapshot, AVFrame* frame) {
  // A frame that has received other buffers is left untouched, since the old pointers would lead
  // outside its memory.
  if (!FrameSnapshotMatches(snapshot, frame)) return false;
  for (int i = 0; i < 4; ++i) frame->data[i] = snapshot.data[i];
  frame->width = snapshot.width;
  frame->height = snapshot.height;
  return true;
}

AVFramePtr AllocVideoFrame(const NvVideoFormat* format) {
  AVFramePtr frame = AVFrameAlloc();
  if (!frame || !format) return frame;
  frame->format = VideoFormatPixFmt(format);
  frame->width = format->width;
  frame->height = format->height;
  const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
  // One block holds all planes and starts at data[0]; strides are rounded up to 64 bytes.
  if (av_image_alloc(frame->data, frame->linesize, frame->width, frame->height, pixelFormat, 64) < 0) return {};
  size_t sizes[4] = {};
  ptrdiff_t linesizes[4] = {};
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  size_t total = 0;
  // The buffer has to state its size. For 1920x1080 yuv420p the strides are 1920, 960 and 960, so
  // the sum is 2073600 + 518400 + 518400 = 3110400 bytes.
  if (av_image_fill_plane_sizes(sizes, pixelFormat, frame->height, linesizes) >= 0)
    for (size_t size : sizes) total += size;
  frame->buf[0] = AVBufferCreateForImage(frame->data[0], total).release();
  if (!frame->buf[0]) {
    // No buffer owns the block yet, so freeing the frame alone would leak it.
    av_freep(&frame->data[0]);
    return {};
  }
  if (format->field_order && *format->field_order != eNvFieldsOrder::Progressive) {
    // The flag is about display order, so a frame coded bottom first but shown top first counts as
    // top first.
    const bool topFirst = *format->field_order == eNvFieldsOrder::TopFirst ||
                          *format->field_order == eNvFieldsOrder::BottomCoded_TopDisplay;
    compat::FrameInterlaceSet(frame.get(), true, topFirst);
  }
  if (format->color_range) frame->color_range = static_cast<AVColorRange>(*format->color_range);
  if (format->color_primaries) frame->color_primaries = static_cast<AVColorPrimaries>(*format->color_primaries);
  if (format->color_trc) frame->color_trc = static_cast<AVColorTransferCharacteristic>(*format->color_trc);
  if (format->color_space) frame->colorspace = static_cast<AVColorSpace>(*format->color_space);
  if (format->chroma_location) frame->chroma_location = static_cast<AVChromaLocation>(*format->chroma_location);
  return frame;
}

AVFramePtr AllocAudioFrame(const NvAudioFormat* format, int samples) {
  if (!format) return {};
  AVFramePtr frame = AVFrameAlloc();
  if (!frame) return {};
  frame->format = AudioFormatSampleFmt(format);
  frame->sample_rate = format->sample_rate;
  frame->nb_samples = samples;
  FrameLayoutSet(frame.get(), *format);
  const int channels = frame->ch_layout.nb_channels;
  if (samples != 0) {
    // av_frame_get_buffer works out its sizes from the format, sample count and layout, so these
    // have to be set before it.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  } else if (channels >= AV_NUM_DATA_POINTERS) {
    // Without samples no buffer is made, but the pointer array is, zeroed, so that planes can be
    // attached later.
    frame->extended_data = static_cast<uint8_t**>(av_calloc(channels, sizeof(uint8_t*)));
    if (!frame->extended_data) {
      frame->extended_data = frame->data;
      return {};
    }
  }
  return frame;
}

// Both pointers are borrowed from the frame. The plane may come back with a null buffer when no
// buffer is found to contain it.
std::pair<uint8_t*, AVBufferRef*> FrameAudioPlaneRef(const AVFrame* frame, int index) {
  if (FrameMediaType(frame) != NvObjectType::Audio || index < 0 || index >= frame->ch_layout.nb_channels)
    return {nullptr, nullptr};
  uint8_t* plane = frame->extended_data ? frame->extended_data[index] : (index < 8 ? frame->data[index] : nullptr);
  AVBufferRef* candidate = nullptr;
  // The first eight buffers are in buf and the rest in extended_buf: index 9 reads
  // extended_buf[1].
  if (index < AV_NUM_DATA_POINTERS)
    candidate = frame->buf[index];
  else if (index - AV_NUM_DATA_POINTERS < frame->nb_extended_buf)
    candidate = frame->extended_buf[index - AV_NUM_DATA_POINTERS];
  // Planes may share one block, in which case only buf[0] is set.
  if (!candidate) candidate = frame->buf[0];
  // The plane has to start inside the buffer: with 4096 bytes, offset 4095 passes and 4096 does
  // not.
  if (!candidate || !plane || plane < candidate->data || plane >= candidate->data + candidate->size)
    return {plane, nullptr};
  return {plane, candidate};
}

}  // namespace nvkit::av_lib
