// Media, probes and the recording receiver of the decoder tests.
#include "FileFFMTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/md5.h>
}

#include "Base/VxModule.h"
#include "support/FrameMd5.h"
#include "win/utf.h"

namespace corvane::test::fileffm {
namespace {

// Begins with a space because it is appended straight after a video input's arguments; Wav and
// Mp3, where it comes first, cut that space off with substr(1).
const std::string kSine = " -f lavfi -i sine=frequency=1000:sample_rate=48000";

}  // namespace

// The lock is held while ffmpeg runs, so callers on several threads make their files one after
// another. The path comes from the name alone, so different arguments need a different name.
std::filesystem::path Media(const std::string& name, const std::string& args) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::filesystem::path out = ProgramTempDir() / name;
  return FfmpegMakeOnce(out, args) ? out : std::filesystem::path();
}

std::filesystem::path H264Interlaced() {
  return Media("h264_1080i.mp4",
               "-f lavfi -i testsrc2=size=1920x1080:rate=25" + kSine +
                   " -t 1 -c:v libx264 -preset ultrafast -flags +ildct+ilme -x264opts tff=1 -field_order tt"
                   " -pix_fmt yuv420p -c:a aac -b:a 128k -timecode 10:00:00:00");
}
// 75 pictures in all. The queue tests lean on this length: with 5 frames delivered and 25 read
// ahead, the decoder is at picture 30, still well short of the end.
std::filesystem::path H264Small() {
  return Media("h264_small.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25" + kSine +
                                     " -t 3 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac");
}
std::filesystem::path Mpeg2Mxf() {
  return Media("mpeg2_422.mxf", "-f lavfi -i testsrc2=size=720x576:rate=25" + kSine +
                                    " -t 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 8M -c:a pcm_s16le"
                                    " -timecode 01:00:00:00");
}
std::filesystem::path ProResMov() {
  return Media("prores.mov", "-f lavfi -i testsrc2=size=640x360:rate=25" + kSine +
                                 " -t 1 -c:v prores_ks -profile:v 2 -c:a pcm_s24le");
}
std::filesystem::path Mpeg2Ts() {
  return Media("mpeg2_720p.ts", "-f lavfi -i testsrc2=size=1280x720:rate=60000/1001" + kSine +
                                    " -t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -b:a 192k -f mpegts");
}
// The DV encoder takes only fixed combinations of size, rate and pixel format; 720x576 at 25 with
// yuv420p is one of them, so these values can't be changed one by one.
std::filesystem::path DvAvi() {
  return Media("dv.avi", "-f lavfi -i testsrc2=size=720x576:rate=25" + kSine +
                             " -t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2");
}
std::filesystem::path Ffv1Mkv() {
  // Without the explicit maps ffmpeg would pick a single audio stream. The index in s:a:1 counts
  // from 0, so the language tag goes to the second track, the 440 Hz tone.
  return Media("ffv1.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25" + kSine +
                               " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -map 0:v -map 1:a -map 2:a"
                               " -c:v ffv1 -c:a pcm_s16le -metadata:s:a:1 language=fre");
}
std::filesystem::path Wav() { return Media("tone.wav", kSine.substr(1) + " -t 1 -ac 2 -c:a pcm_s16le"); }
std::filesystem::path Mp3() { return Media("tone.mp3", kSine.substr(1) + " -t 1 -c:a libmp3lame -b:a 128k"); }

// A failed ffprobe run or unreadable JSON gives a default Probe, with zero counts and empty texts,
// rather than an error.
Probe ProbeOf(const std::filesystem::path& file) {
  std::string text;
  Probe p;
  if (!RunCommand("ffprobe -v error -show_format -show_streams -of json '" + file.string() + "'", &text)) return p;
  // The last argument turns exceptions off; bad text then yields a discarded value, which the next
  // line checks.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return p;
  // ffprobe writes these times as JSON strings, hence the text default "0" and the conversion.
  p.duration = std::stod(j["format"].value("duration", "0"));
  p.startTime = std::stod(j["format"].value("start_time", "0"));
  // The container's tag wins: the search through the tracks below runs only while the timecode is
  // still empty.
  if (j["format"].contains("tags")) p.timecode = j["format"]["tags"].value("timecode", "");
  for (const auto& s : j["streams"]) {
    const std::string type = s.value("codec_type", "");
    // Cover art is listed as a video stream too; it must not count as a video track.
    const bool attached = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
    if (type == "video" && !attached) {
      ++p.video;
      p.videoCodecs.push_back(s.value("codec_name", ""));
    } else if (type == "audio") {
      ++p.audio;
      p.audioCodecs.push_back(s.value("codec_name", ""));
    } else if (type == "subtitle") {
      ++p.subtitle;
    }
  }
  // Tracks: video first, then the others, as the decoder looks.
  for (int pass = 0; pass < 2 && p.timecode.empty(); ++pass)
    for (const auto& s : j["streams"])
      if ((s.value("codec_type", "") == "video") == (pass == 0) && s.contains("tags") && p.timecode.empty())
        p.timecode = s["tags"].value("timecode", "");
  return p;
}

std::vector<std::string> FfmpegFrameMd5s(const std::filesystem::path& file) { return FfmpegFrameMd5List(file.string()); }

// Frames count from 0; an index outside the list gives an empty string. Each call asks for the
// whole list, so a test that compares many frames does better with FfmpegFrameMd5s.
std::string FfmpegFrameMd5(const std::filesystem::path& file, int n) {
  const std::vector<std::string> all = FfmpegFrameMd5s(file);
  return n >= 0 && static_cast<size_t>(n) < all.size() ? all[static_cast<size_t>(n)] : std::string();
}

std::string FrameMd5I420(IQvFrame* frame) { return FrameMd5OfI420(frame); }

// The lock is taken twice, briefly: once to number the call and once to store the result. The
// script and the reading of the frame run between the two, without it.
STDMETHODIMP Recorder::MediaReceive(BSTR, IUnknown*, IUnknown* _pFrame) {
  CComQIPtr<IQvFrame> frame(_pFrame);
  if (!frame) return E_NOINTERFACE;
  int call;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    call = m_calls++;
  }
  // Called without the lock, so the script may itself use Calls() or Frames(). Set m_answer before
  // play starts, since nothing guards it here.
  const HRESULT answer = m_answer ? m_answer(call) : S_OK;
  Received r;
  frame->QvTimeGet(&r.time);
  frame->QvAVPropsGet(&r.props, &r.samples);
  LONG size = 0;
  LONGLONG address = 0;
  // The item's address arrives as an integer; the block is read only if its size is exactly that
  // of the type expected.
  if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"SRMT"), &size, &address)) && size == sizeof(VX_TIME) && address) {
    r.source = *reinterpret_cast<const VX_TIME*>(static_cast<uintptr_t>(address));
    r.hasSource = true;
  }
  if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"reader_rate"), &size, &address)) && size == sizeof(double) && address)
    std::memcpy(&r.readerRate, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(double));
  if (m_bMd5) r.md5 = FrameMd5I420(frame);
  // The reference keeps the frame alive as long as this record or a copy of it from Frames()
  // exists.
  if (m_bKeep) r.frame = frame;
  LONG bytes = 0;
  LONGLONG sound = 0;
  if (SUCCEEDED(frame->QvAudioGetBytes(&bytes, &sound)) && sound) {
    const auto* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(sound));
    r.audible = std::any_of(p, p + bytes, [](BYTE b) { return b != 0; });
  }
  if (m_bStrings) {
    CComBSTR text;
    if (SUCCEEDED(frame->QvStrGet(CComBSTR(u"SCTE-35"), &text)) && text.m_str) r.scte35 = win::ToUtf8(text.m_str);
    // Frees the previous string before the next call writes a new pointer through &text; otherwise
    // it would leak.
    text.Empty();
    if (SUCCEEDED(frame->QvStrGet(CComBSTR(u"EmptyFrame"), &text)) && text.m_str) r.empty = win::ToUtf8(text.m_str);
    text.Empty();
    if (SUCCEEDED(frame->QvStrGet(CComBSTR(u"subtitle"), &text)) && text.m_str) r.subtitle = win::ToUtf8(text.m_str);
    // Cleared so that values left by an earlier item can't be taken for this one's.
    size = 0;
    address = 0;
    if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"GA94"), &size, &address)) && size > 0 && address) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
      r.ga94.assign(bytes, bytes + size);
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  // The refused call has still been counted, so after a refusal call numbers run ahead of the
  // indexes in Frames(). The record is stored before the answer is returned, so a waiting test can
  // see the frame while the decoder is still inside this call.
  if (answer != static_cast<HRESULT>(0x80040203)) m_frames.push_back(r);  // a refused frame comes again
  m_changed.notify_all();
  return answer;
}

STDMETHODIMP Recorder::MediaEnd(BSTR, IUnknown*, INT) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_ends;
  m_changed.notify_all();
  return S_OK;
}

STDMETHODIMP Recorder::MediaFlush(BSTR, IUnknown*, INT) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_flushes;
  // The index the next frame will get: with 7 frames recorded it is 7, which lies past the end of
  // Frames() until another one arrives.
  m_flushAt = static_cast<int>(m_frames.size());
  m_changed.notify_all();
  return S_OK;
}

bool Recorder::WaitFor(const std::function<bool()>& pred, double seconds) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    // Predicates call Ends(), Frames() and the like, which take m_lock themselves; the mutex is
    // not recursive, so holding it here would deadlock.
    lock.unlock();
    const bool done = pred();
    lock.lock();
    return done;
  });
}

// Returns a copy, so the caller can walk through it while the decoder goes on delivering.
std::vector<Received> Recorder::Frames() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frames;
}
int Recorder::Calls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}
int Recorder::Ends() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ends;
}
int Recorder::Flushes() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flushes;
}
int Recorder::FirstAfterFlush() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flushAt;
}

// The pointer is null only if the object could not be created. When opening the file fails the
// decoder is still returned, so callers must test `hr`, not the pointer.
CComPtr<IVxFile> OpenDecoder(const std::filesystem::path& file, const std::u16string& params, HRESULT* hr) {
  CComPtr<IVxFile> decoder;
  *hr = decoder.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(*hr)) return decoder;
  *hr = decoder->FileNameSet(CComBSTR(win::ToUtf16(file.string()).c_str()), CComBSTR(params.c_str()));
  return decoder;
}

// A failed ASSERT leaves only this function, and the calling test carries on with whatever was
// recorded. Give it a fresh recorder: the end count is never reset, so an earlier end would
// satisfy the wait at once.
void PlayToEnd(IVxFile* file, Recorder* recorder, double position) {
  CComQIPtr<IVxObject_I> object(file);
  ASSERT_HR(S_OK, object->Init(nullptr));
  ASSERT_HR(S_OK, object->SetInterface(recorder, 0));
  // NAN equals nothing, itself included, hence isnan. A position of 0.0 is a real seek and differs
  // from not seeking.
  if (!std::isnan(position)) {
    ASSERT_HR(S_OK, file->FilePosSet(position, 0));
  }
  ASSERT_HR(S_OK, file->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
}

std::u16string U16(const std::string& s) { return win::ToUtf16(s); }

// A missing interface, a failed read and an empty value all give an empty string, so callers can't
// tell them apart.
std::string PropsText(IUnknown* object, const char16_t* key) {
  CComQIPtr<IVxProps> props(object);
  CComBSTR value;
  if (!props || FAILED(props->PropsGet(CComBSTR(key), &value)) || !value.m_str) return {};
  return win::ToUtf8(value.m_str);
}

}  // namespace corvane::test::fileffm

namespace corvane::test::fileffm {
namespace {

// The CRC of MPEG tables: highest bit first, starting from all ones, with no final inversion. The
// common zlib CRC-32 uses the same polynomial but gives other values.
uint32_t Crc32Mpeg(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Must be the last step, as the sum covers everything before it, the length field included. The
// bytes go highest first: 0x12345678 is appended as 12 34 56 78.
void AppendCrc(std::vector<uint8_t>& section) {
  const uint32_t crc = Crc32Mpeg(section.data(), section.size());
  for (int s = 24; s >= 0; s -= 8) section.push_back(static_cast<uint8_t>(crc >> s));
}

// The PID ffmpeg's TS muxer gives the first program map by default; TsWithScte35 relies on it
// instead of reading the program association table.
constexpr int kPmtPid = 0x1000;
constexpr int kScte35Pid = 0x1FF;

// The program map section of a packet with one more stream (type 0x86 on kScte35Pid) and the
// "CUEI" registration of the program; empty when the packet holds no whole section.
std::vector<uint8_t> PmtWithScte35(const uint8_t* packet) {
  const uint8_t* p = packet + 4;
  if ((packet[3] & 0x30) != 0x10) return {};  // payload only, as ffmpeg writes its tables
  p += 1 + p[0];                              // pointer field
  if (p[0] != 0x02) return {};
  // Counts the bytes after this field, CRC included, so the whole section is 3 + length bytes
  // long.
  const int length = ((p[1] & 0x0F) << 8) | p[2];
  const int programInfo = ((p[10] & 0x0F) << 8) | p[11];
  std::vector<uint8_t> s(p, p + 12);
  const uint8_t cuei[] = {0x05, 0x04, 'C', 'U', 'E', 'I'};
  s.insert(s.end(), p + 12, p + 12 + programInfo);
  s.insert(s.end(), cuei, cuei + sizeof cuei);
  // The new descriptor adds 6 bytes after those already there: with none before, the two bytes
  // become F0 06.
  s[10] = static_cast<uint8_t>(0xF0 | ((programInfo + 6) >> 8));
  s[11] = static_cast<uint8_t>((programInfo + 6) & 0xFF);
  s.insert(s.end(), p + 12 + programInfo, p + 3 + length - 4);  // the streams, without the old CRC
  const uint8_t es[] = {0x86, static_cast<uint8_t>(0xE0 | (kScte35Pid >> 8)), static_cast<uint8_t>(kScte35Pid & 0xFF),
                        0xF0, 0x00};
  s.insert(s.end(), es, es + sizeof es);
  // The length leaves out the first 3 bytes but includes the 4 of the CRC still to come. A map
  // with one stream and no descriptors goes from 18 to 29: 6 bytes of descriptor and 5 of stream
  // entry.
  const int newLength = static_cast<int>(s.size()) - 3 + 4;
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | (newLength >> 8));
  s[2] = static_cast<uint8_t>(newLength & 0xFF);
  AppendCrc(s);
  return s;
}

// The section must fit in one packet: 188 bytes less 4 of header and 1 of pointer field leaves
// 183. The size isn't checked here; the rest stays 0xFF, the stuffing value.
void WriteSectionPacket(std::string& out, int pid, int& counter, const std::vector<uint8_t>& section) {
  uint8_t packet[188];
  std::memset(packet, 0xFF, sizeof packet);
  packet[0] = 0x47;
  packet[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
  packet[2] = static_cast<uint8_t>(pid & 0xFF);
  // Payload only, with the 4-bit continuity counter, which wraps after 15. Each PID needs a
  // counter of its own, hence the reference.
  packet[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
  packet[4] = 0;  // pointer field
  std::memcpy(packet + 5, section.data(), section.size());
  out.append(reinterpret_cast<const char*>(packet), sizeof packet);
}

}  // namespace

std::filesystem::path TsWithScte35(std::vector<uint8_t>* section) {
  // splice_info_section with a splice_null command.
  std::vector<uint8_t> splice = {0xFC, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x00};
  // 16 bytes so far give 16 - 3 + 4 = 17; with its CRC the section is 20 bytes long.
  splice[2] = static_cast<uint8_t>(splice.size() - 3 + 4);
  AppendCrc(splice);
  *section = splice;
  const std::filesystem::path out = ProgramTempDir() / "scte35.ts";
  // `section` is already filled by now, so a caller gets the bytes even when the file is reused.
  if (std::filesystem::exists(out)) return out;
  const std::filesystem::path plain =
      Media("scte35_source.ts", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg2video -f mpegts");
  if (plain.empty()) return {};
  std::ifstream in(plain.string(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string result;
  int counter = 0, packets = 0;
  bool mapped = false;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const uint8_t* packet = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
    // Only a packet that starts a section is rewritten.
    if (pid == kPmtPid && (packet[1] & 0x40)) {
      const std::vector<uint8_t> pmt = PmtWithScte35(packet);
      if (pmt.empty() || pmt.size() > 183) return {};
      // The new packet replaces the old one and keeps its counter, so the map's PID shows no gap.
      int pmtCounter = packet[3] & 0x0F;
      WriteSectionPacket(result, kPmtPid, pmtCounter, pmt);
      mapped = true;
      continue;
    }
    result.append(bytes, at, 188);
    // Nothing is inserted until the map has announced the PID. Only copied packets count, since
    // rewritten maps skip this line, so the first section follows the 40th packet copied after the
    // first map.
    if (mapped && ++packets % 40 == 0) WriteSectionPacket(result, kScte35Pid, counter, splice);
  }
  // The temporary stream closes at the end of the statement, so the file is fully written before
  // its path is returned.
  std::ofstream(out.string(), std::ios::binary) << result;
  return out;
}

}  // namespace corvane::test::fileffm
