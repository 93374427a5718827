// What the writer hands its sinks: the layout of the streams (codec parameters from the encoders,
// the first picture's pixel aspect, the file's timecode tag) and then encoded packets. Each sink
// muxes them into ASF of its own: a seekable, complete file, or a live byte stream of a header
// followed by data packets of one fixed size.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atlbase.h"
#include "wmsdk.h"

extern "C" {
struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;
}

namespace corvane::wmf {

struct MuxStream {
  const AVCodecParameters* parameters = nullptr;
  int timeBaseNum = 1, timeBaseDen = 10000000;  // of the packets
  int aspectNum = 0, aspectDen = 1;              // pixel aspect, 0 unknown
};

struct MuxLayout {
  std::vector<MuxStream> streams;
  std::string timecode;  // "HH:MM:SS:FF", empty for none
};

// The size of every ASF data packet of a live stream.
inline constexpr int kAsfPacketSize = 3200;

// One ASF muxer. Open a file (seekable: the header gets the duration and the index) or a byte
// stream (each write goes to the callback as it is produced).
class AsfMuxer {
 public:
  using Bytes = std::function<void(const uint8_t* data, size_t size)>;
  AsfMuxer();
  ~AsfMuxer();
  HRESULT OpenFile(const std::string& path, const MuxLayout& layout);
  HRESULT OpenStream(Bytes bytes, const MuxLayout& layout);
  // The packet's stream_index and times refer to the layout.
  HRESULT Write(const AVPacket* packet);
  // Writes the trailer and closes the output; again is a no-op.
  HRESULT Finish();
  bool IsOpen() const { return m_context != nullptr; }

 private:
  HRESULT Open(const MuxLayout& layout);
  void Free();
  static int WriteBytes(void* opaque, uint8_t* data, int size);

  AVFormatContext* m_context = nullptr;
  bool m_file = false;
  Bytes m_bytes;
  std::vector<MuxStream> m_streams;
};

// The status callbacks a sink keeps (IWMRegisterCallback) and tells of its events.
class StatusCallbacks {
 public:
  HRESULT Advise(IWMStatusCallback* callback, void* context);
  HRESULT Unadvise(IWMStatusCallback* callback, void* context);
  void Report(WMT_STATUS status, HRESULT hr);
  // The first advised object that answers IWMCredentialCallback, with its context.
  CComPtr<IWMCredentialCallback> Credentials();
  // A closed sink reports nothing more: the callbacks are let go (they usually hold the writer
  // that holds the sink).
  void Clear();

 private:
  std::mutex m_lock;
  std::vector<std::pair<CComPtr<IWMStatusCallback>, void*>> m_callbacks;
};

}  // namespace corvane::wmf

// The side of a sink of this layer that the writer talks to.
struct IWMPacketSink_I : IUnknown {
  STDMETHOD(PacketsBegin)(const corvane::wmf::MuxLayout& layout) PURE;
  STDMETHOD(PacketsWrite)(const AVPacket* packet) PURE;
  STDMETHOD(PacketsEnd)() PURE;
};
CORVANE_INTERFACE_ID(IWMPacketSink_I, "8E0B31A4-5C77-4D2B-9B7E-2F4A61C0D913");

