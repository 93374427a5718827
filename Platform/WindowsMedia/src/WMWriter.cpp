// The writer: a profile gives its inputs (one per stream, in the profile's order), each input
// takes uncompressed samples in the format set on it, the stream's encoder compresses them, and
// every sink gets the packets. The sinks begin at the first video sample (or the first sample of
// a profile without video): its pixel aspect becomes the stream's aspect and its timecode the
// file's "timecode" tag; packets encoded before that wait for it.
#include <deque>
#include <map>
#include <mutex>

#include "WMEncoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvane::wmf {

namespace {
// ---- samples ----
class CWMSample final : public CRefCounted<CWMSample, INSSBuffer3> {
 public:
  // The length starts at the full size, so a caller who fills the whole buffer need not call
  // SetLength.
  explicit CWMSample(DWORD size) : m_bytes(size), m_length(size) {}

  STDMETHOD(GetLength)(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = m_length;
    return S_OK;
  }
  // Changes the used length and leaves the allocation alone, so pointers from GetBuffer stay valid
  // and the length can grow again up to the allocated size.
  STDMETHOD(SetLength)(DWORD length) override {
    if (length > m_bytes.size()) return E_INVALIDARG;
    m_length = length;
    return S_OK;
  }
  STDMETHOD(GetMaxSize)(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<DWORD>(m_bytes.size());
    return S_OK;
  }
  STDMETHOD(GetBuffer)(BYTE** pp) override {
    if (!pp) return E_POINTER;
    *pp = m_bytes.data();
    return S_OK;
  }
  STDMETHOD(GetBufferAndLength)(BYTE** pp, DWORD* p) override {
    if (!pp || !p) return E_POINTER;
    *pp = m_bytes.data();
    *p = m_length;
    return S_OK;
  }
  STDMETHOD(GetSampleProperties)(DWORD, BYTE*) override { return E_NOTIMPL; }
  STDMETHOD(SetSampleProperties)(DWORD, BYTE*) override { return E_NOTIMPL; }
  STDMETHOD(SetProperty)(GUID id, void* data, DWORD size) override {
    // Null data with size 0 is allowed and stores an empty value. The bytes are copied, and a
    // second call with the same id replaces the first value.
    if (!data && size) return E_POINTER;
    const auto* bytes = static_cast<const BYTE*>(data);
    m_properties[id] = std::vector<BYTE>(bytes, bytes + size);
    return S_OK;
  }
  STDMETHOD(GetProperty)(GUID id, void* data, DWORD* size) override {
    if (!size) return E_POINTER;
    const auto it = m_properties.find(id);
    if (it == m_properties.end()) return E_INVALIDARG;
    return CopyProperty(it->second, static_cast<BYTE*>(data), size);
  }

  using Properties = std::map<GUID, std::vector<BYTE>, bool (*)(const GUID&, const GUID&)>;
  const Properties& Props() const { return m_properties; }

  // Serves GetProperty and the writer's GetRecordProperty. The needed size is written in every
  // case: with a 4-byte value and room for 2, the caller gets 4 and the insufficient buffer error;
  // with null data, 4 and S_OK.
  static HRESULT CopyProperty(const std::vector<BYTE>& value, BYTE* data, DWORD* size) {
    // Read before the next line overwrites it with the needed size.
    const DWORD room = *size;
    *size = static_cast<DWORD>(value.size());
    if (!data) return S_OK;
    if (room < value.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(value.begin(), value.end(), data);
    return S_OK;
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_INSSBuffer) || IsEqualIID(riid, IID_INSSBuffer2))
      return Answer(static_cast<INSSBuffer3*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  // Any strict order will do for the map; this one compares the raw bytes and has no meaning
  // beyond that.
  static bool Less(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
  std::vector<BYTE> m_bytes;
  DWORD m_length;
  // The comparer is a plain function pointer, so it has to be given here; a default-built map
  // would hold a null one. Copies of the map, such as those in the records, take it along.
  Properties m_properties{&CWMSample::Less};
};

// ---- input properties ----
class CWMInputProps final : public CRefCounted<CWMInputProps, IWMInputMediaProps> {
 public:
  CWMInputProps(const AM_MEDIA_TYPE& type, std::u16string connection) : m_connection(std::move(connection)) {
    // A failed copy leaves an all-zero type, so the destructor has no half-copied format to free.
    if (FAILED(CopyMediaType(&m_type, &type))) m_type = AM_MEDIA_TYPE{};
  }
  ~CWMInputProps() override { FreeMediaType(m_type); }

  STDMETHOD(GetType)(GUID* p) override {
    if (!p) return E_POINTER;
    *p = m_type.majortype;
    return S_OK;
  }
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcb) override {
    return MediaTypeCopyOut(m_type, pType, pcb);
  }
  STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* pType) override {
    if (!pType) return E_POINTER;
    // The new type is copied in full before the old one is freed, so a failed copy leaves the
    // object as it was.
    AM_MEDIA_TYPE copy{};
    const HRESULT hr = CopyMediaType(&copy, pType);
    if (FAILED(hr)) return hr;
    // The object keeps no reference to a foreign object: the one that came with the copy is
    // released and cleared.
    if (copy.pUnk) {
      copy.pUnk->Release();
      copy.pUnk = nullptr;
    }
    FreeMediaType(m_type);
    m_type = copy;
    return S_OK;
  }
  STDMETHOD(GetConnectionName)(WCHAR* p, WORD* cch) override { return CopyName(m_connection, p, cch); }
  STDMETHOD(GetGroupName)(WCHAR* p, WORD* cch) override { return CopyName(std::u16string(), p, cch); }

  const AM_MEDIA_TYPE& Type() const { return m_type; }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IWMMediaProps)) return Answer(static_cast<IWMInputMediaProps*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  AM_MEDIA_TYPE m_type{};
  std::u16string m_connection;
};

// One input: its stream, the format set on it, its encoder while writing and its settings.
struct Input {
  // A clone made by SetProfile, so the input does not share the profile's own stream object.
  CComPtr<CWMStreamConfig> stream;
  // Owned, but Input has no destructor that frees it. ClearInputs and SetInputProps do that by
  // hand; moving an Input just copies the pointers inside.
  AM_MEDIA_TYPE type{};
  // Set from BeginWriting to EndWriting, null otherwise.
  std::unique_ptr<StreamEncoder> encoder;
  std::map<std::u16string, std::pair<WMT_ATTR_DATATYPE, std::vector<BYTE>>> settings;
  struct Record {
    QWORD time;
    CWMSample::Properties props;
  };
  std::deque<Record> records;
};

// Limit for each input; the oldest record goes first.
constexpr size_t kRecordsKept = 256;
// With 256 packets waiting, the next one makes Deliver begin the sinks without a picture. The 256
// go out first, then the new one.
constexpr size_t kPendingMax = 256;  // packets kept for the sinks before they begin

// 0x01020304 gives "01:02:03:04". An extension that is too short gives an empty text.
std::string TimecodeText(const std::vector<BYTE>& extension) {
  if (extension.size() < sizeof(WMT_TIMECODE_EXTENSION_DATA)) return {};
  WMT_TIMECODE_EXTENSION_DATA data;
  // Copied out because a byte vector promises no alignment for the structure.
  std::memcpy(&data, extension.data(), sizeof data);
  // Each field is two BCD digits; a byte that is no BCD is taken as a plain number.
  auto field = [](DWORD byte) {
    // 0x59 has the digits 5 and 9 and gives 59. In 0x5A the low digit is 10, so the byte is taken
    // whole as 90.
    const DWORD hi = byte >> 4, lo = byte & 15;
    return hi < 10 && lo < 10 ? hi * 10 + lo : byte;
  };
  // The longest text is "255:255:255:255", 15 characters and the terminator, so 16 is just enough.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", field(data.dwTimecode >> 24), field((data.dwTimecode >> 16) & 0xFF),
                field((data.dwTimecode >> 8) & 0xFF), field(data.dwTimecode & 0xFF));
  return text;
}

class CWMWriter final
    : public CRefCounted<CWMWriter, IWMWriter, IWMWriterAdvanced2, IWMWriterSampleRecord> {
 public:
  ~CWMWriter() override {
    std::lock_guard guard(m_lock);
    FreePending();
    ClearInputs();
  }

  // ---- IWMWriter ----
  STDMETHOD(SetProfileByID)(REFGUID) override { return NS_E_INVALID_PROFILE; }
  STDMETHOD(SetProfile)(IWMProfile* profile) override {
    CWMProfile* own = ProfileOf(profile);
    if (!own) return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    if (m_writing) return NS_E_INVALID_REQUEST;
    // Every stream is checked before the old inputs are cleared, so a profile with an unknown
    // codec leaves the previous setup in place.
    for (const auto& stream : own->Streams())
      if (!CodecBySubtype(stream->MediaType().majortype, stream->MediaType().subtype))
        return stream->IsVideo() ? NS_E_VIDEO_CODEC_NOT_INSTALLED : NS_E_AUDIO_CODEC_NOT_INSTALLED;
    ClearInputs();
    for (const auto& stream : own->Streams()) {
      Input input;
      input.stream = stream->Clone();
      if (!input.stream) return E_OUTOFMEMORY;
      // Each input starts with a default format, so SetInputProps is needed only for a different
      // one.
      DefaultInputType(*input.stream, input.type);
      m_inputs.push_back(std::move(input));
    }
    m_profiled = true;
    return S_OK;
  }
  STDMETHOD(SetOutputFilename)(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHOD(GetInputCount)(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = static_cast<DWORD>(m_inputs.size());
    return S_OK;
  }
  // Hands out a new object with a copy of the format. Changing it has no effect on the input until
  // it is passed to SetInputProps.
  STDMETHOD(GetInputProps)(DWORD n, IWMInputMediaProps** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    *pp = CWMInputProps::Make(m_inputs[n].type, m_inputs[n].stream->ConnectionName()).Detach();
    return S_OK;
  }
  STDMETHOD(SetInputProps)(DWORD n, IWMInputMediaProps* props) override {
    // Only this layer's own class is accepted, since the format is read through Type() rather than
    // through the interface.
    auto* own = props ? dynamic_cast<CWMInputProps*>(props) : nullptr;
    if (!own) return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    if (m_writing) return NS_E_INVALID_REQUEST;
    Input& input = m_inputs[n];
    // A throwaway encoder answers whether the stream can take the format. It is never opened;
    // BeginWriting makes the real one.
    std::unique_ptr<StreamEncoder> probe;
    HRESULT hr = MakeEncoder(*input.stream, probe);
    if (SUCCEEDED(hr)) hr = probe->Accepts(own->Type());
    if (FAILED(hr)) return hr;
    // The old format is freed only once the copy has succeeded, so each error path keeps the input
    // usable.
    AM_MEDIA_TYPE copy{};
    hr = CopyMediaType(&copy, &own->Type());
    if (FAILED(hr)) return hr;
    FreeMediaType(input.type);
    input.type = copy;
    return S_OK;
  }
  // Each input offers one format, number 0, which is the one currently set.
  STDMETHOD(GetInputFormatCount)(DWORD n, DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    *p = 1;
    return S_OK;
  }
  STDMETHOD(GetInputFormat)(DWORD n, DWORD format, IWMInputMediaProps** pp) override {
    if (format != 0) return E_INVALIDARG;
    return GetInputProps(n, pp);
  }
  STDMETHOD(BeginWriting)() override;
  STDMETHOD(EndWriting)() override;
  STDMETHOD(AllocateSample)(DWORD size, INSSBuffer** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    // The sample's buffer is allocated in its constructor; the exception must not leave a COM
    // method, so it becomes an HRESULT.
    try {
      *pp = CWMSample::Make(size).Detach();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  STDMETHOD(WriteSample)(DWORD n, QWORD time, DWORD flags, INSSBuffer* sample) override;
  STDMETHOD(Flush)() override { return S_OK; }

  // ---- IWMWriterAdvanced2 ----
  STDMETHOD(GetSinkCount)(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = static_cast<DWORD>(m_sinks.size());
    return S_OK;
  }
  STDMETHOD(GetSink)(DWORD n, IWMWriterSink** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    std::lock_guard guard(m_lock);
    if (n >= m_sinks.size()) return E_INVALIDARG;
    return m_sinks[n].sink.CopyTo(pp);
  }
  STDMETHOD(AddSink)(IWMWriterSink* sink) override {
    // A sink has to offer the packet interface, because the writer sends nothing through the
    // IWMWriterSink calls.
    CComQIPtr<IWMPacketSink_I> packets(sink);
    if (!packets) return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    if (m_writing) return NS_E_INVALID_REQUEST;
    for (const auto& held : m_sinks)
      if (held.sink.p == sink) return E_INVALIDARG;
    m_sinks.push_back({CComPtr<IWMWriterSink>(sink), CComPtr<IWMPacketSink_I>(packets.p)});
    return S_OK;
  }
  STDMETHOD(RemoveSink)(IWMWriterSink* sink) override {
    std::lock_guard guard(m_lock);
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
      if (it->sink.p == sink) {
        m_sinks.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  STDMETHOD(WriteStreamSample)(WORD, QWORD, DWORD, QWORD, DWORD, INSSBuffer*) override { return E_NOTIMPL; }
  STDMETHOD(SetLiveSource)(BOOL live) override {
    std::lock_guard guard(m_lock);
    m_live = live != FALSE;
    return S_OK;
  }
  STDMETHOD(IsRealTime)(BOOL* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = m_live ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHOD(GetWriterTime)(QWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = m_lastTime;
    return S_OK;
  }
  STDMETHOD(GetStatistics)(WORD, void*) override { return E_NOTIMPL; }
  STDMETHOD(SetSyncTolerance)(DWORD ms) override {
    m_syncTolerance = ms;
    return S_OK;
  }
  STDMETHOD(GetSyncTolerance)(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = m_syncTolerance;
    return S_OK;
  }
  STDMETHOD(GetInputSetting)(DWORD n, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* cb) override {
    if (!name || !type || !cb) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    const auto it = m_inputs[n].settings.find(name);
    if (it == m_inputs[n].settings.end()) return E_INVALIDARG;
    *type = it->second.first;
    const auto& bytes = it->second.second;
    // The caller's room is saved before the needed size replaces it. A null value asks for the
    // type and size alone.
    const WORD room = *cb;
    *cb = static_cast<WORD>(bytes.size());
    if (!value) return S_OK;
    if (room < bytes.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(bytes.begin(), bytes.end(), value);
    return S_OK;
  }
  STDMETHOD(SetInputSetting)(DWORD n, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                             WORD cb) override {
    if (!name || (!value && cb)) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    m_inputs[n].settings[name] = {type, std::vector<BYTE>(value, value + cb)};
    return S_OK;
  }

  // ---- IWMWriterSampleRecord ----
  STDMETHOD(GetRecordCount)(DWORD n, DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size()) return E_INVALIDARG;
    *p = static_cast<DWORD>(m_inputs[n].records.size());
    return S_OK;
  }
  // Record 0 is the oldest one kept, so indexes shift once the limit is reached.
  STDMETHOD(GetRecordProperty)(DWORD n, DWORD record, REFGUID id, QWORD* time, BYTE* data, DWORD* cb) override {
    if (!cb) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (n >= m_inputs.size() || record >= m_inputs[n].records.size()) return E_INVALIDARG;
    const Input::Record& r = m_inputs[n].records[record];
    // Filled before the property is looked up, so the caller gets the sample's time even when the
    // result is E_INVALIDARG for a missing property.
    if (time) *time = r.time;
    const auto it = r.props.find(id);
    if (it == r.props.end()) return E_INVALIDARG;
    return CWMSample::CopyProperty(it->second, data, cb);
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IWMWriterAdvanced)) return Answer(static_cast<IWMWriterAdvanced2*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  // Two interfaces of one sink: the first serves GetSink and the comparison in AddSink and
  // RemoveSink, the second takes the packets.
  struct HeldSink {
    CComPtr<IWMWriterSink> sink;
    CComPtr<IWMPacketSink_I> packets;
  };

  // The formats must be freed before the vector is cleared, since destroying an Input does not
  // free them.
  void ClearInputs() {
    for (Input& input : m_inputs) FreeMediaType(input.type);
    m_inputs.clear();
  }
  bool HasVideo() const {
    for (const Input& input : m_inputs)
      if (input.stream->IsVideo()) return true;
    return false;
  }
  HRESULT BeginSinks(const CWMSample* first);
  void Deliver(AVPacket* packet, size_t input);
  void FreePending();
  void Record(Input& input, QWORD time, const CWMSample& sample);

  // Held during encoding and while the sinks are called. BeginSinks, Deliver, Record, FreePending
  // and ClearInputs expect the caller to hold it and must not lock again.
  std::mutex m_lock;
  std::vector<Input> m_inputs;
  std::vector<HeldSink> m_sinks;
  // Holds clones owned by the writer, in the order the encoders gave them; FreePending releases
  // them.
  std::vector<AVPacket*> m_pending;  // encoded before the sinks began
  bool m_profiled = false, m_writing = false, m_sinksBegun = false, m_live = false;
  DWORD m_syncTolerance = 3000;
  QWORD m_lastTime = 0;
};

STDMETHODIMP CWMWriter::BeginWriting() {
  std::lock_guard guard(m_lock);
  if (!m_profiled) return NS_E_NOT_CONFIGURED;
  if (m_writing) return NS_E_INVALID_REQUEST;
  for (Input& input : m_inputs) {
    HRESULT hr = MakeEncoder(*input.stream, input.encoder);
    if (SUCCEEDED(hr)) hr = input.encoder->Open(input.type);
    if (FAILED(hr)) {
      // One failure undoes all encoders, including those already opened, and m_writing stays false
      // so the caller can try again.
      for (Input& opened : m_inputs) opened.encoder.reset();
      return hr;
    }
    // Cleared at the start rather than in EndWriting, so the records of a finished run can still
    // be read.
    input.records.clear();
  }
  m_writing = true;
  // The sinks are not called here; they wait for the first suitable sample in WriteSample, for a
  // full waiting list or for EndWriting.
  m_sinksBegun = false;
  m_lastTime = 0;
  return S_OK;
}

void CWMWriter::Record(Input& input, QWORD time, const CWMSample& sample) {
  // The properties are copied, so the caller may reuse the sample for the next picture.
  input.records.push_back({time, sample.Props()});
  if (input.records.size() > kRecordsKept) input.records.pop_front();
}

// The layout from the encoders, the aspect and the timecode of the first video sample.
HRESULT CWMWriter::BeginSinks(const CWMSample* first) {
  MuxLayout layout;
  for (const Input& input : m_inputs) {
    MuxStream stream = input.encoder->Layout();
    if (input.stream->IsVideo() && first) {
      const auto& props = first->Props();
      const auto aspect = props.find(WM_SampleExtensionGUID_PixelAspectRatio);
      // The two bytes are numerator and denominator: 16 and 11 give 16:11. A zero in either is no
      // ratio, so the encoder's aspect stays.
      if (aspect != props.end() && aspect->second.size() >= 2 && aspect->second[0] && aspect->second[1]) {
        stream.aspectNum = aspect->second[0];
        stream.aspectDen = aspect->second[1];
      }
      const auto timecode = props.find(WM_SampleExtensionGUID_Timecode);
      if (timecode != props.end()) layout.timecode = TimecodeText(timecode->second);
    }
    layout.streams.push_back(stream);
  }
  // Set before the sinks are called and left set if one fails, so a later sample does not begin
  // them again.
  m_sinksBegun = true;
  HRESULT result = S_OK;
  for (HeldSink& held : m_sinks) {
    // A failing sink does not stop the others from beginning; the last failure is what the caller
    // gets.
    const HRESULT hr = held.packets->PacketsBegin(layout);
    if (FAILED(hr)) result = hr;
  }
  // The waiting packets go out before the packet or sample that caused the start, which keeps the
  // encoders' order.
  for (AVPacket* packet : m_pending) {
    for (HeldSink& held : m_sinks) held.packets->PacketsWrite(packet);
  }
  FreePending();
  return result;
}

void CWMWriter::FreePending() {
  for (AVPacket* packet : m_pending) av_packet_free(&packet);
  m_pending.clear();
}

void CWMWriter::Deliver(AVPacket* packet, size_t input) {
  // The input's number is also its place in the layout's stream list, because BeginSinks walks
  // m_inputs in the same order.
  packet->stream_index = static_cast<int>(input);
  // Packets wait for the first picture, but not without bound: a video input that never gets a
  // sample must not hold the sound back for ever.
  if (!m_sinksBegun && m_pending.size() >= kPendingMax) BeginSinks(nullptr);
  if (!m_sinksBegun) {
    // The list needs a reference of its own that outlives the encoder's callback. A packet that
    // cannot be cloned is left out.
    if (AVPacket* kept = av_packet_clone(packet)) m_pending.push_back(kept);
    return;
  }
  for (HeldSink& held : m_sinks) held.packets->PacketsWrite(packet);
}

STDMETHODIMP CWMWriter::WriteSample(DWORD n, QWORD time, DWORD flags, INSSBuffer* sample) {
  // Only samples from AllocateSample are accepted, because the properties are read from the class
  // directly.
  auto* own = sample ? dynamic_cast<CWMSample*>(sample) : nullptr;
  if (!own) return E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (!m_writing) return NS_E_INVALID_REQUEST;
  if (n >= m_inputs.size()) return E_INVALIDARG;
  Input& input = m_inputs[n];
  BYTE* data = nullptr;
  DWORD length = 0;
  own->GetBufferAndLength(&data, &length);
  // Recorded before encoding, so a sample counts even if a later step fails.
  Record(input, time, *own);
  // With video in the profile, sound samples do not start the sinks; without it any sample does.
  // This runs before Encode, so the first picture's packets go straight to the sinks instead of
  // the waiting list.
  if (!m_sinksBegun && (input.stream->IsVideo() || !HasVideo())) {
    const HRESULT hr = BeginSinks(own);
    if (FAILED(hr)) return hr;
  }
  // Encode may give no packet or several for one sample; each goes through Deliver with this
  // input's number.
  const HRESULT hr = input.encoder->Encode(data, length, time, (flags & WM_SF_DISCONTINUITY) != 0,
                                           [&](AVPacket* packet) { Deliver(packet, n); });
  // Inputs may arrive out of step, so the highest time wins: 100, 300, 200 leaves 300.
  if (time > m_lastTime) m_lastTime = time;
  return hr;
}

STDMETHODIMP CWMWriter::EndWriting() {
  std::lock_guard guard(m_lock);
  if (!m_writing) return NS_E_INVALID_REQUEST;
  // The encoders may still hold packets, which have to reach the sinks before PacketsEnd.
  for (size_t i = 0; i < m_inputs.size(); ++i)
    m_inputs[i].encoder->Drain([&](AVPacket* packet) { Deliver(packet, i); });
  // If no sample started the sinks, they begin now, so that they get the layout and the packets
  // that were waiting.
  HRESULT result = m_sinksBegun ? S_OK : BeginSinks(nullptr);
  for (HeldSink& held : m_sinks) {
    // Each sink is ended even after another has failed, and a failure here replaces an earlier one
    // in the result.
    const HRESULT hr = held.packets->PacketsEnd();
    if (FAILED(hr)) result = hr;
  }
  FreePending();
  // The inputs, their formats and the sinks stay, so BeginWriting can start another run without a
  // new SetProfile.
  for (Input& input : m_inputs) input.encoder.reset();
  m_writing = false;
  return result;
}
}  // namespace

}  // namespace corvane::wmf

// The first argument is ignored. The caller receives the only reference and has to release it.
HRESULT WMCreateWriter(IUnknown*, IWMWriter** pp) {
  if (!pp) return E_POINTER;
  *pp = corvane::wmf::CWMWriter::Make().Detach();
  return S_OK;
}
