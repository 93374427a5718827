/*
 * Supplies DirectShow tests with media files, with reference results from the ffmpeg program, and
 * with a sink filter that records what reaches it. Media makes a file on first request and reuses
 * it afterwards. The reference functions run ffmpeg on such a file and return frame hashes or
 * audio bytes, and PictureMd5 hashes a picture in ffmpeg's plane order so that both sides compare.
 * The sink's callbacks and its getters share one lock, so a test can read the record while samples
 * arrive. The remaining helpers search a filter or graph and wait for playback to end.
 */
#include "DShowTestSupport.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "win/utf.h"
#include "windows.h"

namespace corvane::test::dshow {

// The qualified name reaches the function of the outer namespace; unqualified, this would call
// itself.
bool RunCommand(const std::string& command, std::string* out) { return corvane::test::RunCommand(command, out); }

namespace {

std::filesystem::path MediaDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = ProgramTempDir() / "media";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Returns void because ASSERT_TRUE needs that. A failure is recorded and leaves only this
// function, so Media still returns the path. The path stands in single quotes and must not contain
// one.
void Make(const std::filesystem::path& out, const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + out.string() + "'";
  ASSERT_TRUE(RunCommand(cmd, nullptr)) << cmd;
}

}  // namespace

// An existing file is taken as it is, so a changed recipe has no effect while the old file is
// there. A name without a recipe makes nothing and gives a path with no file behind it.
std::filesystem::path Media(const std::string& name) {
  static std::recursive_mutex lock;  // the truncated file is made from another one
  // Held from the existence check to the end of the making, so a second thread cannot take a
  // half-written file for a finished one.
  std::lock_guard guard(lock);
  const std::filesystem::path file = MediaDir() / name;
  if (std::filesystem::exists(file)) return file;
  // Shared by the recipes with picture and sound: 4 seconds at 25 frames per second, or 100
  // frames.
  const std::string av = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 ";
  if (name == "h264_aac.mp4")
    Make(file, av + "-c:v libx264 -x264-params keyint=30:min-keyint=30:scenecut=0 -pix_fmt yuv420p -c:a aac -shortest");
  else if (name == "mpeg2_mp2.ts")
    Make(file, av + "-c:v mpeg2video -g 12 -c:a mp2 -shortest");
  else if (name == "wmv2_wma.wmv")
    Make(file, av + "-c:v wmv2 -c:a wmav2 -shortest");
  else if (name == "mjpeg.avi")
    Make(file, "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v mjpeg");
  else if (name == "pcm.wav")
    Make(file, "-f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t 2 -c:a pcm_s16le");
  else if (name == "mpeg4_mp3.mkv")
    Make(file, av + "-c:v mpeg4 -g 25 -c:a libmp3lame -shortest");
  else if (name == "h264_576i.ts")
    Make(file, "-f lavfi -i testsrc2=size=720x576:rate=50 -t 4 -vf tinterlace=interleave_top,fieldorder=tff "
               "-c:v libx264 -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p");
  else if (name == "h264_2aac.mp4")
    Make(file, "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
               "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 -map 0 -map 1 -map 2 "
               "-c:v libx264 -pix_fmt yuv420p -c:a aac");
  else if (name == "two_programs.ts")
    Make(file, "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
               "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 "
               "-map 0:v -map 1:a -map 2:v -map 3:a -program program_num=1:st=0:st=1 "
               "-program program_num=2:st=2:st=3 -c:v mpeg2video -c:a mp2");
  else if (name == "text.mp4")
    std::ofstream(file) << "This is a text file and not a movie.\n";
  else if (name == "truncated.ts") {
    const std::filesystem::path whole = Media("mpeg2_mp2.ts");
    std::filesystem::copy_file(whole, file);
    // Cuts at half the byte count, without regard to packet boundaries.
    std::filesystem::resize_file(file, std::filesystem::file_size(whole) / 2);
  }
  return file;
}

// YV12 shares yuv420p with I420, although its chroma planes are in the other order; PictureMd5
// evens that out. Any code not listed is taken as bgra.
std::string FfmpegPixFmt(DWORD fcc) {
  // The first character is the lowest byte, so NV12 is 0x3231564E. Going through BYTE keeps a
  // negative char from filling the upper bits.
  const auto code = [](char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
  };
  if (fcc == code('U', 'Y', 'V', 'Y')) return "uyvy422";
  if (fcc == code('Y', 'U', 'Y', '2')) return "yuyv422";
  if (fcc == code('I', '4', '2', '0') || fcc == code('Y', 'V', '1', '2')) return "yuv420p";
  if (fcc == code('N', 'V', '1', '2')) return "nv12";
  return "bgra";
}

// Returns one hash per frame in output order. An empty pixFmt leaves the decoder's own format, and
// a failed command is recorded as a test failure.
std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file, const std::string& pixFmt,
                                        const std::string& stream) {
  std::string cmd = "ffmpeg -nostdin -v error -i '" + file.string() + "' -map " + stream + " ";
  if (!pixFmt.empty()) cmd += "-pix_fmt " + pixFmt + " -sws_flags bicubic ";
  cmd += "-f framemd5 -";
  std::string text;
  EXPECT_TRUE(RunCommand(cmd, &text)) << cmd;
  std::vector<std::string> md5s;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field, with padding before it that is trimmed below.
    // Without a comma, npos + 1 is 0 and the whole line is kept.
    md5s.push_back(line.substr(line.rfind(',') + 1));
    auto& m = md5s.back();
    m.erase(0, m.find_first_not_of(' '));
  }
  return md5s;
}

// No rate or channel count is asked for, so the samples keep those of the file's first audio
// stream.
std::vector<uint8_t> FfmpegS16(const std::filesystem::path& file) {
  std::string bytes;
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:0 -f s16le -";
  EXPECT_TRUE(RunCommand(cmd, &bytes)) << cmd;
  return {bytes.begin(), bytes.end()};
}

std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char hex[33];
  // Each call writes two digits and a terminator that the next one overwrites; the last terminator
  // lands in hex[32].
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// YV12 stores V before U while yuv420p has U first, so the two quarter-size planes are swapped in
// a copy before hashing. At 320x240 luma ends at 76800, and the 19200 bytes from there trade
// places with the 19200 from 96000. Rows must be unpadded; height may be negative.
std::string PictureMd5(const std::vector<uint8_t>& picture, DWORD fcc, LONG width, LONG height) {
  if (fcc != (DWORD('Y') | DWORD('V') << 8 | DWORD('1') << 16 | DWORD('2') << 24))
    return Md5Hex(picture.data(), picture.size());
  std::vector<uint8_t> planes = picture;
  const size_t luma = size_t(width) * size_t(std::abs(height));
  // A buffer too short for all three planes is hashed unchanged, as swapping would run past its
  // end.
  if (planes.size() >= luma + luma / 2)
    std::swap_ranges(planes.begin() + luma, planes.begin() + luma + luma / 4, planes.begin() + luma + luma / 4);
  return Md5Hex(planes.data(), planes.size());
}

// CreateInstance leaves the reference count at zero, and the returned pointer takes the first
// reference. What self receives is not counted, so it is valid only while someone holds the
// filter.
CComPtr<IBaseFilter> CTestSink::Create(std::vector<GUID> subtypes, CTestSink** self, bool keepBytes) {
  CComObject<CTestSink>* sink = nullptr;
  CComObject<CTestSink>::CreateInstance(&sink);
  sink->m_subtypes = std::move(subtypes);
  sink->m_keepBytes = keepBytes;
  if (self) *self = sink;
  return CComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink));
}

// Only the subtype is compared, and an empty list accepts nothing. S_FALSE is a success code to
// SUCCEEDED, so a refusal shows only against S_OK.
HRESULT CTestSink::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
  for (const GUID& g : m_subtypes)
    if (IsEqualGUID(g, pmt->subtype)) return S_OK;
  return S_FALSE;
}

HRESULT CTestSink::DoRenderSample(IMediaSample* sample) {
  Sample s;
  s.timed = SUCCEEDED(sample->GetTime(&s.start, &s.stop));
  s.sync = sample->IsSyncPoint() == S_OK;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const auto n = static_cast<size_t>(sample->GetActualDataLength());
  s.md5 = Md5Hex(data, n);
  // Taken after hashing, so readers wait only for the appends, and bytes, log and samples grow
  // together.
  std::lock_guard lock(m_recordLock);
  if (m_keepBytes) m_bytes.insert(m_bytes.end(), data, data + n);
  m_log.push_back("sample " + std::to_string(s.start) + (s.sync ? " sync" : ""));
  m_samples.push_back(std::move(s));
  return S_OK;
}

void CTestSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) {
  std::lock_guard lock(m_recordLock);
  m_log.push_back("segment " + std::to_string(start));
}
// Only the log notes a flush. Samples and bytes recorded earlier stay, so the log is what tells
// those before a seek from those after it.
void CTestSink::OnFlush() {
  std::lock_guard lock(m_recordLock);
  m_log.push_back("flush");
}
void CTestSink::OnEndOfStreamReceived() {
  std::lock_guard lock(m_recordLock);
  m_log.push_back("eos");
}
// Returns a copy, which the caller can walk while streaming goes on. Each getter locks for itself,
// so two calls may show different moments.
std::vector<CTestSink::Sample> CTestSink::Samples() {
  std::lock_guard lock(m_recordLock);
  return m_samples;
}
std::vector<uint8_t> CTestSink::Bytes() {
  std::lock_guard lock(m_recordLock);
  return m_bytes;
}
std::vector<std::string> CTestSink::Log() {
  std::lock_guard lock(m_recordLock);
  return m_log;
}
void CTestSink::ClearLog() {
  std::lock_guard lock(m_recordLock);
  m_log.clear();
}

// Gives the first output pin that offers the major type, or an empty pointer if there is none.
CComPtr<IPin> OutputPin(IBaseFilter* filter, const GUID& major) {
  CComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  while (pins && pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IPin> held;
    // Next has already added the reference; Attach takes it over without another, so it is
    // released on every way out of the loop body.
    held.Attach(pin);
    PIN_DIRECTION dir;
    held->QueryDirection(&dir);
    if (dir != PINDIR_OUTPUT) continue;
    CComPtr<IEnumMediaTypes> types;
    held->EnumMediaTypes(&types);
    AM_MEDIA_TYPE* mt = nullptr;
    bool match = false;
    while (types && types->Next(1, &mt, nullptr) == S_OK) {
      // Read before the type is freed. The loop runs on after a match, so the remaining types are
      // fetched and freed as well.
      match = match || IsEqualGUID(mt->majortype, major);
      DeleteMediaType(mt);
    }
    if (match) return held;
  }
  return {};
}

std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  CComPtr<IEnumFilters> filters;
  graph->EnumFilters(&filters);
  IBaseFilter* f = nullptr;
  while (filters && filters->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph it reports; kept, it would hold the graph
    // alive.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

// Returns the code that ended playback, or 0 when the time runs out or the wait fails. A timeout
// of 0 returns at once without looking at the queue.
LONG WaitForCompletion(IMediaEvent* events, DWORD timeoutMs) {
  OAEVENT handle = 0;
  events->GetEventHandle(&handle);
  const DWORD begin = GetTickCount();
  for (;;) {
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // Waiting only for what is left keeps other events from extending the total.
    const DWORD spent = GetTickCount() - begin;
    if (spent >= timeoutMs) return 0;
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    if (WaitForMultipleObjects(1, &h, FALSE, timeoutMs - spent) != WAIT_OBJECT_0) return 0;
    LONG code;
    LONG_PTR p1, p2;
    // Empties the queue without blocking, since other events may come before the one that ends
    // playback. The parameters are freed before the code is tested, so the early return leaks
    // nothing.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) return code;
    }
  }
}

}  // namespace corvane::test::dshow
