// The file source and splitter over libavformat: opens a file itself (IFileSourceFilter) or pulls
// a byte stream from an upstream IAsyncReader, offers one output pin per video or audio stream,
// reads packets on a thread of its own and delivers each pin's packets from a queue with its own
// thread, so that a renderer that holds one stream in pause does not starve the others.
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "CodecMap.h"
#include "FilterAliases.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}
#include "win/utf.h"
#include "windows.h"

namespace corvane::dshow::ffmpeg {
namespace {

// Containers are read with libavformat and their packets pushed out as DirectShow samples. Load
// and a connection of the input pin both lead to CSplitter::Open, which makes an output pin for
// each stream that has a media type. While the filter is active, one thread reads packets into the
// pins' queues and each active pin has a thread that delivers from its own queue. A seek flushes
// downstream, stops the reader, empties the queues and starts a new reader at the new position.
// Times are in units of 100 ns, and sample times count from the start of the segment.
constexpr REFERENCE_TIME kMax = 0x7FFFFFFFFFFFFFFFLL;
constexpr AVRational kDsTimeBase{1, 10000000};
// The limit for each pin. When one queue is full the reader waits, and the other pins live on what
// they have already queued.
constexpr size_t kQueuePackets = 200;
constexpr int kIoBuffer = 64 * 1024;

class CSplitter;

// One demuxed packet (or a stream mark) on its way to a pin.
struct QueueItem {
  // Segment and end marks travel in the same queue as the packets, so they reach the pin's peer in
  // the right order.
  enum Kind { Packet, NewSegment, EndOfStream } kind = Packet;
  // Owned by the item, but copying an item copies only the pointer. Exactly one place may free it:
  // a refused Push, ClearLocked, or DeliverLoop after delivery.
  AVPacket* packet = nullptr;
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, stopValid = false, sync = false, discontinuity = false;
  DWORD typeFlags = 0;  // the packet's samples to skip and to discard (PacketTrimFlags)
  REFERENCE_TIME segStart = 0, segStop = 0;
};

// A bounded queue between the read thread and one delivering thread. m_ready signals an item or
// the order to quit, m_room signals free space, and m_idle signals that no item is being
// delivered. m_busy holds from one Pop to the next, so it covers the delivery that happens outside
// the mutex.
class COutputQueue {
 public:
  ~COutputQueue() { Clear(); }
  // Waits for room; false when the queue was aborted meanwhile.
  bool Push(QueueItem item, const std::atomic<bool>& abort) {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_items.size() < kQueuePackets || abort || m_flushing; });
    // Push takes over the packet even when it refuses the item, so the caller must not touch it
    // afterwards. Marks carry a null packet, for which the free does nothing.
    if (abort || m_flushing) {
      av_packet_free(&item.packet);
      return false;
    }
    m_items.push_back(item);
    m_ready.notify_one();
    return true;
  }
  // Waits for an item; false when told to quit.
  bool Pop(QueueItem* item) {
    std::unique_lock lock(m_mutex);
    // Coming back for the next item is the sign that the last one has been delivered; a waiting
    // BeginFlush can now go on.
    m_busy = false;
    m_idle.notify_all();
    m_ready.wait(lock, [&] { return !m_items.empty() || m_quit; });
    // Quitting wins over items still queued; they are freed by a later Clear.
    if (m_quit) return false;
    *item = m_items.front();
    m_items.pop_front();
    m_busy = true;
    m_room.notify_all();
    return true;
  }
  // Drops what is queued and waits until the delivering thread is between items.
  void BeginFlush() {
    std::unique_lock lock(m_mutex);
    m_flushing = true;
    ClearLocked();
    m_room.notify_all();
    // The delivering thread may be blocked downstream, so the peer must have been told to flush
    // before this wait or it might not end.
    m_idle.wait(lock, [&] { return !m_busy; });
  }
  void EndFlush() {
    std::lock_guard lock(m_mutex);
    m_flushing = false;
  }
  // The abort flag is set outside the mutex. Taking the mutex here means a producer has either
  // seen the flag already or is waiting and gets the signal.
  void WakeProducers() {
    std::lock_guard lock(m_mutex);
    m_room.notify_all();
  }
  void Quit() {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_ready.notify_all();
    m_room.notify_all();
  }
  // Only for a time when no thread is in Pop or delivering, since it resets m_busy. It must also
  // come before the first Push of a run, because it drops what is queued.
  void Restart() {
    std::lock_guard lock(m_mutex);
    ClearLocked();
    m_quit = false;
    m_flushing = false;
    m_busy = false;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    ClearLocked();
  }

 private:
  void ClearLocked() {
    for (QueueItem& i : m_items) av_packet_free(&i.packet);
    m_items.clear();
  }
  std::mutex m_mutex;
  std::condition_variable m_ready, m_room, m_idle;
  std::deque<QueueItem> m_items;
  bool m_quit = false, m_flushing = false, m_busy = false;
};

// The input pin that takes a byte stream from an asynchronous reader.
class CSplitterInputPin : public CBaseInputPin {
 public:
  CSplitterInputPin(CSplitter* owner);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    // The subtype is not checked here; Open finds out from the data whether the container can be
    // read.
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int index, CMediaType* mt) override {
    if (index != 0) return S_FALSE;
    mt->majortype = MEDIATYPE_Stream;
    return S_OK;
  }

 protected:
  HRESULT CompleteConnect(IPin* pin) override;
  void BreakConnect() override;
  HRESULT OnReceive(IMediaSample*) override { return E_UNEXPECTED; }  // this pin pulls

 private:
  CSplitter* m_owner;
};

// One output pin per stream; seeking asked of the master pin moves the whole file.
class CSplitterOutputPin : public CBaseOutputPin, public IMediaSeeking, public IKsPropertySet, public IAMStreamConfig {
 public:
  CSplitterOutputPin(CSplitter* owner, std::u16string name, int stream, const CMediaType& mt);
  // A std::thread that is still joinable when destroyed ends the process, so the thread is joined
  // here if Inactive has not done so.
  ~CSplitterOutputPin() override { StopQueue(); }

  // Several COM bases declare these three methods. Sending them all to CBasePin gives the pin one
  // identity and one reference count.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return m_type.MatchesPartial(pmt) && m_type == *pmt ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int index, CMediaType* mt) override {
    if (index != 0) return S_FALSE;
    *mt = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // IMediaSeeking
  STDMETHOD(GetCapabilities)(DWORD* caps) override;
  STDMETHOD(CheckCapabilities)(DWORD* caps) override;
  STDMETHOD(IsFormatSupported)(const GUID* f) override { return MediaTimeFormat::IsSupported(f); }
  STDMETHOD(QueryPreferredFormat)(GUID* f) override { return MediaTimeFormat::Get(f); }
  STDMETHOD(GetTimeFormat)(GUID* f) override { return MediaTimeFormat::Get(f); }
  STDMETHOD(IsUsingTimeFormat)(const GUID* f) override { return MediaTimeFormat::IsSupported(f); }
  STDMETHOD(SetTimeFormat)(const GUID* f) override { return MediaTimeFormat::Set(f); }
  STDMETHOD(GetDuration)(LONGLONG* d) override;
  STDMETHOD(GetStopPosition)(LONGLONG* p) override;
  STDMETHOD(GetCurrentPosition)(LONGLONG* p) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
    if (!t) return E_POINTER;
    // A null format means the current one, which is media time, so the only conversion possible is
    // a copy.
    if ((tf && !IsEqualGUID(*tf, TIME_FORMAT_MEDIA_TIME)) || (sf && !IsEqualGUID(*sf, TIME_FORMAT_MEDIA_TIME)))
      return E_INVALIDARG;
    *t = s;
    return S_OK;
  }
  STDMETHOD(SetPositions)(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override;
  STDMETHOD(GetPositions)(LONGLONG* c, LONGLONG* s) override {
    if (c) GetCurrentPosition(c);
    if (s) GetStopPosition(s);
    return S_OK;
  }
  STDMETHOD(GetAvailable)(LONGLONG* e, LONGLONG* l) override {
    if (e) *e = 0;
    return l ? GetDuration(l) : S_OK;
  }
  // Only normal speed is accepted, in line with the rate of 1.0 that DeliverLoop announces with
  // each segment.
  STDMETHOD(SetRate)(double r) override { return r == 1.0 ? S_OK : E_NOTIMPL; }
  STDMETHOD(GetRate)(double* r) override {
    if (!r) return E_POINTER;
    *r = 1.0;
    return S_OK;
  }
  STDMETHOD(GetPreroll)(LONGLONG* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }

  // IKsPropertySet: the pin category (none of this source's pins capture).
  STDMETHOD(Set)(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Get)(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data || cb < sizeof(GUID)) return E_POINTER;
    *static_cast<GUID*>(data) = GUID_NULL;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  STDMETHOD(QuerySupported)(REFGUID set, DWORD id, DWORD* support) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = 1;  // KSPROPERTY_SUPPORT_GET
    return S_OK;
  }

  // IAMStreamConfig: the stream's one format.
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    // The format is fixed by the stream: setting the same one succeeds without any effect, and a
    // different one is refused.
    return m_type == *pmt ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = CreateMediaType(&m_type);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(GetNumberOfCapabilities)(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = 0;  // no capability record
    return S_OK;
  }
  STDMETHOD(GetStreamCaps)(int index, AM_MEDIA_TYPE** ppmt, BYTE*) override {
    if (index != 0) return S_FALSE;
    return GetFormat(ppmt);
  }

  int Stream() const { return m_stream; }
  COutputQueue& Queue() { return m_queue; }
  // Used by the read thread only: ReadLoop sets it for each run and ItemOf clears it with the
  // first packet, so one sample per run carries the mark.
  bool m_discontinuity = true;

 protected:
  void* FindInterface(REFIID riid) override {
    // Each interface lies at its own offset in the object, so the cast is needed before the
    // pointer becomes a void pointer.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return static_cast<IMediaSeeking*>(this);
    if (IsEqualIID(riid, IID_IKsPropertySet)) return static_cast<IKsPropertySet*>(this);
    if (IsEqualIID(riid, IID_IAMStreamConfig)) return static_cast<IAMStreamConfig*>(this);
    return CBaseOutputPin::FindInterface(riid);
  }

 private:
  void DeliverLoop();
  HRESULT DeliverPacket(const QueueItem& item);
  void StopQueue();

  CSplitter* m_splitter;
  int m_stream;
  CMediaType m_type;
  COutputQueue m_queue;
  std::thread m_thread;
};

class CSplitter : public CBaseFilter, public IFileSourceFilter {
 public:
  BEGIN_COM_MAP(CSplitter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IFileSourceFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  explicit CSplitter(const CLSID& clsid) : CBaseFilter(clsid), m_input(this) {
    // FFmpeg's own notices (damaged frames it conceals, thread counts) stay off the console.
    static const bool quiet = [] {
      // The level applies to the whole process, so it is set once, by the first splitter created.
      // Errors are still logged.
      av_log_set_level(AV_LOG_ERROR);
      return true;
    }();
    (void)quiet;
  }
  // The threads use the pins and the format context, so the filter is stopped before either is
  // released.
  void FinalRelease() {
    Stop();
    m_outputs.clear();
    Close();
  }

  int PinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
  CBasePin* PinAt(int index) override {
    if (index == 0) return &m_input;
    return index - 1 < static_cast<int>(m_outputs.size()) ? m_outputs[index - 1].get() : nullptr;
  }

  // IFileSourceFilter
  STDMETHOD(Load)(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    std::lock_guard lock(m_lock);
    // One filter opens one source: a second Load is refused while a stream is open, whether it
    // came from a file or from the input pin.
    if (m_ctx) return E_UNEXPECTED;
    if (HRESULT hr = Open(corvane::win::ToUtf8(file), nullptr); FAILED(hr)) return hr;
    // Stored only after a successful open, so GetCurFile fails until then. It also fails when the
    // data comes through the input pin.
    m_file = file;
    return S_OK;
  }
  STDMETHOD(GetCurFile)(LPOLESTR* name, AM_MEDIA_TYPE* mt) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (mt) *mt = AM_MEDIA_TYPE{};
    if (m_file.empty()) return E_FAIL;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(char16_t)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy_n(m_file.c_str(), m_file.size() + 1, *name);
    return S_OK;
  }

  // Opens the file or the reader's stream and makes the output pins.
  HRESULT Open(const std::string& path, IAsyncReader* reader) {
    m_reader = reader;
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return E_OUTOFMEMORY;
    if (reader) {
      auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
      m_io = avio_alloc_context(buffer, kIoBuffer, 0, this, &CSplitter::ReadPacket, nullptr, &CSplitter::SeekStream);
      if (!m_io) {
        avformat_free_context(ctx);
        return E_OUTOFMEMORY;
      }
      // libavformat does not free an I/O context supplied from outside, so Close has to do it.
      ctx->pb = m_io;
    }
    // On failure this call frees ctx itself. m_ctx is still null then, so Close only releases the
    // I/O context and the reader.
    int err = avformat_open_input(&ctx, reader ? "" : path.c_str(), nullptr, nullptr);
    if (err < 0) {
      Close();
      if (err == AVERROR(ENOENT)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      if (err == AVERROR(EACCES)) return E_ACCESSDENIED;
      return VFW_E_UNSUPPORTED_STREAM;
    }
    m_ctx = ctx;
    // Without this check an alias would open any container libavformat knows; the AVI alias, for
    // example, must turn down an MP4 file.
    if (!AliasReadsFormat(m_clsid, m_ctx->iformat->name)) {  // a splitter of another container kind
      Close();
      return VFW_E_UNSUPPORTED_STREAM;
    }
    // Reads ahead to fill in parameters that the header lacks. It has to precede MakePins, which
    // builds the media types from them.
    if (avformat_find_stream_info(m_ctx, nullptr) < 0) {
      Close();
      return VFW_E_UNSUPPORTED_STREAM;
    }
    MakePins();
    if (m_outputs.empty()) {
      Close();
      return VFW_E_UNSUPPORTED_STREAM;
    }
    // libavformat counts in microseconds here: a start of 1400000 becomes 14000000. ItemOf
    // subtracts it so that positions count from zero even when the file's own timestamps do not.
    m_fileStart = m_ctx->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(m_ctx->start_time, AV_TIME_BASE_Q, kDsTimeBase);
    m_duration = m_ctx->duration == AV_NOPTS_VALUE ? 0 : av_rescale_q(m_ctx->duration, AV_TIME_BASE_Q, kDsTimeBase);
    // With an unknown duration the stop position is the largest time, so no packet is dropped for
    // being too late.
    m_stop = m_duration ? m_duration : kMax;
    return S_OK;
  }

  void Close() {
    // The context goes first because it may still use m_io, and the reader goes after both because
    // the I/O callbacks call it.
    if (m_ctx) avformat_close_input(&m_ctx);
    if (m_io) {
      // libavformat may have replaced the buffer given to it, so the current one is freed, and
      // separately, since freeing the I/O context does not include it.
      av_freep(&m_io->buffer);
      avio_context_free(&m_io);
    }
    m_reader.Release();
    m_outputs.clear();
  }

  // Seeking through a pin: only the master pin moves the file, the others agree.
  HRESULT Seek(CSplitterOutputPin* pin, LONGLONG* current, DWORD cflags, LONGLONG* stop, DWORD sflags) {
    // A graph may send the same seek through every renderer. With video and audio connected, only
    // the request on the video pin acts, so the file moves once.
    if (pin != Master()) return S_OK;
    std::lock_guard seekLock(m_seekLock);
    REFERENCE_TIME start = m_start, end = m_stop;
    if (current && (cflags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) start = *current;
    // Relative to the start of the last seek, not to what is playing: with m_start at 50000000, a
    // move of 20000000 leads to 70000000, the 7 second mark.
    if (current && (cflags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning) start += *current;
    if (stop && (sflags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) end = *stop;
    if (stop && (sflags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning) end += *stop;
    if (start < 0) start = 0;
    const bool move = (cflags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    if (!move) {
      m_stop = end;
      return S_OK;
    }
    // No thread is running, so it is enough to note the positions; the next ReadLoop starts from
    // them.
    if (m_state == State_Stopped) {
      m_start = start;
      m_stop = end;
      return S_OK;
    }
    // The order matters. The flush downstream frees delivering threads that are blocked there, the
    // reader is then joined so that nothing new is queued, and BeginFlush waits for each delivery
    // to finish. Only after that may the flush end, or an old sample could arrive behind it.
    for (auto& out : m_outputs)
      if (out->IsConnected()) out->DeliverBeginFlush();
    StopReading();
    for (auto& out : m_outputs) out->Queue().BeginFlush();
    for (auto& out : m_outputs) {
      out->Queue().EndFlush();
      if (out->IsConnected()) out->DeliverEndFlush();
    }
    // Changed only between two readers, because ReadLoop and ItemOf compute sample times from
    // m_start.
    m_start = start;
    m_stop = end;
    StartReading();
    return S_OK;
  }

  // Prefers a connected video pin, then any connected pin, then the first pin. Null when there are
  // no pins.
  CSplitterOutputPin* Master() {
    for (auto& out : m_outputs)
      if (out->IsConnected() && IsEqualGUID(out->MediaType().majortype, MEDIATYPE_Video)) return out.get();
    for (auto& out : m_outputs)
      if (out->IsConnected()) return out.get();
    return m_outputs.empty() ? nullptr : m_outputs.front().get();
  }

  REFERENCE_TIME Duration() const { return m_duration; }
  REFERENCE_TIME StartPosition() const { return m_start; }
  REFERENCE_TIME StopPosition() const { return m_stop; }
  std::atomic<bool>& ReadAbort() { return m_abortRead; }

 protected:
  HRESULT OnActive() override {
    StartReading();
    return S_OK;
  }
  HRESULT OnInactive() override {
    StopReading();
    return S_OK;
  }

 private:
  friend class CSplitterInputPin;

  void MakePins() {
    int video = 0, audio = 0;
    const bool ts = std::string(m_ctx->iformat->name) == "mpegts";
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
      AVStream* st = m_ctx->streams[i];
      CMediaType mt;
      if (!StreamMediaType(st, &mt)) {
        // Tells the demuxer that it may drop this stream's packets, as there is no pin to take
        // them.
        st->discard = AVDISCARD_ALL;
        continue;
      }
      const bool isVideo = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      // Video and audio are counted separately: the first is named "Video", the next "Video 2".
      // Transport streams are named by PID and program instead, such as "Video PID 256 Pr 1".
      int& n = isVideo ? video : audio;
      std::string name = isVideo ? "Video" : "Audio";
      if (ts) {
        int program = 0;
        // Finds the first program with a number other than zero that contains the stream; 0
        // remains when there is none.
        for (unsigned p = 0; p < m_ctx->nb_programs && program == 0; ++p)
          for (unsigned k = 0; k < m_ctx->programs[p]->nb_stream_indexes; ++k)
            if (m_ctx->programs[p]->stream_index[k] == i) program = m_ctx->programs[p]->program_num;
        name += " PID " + std::to_string(st->id) + " Pr " + std::to_string(program);
      } else if (n > 0) {
        name += " " + std::to_string(n + 1);
      }
      ++n;
      // The pin keeps the libavformat stream index. It can differ from the pin's place in
      // m_outputs because streams without a media type are passed over.
      m_outputs.push_back(std::make_unique<CSplitterOutputPin>(this, corvane::win::ToUtf16(name), static_cast<int>(i), mt));
    }
  }

  CSplitterOutputPin* PinOfStream(int stream) {
    for (auto& out : m_outputs)
      if (out->Stream() == stream) return out.get();
    return nullptr;
  }

  void StartReading() {
    // The last reader must have been joined, since assigning to a joinable std::thread ends the
    // process. The flag is cleared first or the new loop would stop at once.
    m_abortRead = false;
    m_reading = std::thread([this] { ReadLoop(); });
  }
  void StopReading() {
    // The flag comes before the wake-up: a reader waiting for room checks it on waking, and would
    // otherwise go back to sleep and never be joined.
    m_abortRead = true;
    for (auto& out : m_outputs) out->Queue().WakeProducers();
    if (m_reading.joinable()) m_reading.join();
  }

  // The packet loop: seek to the start, announce the segment, queue packets, end every stream.
  void ReadLoop() {
    // The first run from zero needs no seek because the demuxer already stands at the beginning.
    // Later runs seek even to zero, as packets have been read.
    if (m_start > 0 || m_readOnce) {
      // Back to the file's own clock and to microseconds: position 100000000 with a file start of
      // 14000000 gives 11400000.
      const int64_t ts = av_rescale_q(m_start + m_fileStart, kDsTimeBase, AV_TIME_BASE_Q);
      // The target is also the upper limit, so reading resumes at or before it and a decoder can
      // get the key frame it needs. Packets before the target get negative times.
      avformat_seek_file(m_ctx, -1, INT64_MIN, ts, ts, 0);
    }
    m_readOnce = true;
    for (auto& out : m_outputs) {
      out->m_discontinuity = true;
      QueueItem seg;
      seg.kind = QueueItem::NewSegment;
      seg.segStart = m_start;
      seg.segStop = m_stop;
      if (out->IsConnected()) out->Queue().Push(seg, m_abortRead);
    }
    AVPacket* pkt = av_packet_alloc();
    while (!m_abortRead) {
      if (av_read_frame(m_ctx, pkt) < 0) break;  // the end of the file, or damage that ends it
      CSplitterOutputPin* out = PinOfStream(pkt->stream_index);
      // Nothing empties the queue of an unconnected pin; its packets would fill it and hold up the
      // reader for all pins.
      if (!out || !out->IsConnected()) {
        av_packet_unref(pkt);
        continue;
      }
      QueueItem item = ItemOf(pkt, m_ctx->streams[pkt->stream_index], out);
      // Both sides count from the segment start. Playing from 2 s to 5 s gives a limit of
      // 30000000, and a packet at 6 s has start 40000000 and is dropped. Reading goes on, since
      // other packets may still be in range; packets without a time pass.
      if (item.timed && item.start > m_stop - m_start) {
        av_packet_unref(pkt);
        continue;  // past the stop position
      }
      // pkt is reused for the next read, so the queue gets a packet of its own that holds a
      // reference to the data.
      item.packet = av_packet_clone(pkt);
      av_packet_unref(pkt);
      if (!out->Queue().Push(item, m_abortRead)) break;
    }
    av_packet_free(&pkt);
    // A reader stopped by a seek or a stop has not reached the end, so it must not announce one.
    if (m_abortRead) return;
    for (auto& out : m_outputs) {
      QueueItem eos;
      eos.kind = QueueItem::EndOfStream;
      if (out->IsConnected()) out->Queue().Push(eos, m_abortRead);
    }
  }

  QueueItem ItemOf(const AVPacket* pkt, const AVStream* st, CSplitterOutputPin* out) {
    QueueItem item;
    // Some packets carry only a decoding time, which then serves as the start.
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (pts != AV_NOPTS_VALUE) {
      item.timed = true;
      // In a 1/90000 time base, pts 216000 is 24000000; with a file start of 14000000 and m_start
      // 0 the sample starts at 10000000, one second in.
      item.start = av_rescale_q(pts, st->time_base, kDsTimeBase) - m_fileStart - m_start;
      if (pkt->duration > 0) {
        item.stopValid = true;
        item.stop = item.start + av_rescale_q(pkt->duration, st->time_base, kDsTimeBase);
      }
    }
    item.sync = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    size_t size = 0;
    // The first eight bytes hold the two counts, so shorter data is ignored.
    // CDecoderFilter::Decode unpacks the flags into the same layout.
    if (const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size); skip && size >= 8)
      item.typeFlags = PacketTrimFlags(AV_RL32(skip), AV_RL32(skip + 4));
    item.discontinuity = out->m_discontinuity;
    // Building an item therefore changes the pin: call this once for each packet that is looked
    // at, in reading order.
    out->m_discontinuity = false;
    return item;
  }

  // libavformat's reads through the upstream reader.
  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<CSplitter*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(self->m_reader->Length(&total, &available))) return AVERROR(EIO);
    // libavformat expects this code at the end of the data, not a count of zero.
    if (self->m_pos >= total) return AVERROR_EOF;
    // Cut to what is left, so the reader is never asked for bytes past the end: with 100000 bytes
    // in total and position 98304, a request for 65536 becomes 1696.
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(size, total - self->m_pos));
    if (FAILED(self->m_reader->SyncRead(self->m_pos, n, buf))) return AVERROR(EIO);
    self->m_pos += n;
    return n;
  }
  static int64_t SeekStream(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CSplitter*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(self->m_reader->Length(&total, &available))) return -1;
    switch (whence & ~AVSEEK_FORCE) {
      // A question for the length only; the position must not move.
      case AVSEEK_SIZE: return total;
      case SEEK_SET: self->m_pos = offset; break;
      case SEEK_CUR: self->m_pos += offset; break;
      case SEEK_END: self->m_pos = total + offset; break;
      default: return -1;
    }
    return self->m_pos;
  }

  CSplitterInputPin m_input;
  std::vector<std::unique_ptr<CSplitterOutputPin>> m_outputs;
  std::u16string m_file;
  AVFormatContext* m_ctx = nullptr;
  // Set only when reading through an upstream reader; for a path, libavformat opens and closes the
  // file itself.
  AVIOContext* m_io = nullptr;
  CComPtr<IAsyncReader> m_reader;
  // The place in the upstream stream of the next ReadPacket; SyncRead takes an explicit position,
  // so it is tracked here.
  int64_t m_pos = 0;
  REFERENCE_TIME m_fileStart = 0, m_duration = 0;
  // Positions count from the start of the file, with m_fileStart already taken off.
  REFERENCE_TIME m_start = 0, m_stop = kMax;
  bool m_readOnce = false;
  std::mutex m_seekLock;
  std::atomic<bool> m_abortRead{false};
  std::thread m_reading;
};

// ---- input pin ----

CSplitterInputPin::CSplitterInputPin(CSplitter* owner) : CBaseInputPin(owner, u"Input"), m_owner(owner) {}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pin) {
  CComQIPtr<IAsyncReader> reader(pin);
  // The data is pulled, so a peer that does not offer IAsyncReader is of no use even if its media
  // type fits.
  if (!reader) return VFW_E_NO_TRANSPORT;
  // Also true after a disconnection, since the opened stream is kept; the filter does not take a
  // second source.
  if (m_owner->m_ctx) return VFW_E_ALREADY_CONNECTED;
  return m_owner->Open({}, reader);
}

// The opened stream and its output pins stay until the filter goes: peers may still hold the pins.
void CSplitterInputPin::BreakConnect() { CBaseInputPin::BreakConnect(); }

// ---- output pin ----

CSplitterOutputPin::CSplitterOutputPin(CSplitter* owner, std::u16string name, int stream, const CMediaType& mt)
    : CBaseOutputPin(owner, std::move(name)), m_splitter(owner), m_stream(stream), m_type(mt) {}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) {
  LONG size = 256 * 1024;
  int w = 0, h = 0;
  CodecInput in;
  if (ParseVideoInput(m_type, &in)) {
    w = in.width;
    h = in.height;
  }
  // Room for three bytes per pixel, and at least 1 MiB: 1920 x 1080 needs 6220800 bytes, while 640
  // x 480 would need 921600 and gets 1048576. Compressed audio keeps 262144.
  if (w > 0 && h > 0) size = std::max<LONG>(1 << 20, w * h * 3);
  if (IsUncompressedAudio(m_type)) size = std::max<LONG>(size, 1 << 20);
  req->cBuffers = std::max<LONG>(req->cBuffers, 4);
  req->cbBuffer = std::max<LONG>(req->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual{};
  if (HRESULT hr = alloc->SetProperties(req, &actual); FAILED(hr)) return hr;
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

HRESULT CSplitterOutputPin::Active() {
  if (HRESULT hr = CBaseOutputPin::Active(); FAILED(hr)) return hr;
  // Must come before the thread starts: m_quit is still set from the last stop and would end
  // DeliverLoop at once.
  m_queue.Restart();
  m_thread = std::thread([this] { DeliverLoop(); });
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  const HRESULT hr = CBaseOutputPin::Inactive();  // frees a thread that waits for a buffer
  StopQueue();
  return hr;
}

void CSplitterOutputPin::StopQueue() {
  m_queue.Quit();
  // Joined before the queue is cleared, so nothing is being delivered when StopQueue returns.
  // Calling it again does no harm.
  if (m_thread.joinable()) m_thread.join();
  m_queue.Clear();
}

void CSplitterOutputPin::DeliverLoop() {
  QueueItem item;
  // Delivery results are not looked at: after a refusal, as during a flush, the loop goes on
  // taking items, so the queue still empties. Only Quit ends it.
  while (m_queue.Pop(&item)) {
    switch (item.kind) {
      case QueueItem::NewSegment: DeliverNewSegment(item.segStart, item.segStop, 1.0); break;
      case QueueItem::EndOfStream: DeliverEndOfStream(); break;
      case QueueItem::Packet:
        DeliverPacket(item);
        av_packet_free(&item.packet);
        break;
    }
  }
}

HRESULT CSplitterOutputPin::DeliverPacket(const QueueItem& item) {
  CComPtr<IMediaSample> sample;
  // Waits for a free buffer. A renderer in pause holds up this pin's thread here and not the
  // reader, until the queue is full.
  if (HRESULT hr = GetDeliveryBuffer(&sample); FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // A packet larger than the agreed buffer is dropped whole; the next one is still tried.
  if (item.packet->size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  std::memcpy(data, item.packet->data, static_cast<size_t>(item.packet->size));
  sample->SetActualDataLength(item.packet->size);
  if (item.timed) {
    REFERENCE_TIME start = item.start, stop = item.stop;
    // Without a stop time only the start is set, and CDecoderFilter::Decode then takes the
    // duration as 0.
    sample->SetTime(&start, item.stopValid ? &stop : nullptr);
  }
  sample->SetSyncPoint(item.sync);
  sample->SetDiscontinuity(item.discontinuity);
  if (item.typeFlags) SetTypeSpecificFlags(sample, item.typeFlags);
  return Deliver(sample);
}

STDMETHODIMP CSplitterOutputPin::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
          AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}
STDMETHODIMP CSplitterOutputPin::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD mine = 0;
  GetCapabilities(&mine);
  const DWORD wanted = *caps;
  *caps &= mine;
  // S_OK when all the wanted capabilities are there, S_FALSE when only some are, E_FAIL when none
  // is. The caller finds the supported part in caps; asking for nothing gives S_OK.
  return *caps == wanted ? S_OK : (*caps ? S_FALSE : E_FAIL);
}
STDMETHODIMP CSplitterOutputPin::GetDuration(LONGLONG* d) {
  if (!d) return E_POINTER;
  *d = m_splitter->Duration();
  return S_OK;
}
STDMETHODIMP CSplitterOutputPin::GetStopPosition(LONGLONG* p) {
  if (!p) return E_POINTER;
  *p = m_splitter->StopPosition();
  return S_OK;
}
// Reports where the current segment began; it does not advance during playback.
STDMETHODIMP CSplitterOutputPin::GetCurrentPosition(LONGLONG* p) {
  if (!p) return E_POINTER;
  *p = m_splitter->StartPosition();
  return S_OK;
}
STDMETHODIMP CSplitterOutputPin::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  return m_splitter->Seek(this, c, cf, s, sf);
}

// The splitter under its own id and as the stand-ins of the system's ASF reader and DV splitter.
using CFileSplitter = CFilterClass<CSplitter, &CLSID_CorvaneFileSplitter>;
using CAsfReader = CFilterClass<CSplitter, &CLSID_WMAsfReader>;
using CDvSplitter = CFilterClass<CSplitter, &CLSID_DVSplitter>;
// The splitter under the names of the splitters that decoder tables name (see FilterAliases.h).
using CWaveParser = CFilterClass<CSplitter, &CLSID_WaveParser>;
using CAviSplitter = CFilterClass<CSplitter, &CLSID_AviSplitter>;
using CMpeg1Splitter = CFilterClass<CSplitter, &CLSID_MPEG1Splitter>;
using CMpeg2Demultiplexer = CFilterClass<CSplitter, &CLSID_MPEG2Demultiplexer>;
using CMpeg2Splitter = CFilterClass<CSplitter, &CLSID_MMSPLITTER>;
using CMpeg4Splitter = CFilterClass<CSplitter, &CLSID_CorvaneMpeg4Splitter>;
using CMxfReader = CFilterClass<CSplitter, &CLSID_CorvaneMxfReader>;

}  // namespace
}  // namespace corvane::dshow::ffmpeg

// The entries create the same CSplitter under different class ids, and the id decides what Open
// accepts. The first three ids have no row in the alias table, so they take any container
// libavformat can open; the others are held to the formats in their row.
OBJECT_ENTRY_AUTO(CLSID_CorvaneFileSplitter, corvane::dshow::ffmpeg::CFileSplitter)
OBJECT_ENTRY_AUTO(CLSID_WMAsfReader, corvane::dshow::ffmpeg::CAsfReader)
OBJECT_ENTRY_AUTO(CLSID_DVSplitter, corvane::dshow::ffmpeg::CDvSplitter)
OBJECT_ENTRY_AUTO(CLSID_WaveParser, corvane::dshow::ffmpeg::CWaveParser)
OBJECT_ENTRY_AUTO(CLSID_AviSplitter, corvane::dshow::ffmpeg::CAviSplitter)
OBJECT_ENTRY_AUTO(CLSID_MPEG1Splitter, corvane::dshow::ffmpeg::CMpeg1Splitter)
OBJECT_ENTRY_AUTO(CLSID_MPEG2Demultiplexer, corvane::dshow::ffmpeg::CMpeg2Demultiplexer)
OBJECT_ENTRY_AUTO(CLSID_MMSPLITTER, corvane::dshow::ffmpeg::CMpeg2Splitter)
OBJECT_ENTRY_AUTO(CLSID_CorvaneMpeg4Splitter, corvane::dshow::ffmpeg::CMpeg4Splitter)
OBJECT_ENTRY_AUTO(CLSID_CorvaneMxfReader, corvane::dshow::ffmpeg::CMxfReader)
