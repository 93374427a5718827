/*
 * Turns encoded packets into ASF through libavformat, and keeps the list of status callbacks that
 * sinks report to. OpenFile and OpenStream differ only in where the bytes go; both end in Open,
 * which creates the streams and writes the header. Write then rescales and interleaves packets,
 * and Finish writes the trailer and frees the context. A non-null m_context marks an open muxer,
 * so Finish must come before the next open. AsfMuxer has no lock of its own, while StatusCallbacks
 * guards its list with one.
 */
#include "WMMux.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace corvane::wmf {

AsfMuxer::AsfMuxer() = default;
AsfMuxer::~AsfMuxer() { Free(); }

// Releases whichever output was set up: a file is closed by avio_closep, which also accepts a null
// pb, while a byte stream's buffer and I/O context are freed by hand. It writes no trailer; that
// is up to Finish.
void AsfMuxer::Free() {
  if (!m_context) return;
  if (m_file) {
    avio_closep(&m_context->pb);
  } else if (m_context->pb) {
    // The buffer is taken from pb and not from the pointer first allocated, because libavformat
    // may have replaced it.
    av_freep(&m_context->pb->buffer);
    avio_context_free(&m_context->pb);
  }
  avformat_free_context(m_context);
  m_context = nullptr;
}

// Reports the full size as written even with no callback set, so libavformat never sees a write
// error on a byte stream.
int AsfMuxer::WriteBytes(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<AsfMuxer*>(opaque);
  if (self->m_bytes) self->m_bytes(data, static_cast<size_t>(size));
  return size;
}

HRESULT AsfMuxer::OpenFile(const std::string& path, const MuxLayout& layout) {
  if (m_context) return E_UNEXPECTED;
  if (avformat_alloc_output_context2(&m_context, nullptr, "asf", nullptr) < 0) return E_OUTOFMEMORY;
  // Set before avio_open, so that Free picks the file branch if opening fails.
  m_file = true;
  if (avio_open(&m_context->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
    Free();
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  return Open(layout);
}

HRESULT AsfMuxer::OpenStream(Bytes bytes, const MuxLayout& layout) {
  if (m_context) return E_UNEXPECTED;
  if (avformat_alloc_output_context2(&m_context, nullptr, "asf", nullptr) < 0) return E_OUTOFMEMORY;
  m_file = false;
  m_bytes = std::move(bytes);
  constexpr int kBuffer = kAsfPacketSize;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buffer) {
    Free();
    return E_OUTOFMEMORY;
  }
  // The 1 makes the context writable, and the null seek callback makes it unseekable. On success
  // the context holds the buffer; on failure the buffer is still ours and is freed separately.
  m_context->pb = avio_alloc_context(buffer, kBuffer, 1, this, nullptr, &AsfMuxer::WriteBytes, nullptr);
  if (!m_context->pb) {
    av_free(buffer);
    Free();
    return E_OUTOFMEMORY;
  }
  return Open(layout);
}

HRESULT AsfMuxer::Open(const MuxLayout& layout) {
  // Kept for the time bases that Write needs. The copied entries still hold the caller's
  // parameters pointers, which are read only during this call.
  m_streams = layout.streams;
  for (const MuxStream& in : layout.streams) {
    AVStream* st = avformat_new_stream(m_context, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, in.parameters) < 0) {
      Free();
      return E_OUTOFMEMORY;
    }
    // This is a request: avformat_write_header may choose another time base for the stream.
    st->time_base = AVRational{in.timeBaseNum, in.timeBaseDen};
    if (in.aspectNum > 0 && in.aspectDen > 0) {
      st->sample_aspect_ratio = AVRational{in.aspectNum, in.aspectDen};
      st->codecpar->sample_aspect_ratio = st->sample_aspect_ratio;
    }
  }
  if (!layout.timecode.empty()) av_dict_set(&m_context->metadata, "timecode", layout.timecode.c_str(), 0);
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "packet_size", kAsfPacketSize, 0);
  const int ret = avformat_write_header(m_context, &options);
  // Frees the options that the muxer did not consume.
  av_dict_free(&options);
  if (ret < 0) {
    Free();
    return E_FAIL;
  }
  // Pushes the whole header out before returning, so a byte-stream caller can treat everything
  // received so far as the header.
  avio_flush(m_context->pb);
  return S_OK;
}

HRESULT AsfMuxer::Write(const AVPacket* packet) {
  if (!m_context) return E_UNEXPECTED;
  const int index = packet->stream_index;
  if (index < 0 || index >= static_cast<int>(m_streams.size())) return E_INVALIDARG;
  // The rescaling below changes timestamps, so it works on a clone and leaves the caller's packet
  // as it was.
  AVPacket* copy = av_packet_clone(packet);
  if (!copy) return E_OUTOFMEMORY;
  // Goes from the layout's time base to the one the header settled on. With 1/10000000 in and
  // 1/1000 out, a pts of 20000000 becomes 2000.
  av_packet_rescale_ts(copy, AVRational{m_streams[index].timeBaseNum, m_streams[index].timeBaseDen},
                       m_context->streams[index]->time_base);
  const int ret = av_interleaved_write_frame(m_context, copy);
  // The interleaving call has already taken over the packet's data reference; this frees the
  // remaining shell.
  av_packet_free(&copy);
  if (!m_file) avio_flush(m_context->pb);
  return ret < 0 ? E_FAIL : S_OK;
}

HRESULT AsfMuxer::Finish() {
  if (!m_context) return S_FALSE;
  // The trailer may still release packets held for interleaving, so it comes before the flush, and
  // both come before Free.
  const int ret = av_write_trailer(m_context);
  if (m_context->pb) avio_flush(m_context->pb);
  Free();
  return ret < 0 ? E_FAIL : S_OK;
}

// ---- status callbacks ----

HRESULT StatusCallbacks::Advise(IWMStatusCallback* callback, void* context) {
  if (!callback) return E_POINTER;
  std::lock_guard guard(m_lock);
  m_callbacks.emplace_back(callback, context);
  return S_OK;
}

HRESULT StatusCallbacks::Unadvise(IWMStatusCallback* callback, void* context) {
  std::lock_guard guard(m_lock);
  // Removes one matching pair per call, so a callback advised twice with the same context must be
  // unadvised twice.
  for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it)
    if (it->first.p == callback && it->second == context) {
      m_callbacks.erase(it);
      return S_OK;
    }
  return E_INVALIDARG;
}

void StatusCallbacks::Report(WMT_STATUS status, HRESULT hr) {
  std::vector<std::pair<CComPtr<IWMStatusCallback>, void*>> callbacks;
  {
    std::lock_guard guard(m_lock);
    // Calls are made from a copy with the lock released, so a callback may advise or unadvise from
    // inside OnStatus. The copied smart pointers keep each object alive meanwhile.
    callbacks = m_callbacks;
  }
  for (auto& [callback, context] : callbacks) callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
}

void StatusCallbacks::Clear() {
  // Declared before the guard and so destroyed after it: the final releases, which may run foreign
  // destructors, happen with the lock already free.
  std::vector<std::pair<CComPtr<IWMStatusCallback>, void*>> callbacks;
  std::lock_guard guard(m_lock);
  callbacks.swap(m_callbacks);
}

CComPtr<IWMCredentialCallback> StatusCallbacks::Credentials() {
  std::lock_guard guard(m_lock);
  for (auto& entry : m_callbacks) {
    CComQIPtr<IWMCredentialCallback> credentials(entry.first);
    if (credentials) return CComPtr<IWMCredentialCallback>(credentials.p);
  }
  return nullptr;
}

}  // namespace corvane::wmf
