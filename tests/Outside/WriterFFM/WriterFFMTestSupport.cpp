/*
 * Makes test frames out of raw picture and sound files, feeds them to a writer object and reads
 * what it wrote back as text. TestSource has ffmpeg make the files on its first call; RawFrame
 * cuts one picture and its stretch of sound out of such files, and SourceFrame is RawFrame with
 * the default format at a given size. Record takes a writer through naming, Init, the frames and
 * Close, in that order. Probe and ProbeValue then pick single values out of ffprobe's answer.
 */
#include "WriterFFMTestSupport.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "Base/VxModule.h"
#include "win/utf.h"

namespace corvane::test::writerffm {

// Asks the module's own DllGetClassObject for the class factory, so no class registration takes
// part. The result is null when the module, its export or the class is missing, and callers have
// to test for that. The module is not unloaded, so its code stays in place for the objects made
// from it.
CComPtr<IVxObject_I> NewWriterFFM() {
  static const CLSID clsid = {0x6E9E7A13, 0xD43A, 0x4E1F, {0xB1, 0xCB, 0x85, 0x6B, 0x86, 0x03, 0x00, 0xDA}};
  HMODULE module = LoadLibraryW(u"Corvane.WriterFFM.x64.dll");
  if (!module) return nullptr;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  CComPtr<IClassFactory> factory;
  if (!get || FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)))) return nullptr;
  CComPtr<IVxObject_I> object;
  factory->CreateInstance(nullptr, IID_IVxObject_I, reinterpret_cast<void**>(&object.p));
  return object;
}

const Source& TestSource() {
  static std::once_flag once;
  static Source source;
  std::call_once(once, [] {
    const auto dir = ProgramTempDir();
    source.video = dir / "source.uyvy";
    source.audio = dir / "source.pcm";
    source.frames = 25;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // 25 pictures of 352 x 288 x 2 = 202752 bytes, and below one second of stereo sound, 192000
    // bytes: exactly the 25 blocks of 1920 samples that go with the pictures.
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 25 "
               "-pix_fmt uyvy422 -f rawvideo '" + source.video.string() + "'");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 "
               "-f s16le '" + source.audio.string() + "'");
  });
  return source;
}

CComPtr<IUnknown> SourceFrame(int n, int width, int height) {
  FrameFormat format;
  format.width = width;
  format.height = height;
  return RawFrame(TestSource().video, kWidth, kHeight, format, n);
}

CComPtr<IUnknown> RawFrame(const std::filesystem::path& video, int fileWidth, int fileHeight, const FrameFormat& format,
                           int n) {
  const Source& source = TestSource();
  const size_t fileBytes = static_cast<size_t>(fileWidth) * 2 * fileHeight;
  const size_t pictureBytes = static_cast<size_t>(format.width) * 2 * format.height;
  // Whole samples for each frame: 1920 at 25 fps, and 1601 at 29.97, where the fraction is cut
  // off.
  const int samples = static_cast<int>(48000 / format.rate);
  std::vector<char> picture(pictureBytes), stereo(static_cast<size_t>(samples) * 4);
  std::ifstream pictures(video, std::ios::binary), audio(source.audio, std::ios::binary);
  // The picture count comes from the file's size, so `n` may run past the end and wraps: with 25
  // pictures, frame 27 shows picture 2.
  const auto frames = static_cast<int>(std::filesystem::file_size(video) / fileBytes);
  pictures.seekg(static_cast<std::streamoff>(fileBytes * (n % frames)));
  // A picture larger than the file's keeps zeros after the bytes read, as the vector starts
  // zeroed.
  pictures.read(picture.data(), static_cast<std::streamsize>(std::min(pictureBytes, fileBytes)));
  const size_t soundBytes = std::filesystem::file_size(source.audio);
  // The sound wraps after the last whole block, so a read never runs over the end of the file. At
  // 29.97 fps a block is 6404 bytes, 29 of them fit into 192000, and frame 29 starts at 0 again.
  audio.seekg(static_cast<std::streamoff>(stereo.size() * n % (soundBytes - soundBytes % stereo.size())));
  audio.read(stereo.data(), static_cast<std::streamsize>(stereo.size()));
  // Every pair of channels carries the source's stereo.
  std::vector<char> sound;
  // For 4 channels each 4-byte stereo sample is written twice, as L R L R; for 0 channels `sound`
  // stays empty.
  for (size_t at = 0; at < stereo.size(); at += 4)
    for (int pair = 0; pair < format.channels / 2; ++pair) sound.insert(sound.end(), &stereo[at], &stereo[at] + 4);
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = format.width;
  props.vidProps.nHeight = format.height;
  props.vidProps.nRowBytes = format.width * 2;
  props.vidProps.eInterlace = format.interlace;
  props.vidProps.nAspectX = 4;
  props.vidProps.nAspectY = 3;
  props.vidProps.dblRate = format.rate;
  if (format.channels > 0) props.audProps = {format.channels, 48000, 16, 0};
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> frame;
  if (!factory) return frame;
  const int carried = format.channels > 0 ? samples : 0;
  factory->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())), carried,
                                carried ? static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())) : 0, &frame,
                                nullptr);
  if (frame) {
    CComQIPtr<IVxFrame_I> timed(frame);
    VX_TIME time{};
    // In units of 100 ns, rounded: 400000 at 25 fps, 166667 at 60. Start times are multiples of
    // this rounded value, so each frame ends exactly where the next one starts.
    const auto duration = static_cast<LONGLONG>(1e7 / format.rate + 0.5);
    time.rtStartTime = static_cast<LONGLONG>(n) * duration;
    time.rtEndTime = time.rtStartTime + duration;
    if (timed) timed->FrameTimeSet(&time);
  }
  return frame;
}

int Record(IUnknown* writer, const std::string& destination, const std::u16string& params, int frames,
           HRESULT* failure) {
  HRESULT first = S_OK;
  const auto note = [&](HRESULT hr) {
    // Only the first failure is kept, so a later one from Close can't hide what stopped the
    // recording.
    if (SUCCEEDED(first) && FAILED(hr)) first = hr;
  };
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxObject_I> object(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  int taken = 0;
  note(named ? named->WriterNameSet(CComBSTR(U16(destination).c_str()), CComBSTR(params.c_str())) : E_NOINTERFACE);
  if (SUCCEEDED(first)) note(object->Init(nullptr));
  for (int n = 0; SUCCEEDED(first) && n < frames; ++n) {
    CComPtr<IUnknown> frame = SourceFrame(n);
    const HRESULT hr = receiver->MediaReceive(CComBSTR(u""), nullptr, frame);
    note(hr);
    // Other success codes, such as the one for a dropped frame, let the loop go on but are not
    // counted as taken.
    if (hr == S_OK) ++taken;
  }
  // Close runs after a failure too, which lets the same object be used for another recording.
  note(object->Close());
  if (failure) *failure = first;
  return taken;
}

std::string Probe(const std::filesystem::path& file, const std::string& entries, const std::string& streams) {
  std::string out;
  // -count_frames makes ffprobe read the streams through; nb_read_frames is filled only then.
  RunCommand("ffprobe -v error " + (streams.empty() ? std::string() : "-select_streams " + streams + " ") +
                 "-count_frames -show_entries " + entries + " -of default=noprint_wrappers=1 '" + file.string() + "'",
             &out);
  return out;
}

std::string ProbeValue(const std::string& lines, const std::string& key) {
  const std::string wanted = key + "=";
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The key has to start the line and be followed by "=", so "width" does not match a line
    // "coded_width=352".
    if (line.rfind(wanted, 0) == 0) return line.substr(wanted.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

std::u16string U16(const std::string& text) { return corvane::win::ToUtf16(text); }
std::string Utf8(const std::u16string& text) { return corvane::win::ToUtf8(text); }

// A missing interface, a missing property and an empty value all come back as empty text.
std::string PropText(IUnknown* object, const char16_t* key) {
  CComQIPtr<IVxProps> props(object);
  CComBSTR value;
  if (props) props->PropsGet(CComBSTR(key), &value);
  return Utf8(value.m_str ? value.m_str : u"");
}

}  // namespace corvane::test::writerffm
