// FMLECmd, the live encoder the RTMP output drives: it reads an encoder profile (/p), captures from
// the two virtual capture devices the profile names (through the pipe each device's registration
// carries), and encodes one stream per datarate entry to the RTMP server and to a file.
//   FMLECmd /p <profile> [/ap <user>:<password>]   encode until SIGINT or SIGTERM, or until the
//                                                  devices go away; the files are complete either way
//   FMLECmd /s <UID>                               stops the running encoder of that UID
// It exits non-zero at once when the profile, a device or an output cannot be opened.
// CORVANE_FMLECMD_TEST (for the tests of its caller): "exit" ends at once with 1, "ignore_stop"
// makes /s do nothing, "ignore_signals" makes the encoder deaf to SIGINT and SIGTERM, "die" ends it
// abruptly (its files unfinished, its UID note left behind) after its first second of pictures.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Classes/VxVirtualFrames.h"
#include "DSTL/DSVirtualSource.h"
#include "FmleEncoder.h"
#include "FmleProfile.h"
#include "win/utf.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

std::string TestMode() {
  const char* mode = std::getenv("CORVANE_FMLECMD_TEST");
  return mode ? mode : "";
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "FMLECmd: %s\n", why.c_str());
  return 1;
}

// Where a running encoder notes its process id under its UID.
std::filesystem::path UidFile(const std::u16string& uid) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a of the UTF-8 text
  for (unsigned char c : corvane::win::ToUtf8(uid)) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.pid", static_cast<unsigned long long>(hash));
  return std::filesystem::temp_directory_path() / "Corvane" / "FMLECmd" / name;
}

// Whether `pid` is a process of this very program (a note left by an encoder that died may name a
// process id that another program got since).
bool IsEncoder(long pid) {
  std::error_code e1, e2;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", e1);
  const auto other = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e2);
  return !e1 && !e2 && self == other;
}

int StopRun(const std::u16string& uid) {
  if (TestMode() == "ignore_stop") return 0;
  const std::filesystem::path note = UidFile(uid);
  long pid = 0;
  {
    std::ifstream in(note);
    if (!(in >> pid) || pid <= 0) return Fail("no encoder runs for " + corvane::win::ToUtf8(uid));
  }
  if (!IsEncoder(pid)) {
    std::error_code ignored;
    std::filesystem::remove(note, ignored);
    return Fail("no encoder runs for " + corvane::win::ToUtf8(uid) + " (a stale note)");
  }
  return kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : Fail("the encoder cannot be stopped");
}

// A device's pipe, asked for `kind`; INVALID_HANDLE_VALUE when the device or its pipe is not there.
HANDLE DeviceOpen(const std::u16string& device, eVxVirtualKind kind) {
  const std::u16string pipe = ObjectVirtualSource_SettingGet(device.c_str(), kind == eVxVirtualKind::Sound, u"pipe");
  if (pipe.empty()) return INVALID_HANDLE_VALUE;
  HANDLE handle = VirtualPipeOpen((u"\\\\.\\pipe\\" + pipe).c_str(), 1000);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  const VX_VIRTUAL_REQUEST request{kVxVirtualRequestMagic, kind};
  if (VirtualPipeWrite(handle, &request, sizeof request)) return handle;
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

// Feeds one device's records to the encoder until its pipe ends or the encoder is finished.
void DeviceRead(HANDLE pipe, fmle::Encoder* encoder, std::atomic<bool>* ended) {
  const bool die = TestMode() == "die";
  VxVirtualFrame frame;
  for (int records = 0; !g_stop && VirtualFrameRead(pipe, &frame); ++records) {
    if (die && frame.header.kind == eVxVirtualKind::Picture && records >= 25) _exit(3);
    if (!encoder->Write(frame)) break;
  }
  *ended = true;
}

// The sound the profile captures (16-bit PCM at its rate and channels).
VX_AUD_PROPS ProfileSound(const fmle::Profile& profile) {
  VX_AUD_PROPS sound{};
  sound.nChannels = profile.channels > 0 ? profile.channels : 2;
  sound.nSamplesPerSec = profile.sampleRate > 0 ? profile.sampleRate : 44100;
  sound.nBitsPerSample = 16;
  return sound;
}

void SignalsSet() {
  struct sigaction action {};
  action.sa_handler = TestMode() == "ignore_signals" ? SIG_IGN : OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int EncodeRun(const std::u16string& profilePath, const std::string& credentials) {
  if (TestMode() == "exit") return 1;
  SignalsSet();
  fmle::Profile profile;
  std::string error;
  if (!fmle::ProfileLoad(profilePath, &profile, &error)) return Fail(error);

  HANDLE video = INVALID_HANDLE_VALUE, audio = INVALID_HANDLE_VALUE;
  if (!profile.videoDevice.empty() &&
      (video = DeviceOpen(profile.videoDevice, eVxVirtualKind::Picture)) == INVALID_HANDLE_VALUE)
    return Fail("cannot open the video device " + corvane::win::ToUtf8(profile.videoDevice));
  if (!profile.audioDevice.empty() &&
      (audio = DeviceOpen(profile.audioDevice, eVxVirtualKind::Sound)) == INVALID_HANDLE_VALUE)
    return Fail("cannot open the audio device " + corvane::win::ToUtf8(profile.audioDevice));

  // The first picture gives the outputs their video format; the sound is the profile's until the
  // sound device sends (a source without sound yet sends nothing), and silence stands in until then.
  // Only without a video device does the first sound record give the start. Devices that send
  // nothing for that long are as good as missing.
  static std::atomic<bool> opened{false};
  std::thread([] {
    for (int i = 0; i < 500 && !opened; ++i) usleep(10000);
    if (!opened) {
      std::fprintf(stderr, "FMLECmd: the capture devices send nothing\n");
      _exit(1);
    }
  }).detach();
  VxVirtualFrame firstVideo, firstAudio;
  const bool soundStarts = video == INVALID_HANDLE_VALUE && audio != INVALID_HANDLE_VALUE;
  if (video != INVALID_HANDLE_VALUE && !VirtualFrameRead(video, &firstVideo)) return Fail("the video device ended");
  if (soundStarts && !VirtualFrameRead(audio, &firstAudio)) return Fail("the audio device ended");
  if (audio != INVALID_HANDLE_VALUE && !soundStarts) firstAudio.header.props.audProps = ProfileSound(profile);
  auto encoder = std::make_unique<fmle::Encoder>(profile, fmle::ProfileDestinations(profile, credentials));
  if (!encoder->Open(video != INVALID_HANDLE_VALUE ? &firstVideo.header.props : nullptr,
                     audio != INVALID_HANDLE_VALUE ? &firstAudio.header.props : nullptr, &error))
    return Fail(error);
  opened = true;
  if (video != INVALID_HANDLE_VALUE) encoder->Write(firstVideo);
  if (soundStarts) encoder->Write(firstAudio);

  const std::filesystem::path uidFile = UidFile(fmle::ProfileUid(profile));
  std::error_code ignored;
  std::filesystem::create_directories(uidFile.parent_path(), ignored);
  std::ofstream(uidFile) << getpid() << "\n";

  std::atomic<bool> videoEnded{video == INVALID_HANDLE_VALUE}, audioEnded{audio == INVALID_HANDLE_VALUE};
  if (video != INVALID_HANDLE_VALUE) std::thread(DeviceRead, video, encoder.get(), &videoEnded).detach();
  if (audio != INVALID_HANDLE_VALUE) std::thread(DeviceRead, audio, encoder.get(), &audioEnded).detach();
  while (!g_stop && !(videoEnded && audioEnded)) usleep(20000);

  // A reader may still wait on its pipe: the outputs are finished under the encoder's lock and the
  // process ends without waiting for it.
  const bool finished = encoder->Finish(&error);
  std::filesystem::remove(uidFile, ignored);
  if (!finished) std::fprintf(stderr, "FMLECmd: %s\n", error.c_str());
  std::fflush(nullptr);
  _exit(finished ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string profile, uid;
  std::string credentials;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "/p" || option == "-p") profile = corvane::win::ToUtf16(argv[i + 1]);
    else if (option == "/ap" || option == "-ap") credentials = argv[i + 1];
    else if (option == "/s" || option == "-s") uid = corvane::win::ToUtf16(argv[i + 1]);
    else return Fail("unknown option " + option);
  }
  if (!uid.empty()) return StopRun(uid);
  if (profile.empty()) return Fail("usage: FMLECmd /p <profile> [/ap <user>:<password>] | /s <UID>");
  return EncodeRun(profile, credentials);
}
