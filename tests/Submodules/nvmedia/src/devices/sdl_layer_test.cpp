// The SDL device layer on SDL2's dummy driver (one playback and one recording device, which tell
// no format): the start-up guard, the device list, the name look-up, the format table and the
// device controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../links/LinkTestKit.h"
#include "SdlTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/devices/sdl/sdl_device_controller.h"
#include "src/devices/sdl/sdl_device_enumerator.h"
#include "src/devices/sdl/sdl_formats.h"

namespace nvkit::testing {
namespace {

using impl::SdlAudioSpecToNvFormatA;
using impl::NvAudioFormatToSdlAudioSpec;

constexpr const char* kOutput = "System audio output device";
constexpr const char* kCapture = "System audio capture device";

class SdlLayer : public ::testing::Test {
 protected:
  SdlDriver driver_{"dummy"};
};

size_t Count(const LogCapture& log, const std::string& text) {
  size_t count = 0;
  for (const auto& line : log.With(text)) count += line.text == text ? 1 : 0;
  return count;
}

TEST_F(SdlLayer, TwoObjectsStartAndStopSdlOnce) {
  LogCapture log;
  {
    auto first = impl::CreateDeviceEnumerator("sdl");
    EXPECT_EQ(sdl3::SDL_WasInit(sdl3::SDL_INIT_AUDIO), sdl3::SDL_INIT_AUDIO);
    auto second = impl::CreateDeviceEnumerator("sdl");
    EXPECT_EQ(Count(log, "SDL_InitSubSystem()"), 1u);
    EXPECT_EQ(Count(log, "Re-call SdlInit()"), 1u);
    first.reset();
    EXPECT_EQ(Count(log, "Re-call ~SdlInit()"), 1u);
    EXPECT_EQ(Count(log, "SDL_QuitSubSystem()"), 0u);
    EXPECT_EQ(sdl3::SDL_WasInit(sdl3::SDL_INIT_AUDIO), sdl3::SDL_INIT_AUDIO);
  }
  EXPECT_EQ(Count(log, "SDL_QuitSubSystem()"), 1u);
  EXPECT_EQ(sdl3::SDL_WasInit(sdl3::SDL_INIT_AUDIO), 0u);
  const auto lines = log.With("SDL_InitSubSystem()");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 6u);
  EXPECT_EQ(lines[0].function, "nvkit::impl::SdlInit::SdlInit");
  // A new start after the stop runs the start call again.
  auto again = impl::CreateDeviceEnumerator("sdl");
  EXPECT_EQ(Count(log, "SDL_InitSubSystem()"), 2u);
}

TEST_F(SdlLayer, ListsDefaultsBeforeDevicesWithTheFallbackFormat) {
  auto enumerator = impl::CreateDeviceEnumerator("sdl");
  ASSERT_TRUE(enumerator);
  EXPECT_EQ(enumerator->Info(), (std::pair<std::string, int32_t>("sdl", 0)));
  const std::vector<DeviceInfo> list = enumerator->DevicesList();
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::pair<std::string, int32_t>> expected{
      {"default_playback", 9}, {kOutput, 9}, {"default_recording", 5}, {kCapture, 5}};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(list[i].api, "sdl");
    EXPECT_EQ(std::make_pair(list[i].name, list[i].kind), expected[i]);
    EXPECT_TRUE(list[i].props.empty());
    // Neither driver tells a format: SDL3's own f32 stereo 48 kHz stands for it.
    ASSERT_EQ(list[i].formats.size(), 1u);
    const NvAudioFormat* audio = list[i].formats[0].AudioConst();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sample_format, "flt");
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->sample_rate, 48000);
    EXPECT_FALSE(audio->channel_layout);
    EXPECT_FALSE(list[i].formats[0].VideoConst());
  }
  EXPECT_FALSE(impl::CreateDeviceEnumerator("SDL"));
  EXPECT_FALSE(impl::CreateDeviceEnumerator(""));
}

TEST_F(SdlLayer, ListIsEmptyWithoutSdlAudio) {
  // The enumerator's own start runs SDL; with the subsystem stopped under it the list is empty.
  auto enumerator = impl::CreateDeviceEnumerator("sdl");
  sdl3::SDL_QuitSubSystem(sdl3::SDL_INIT_AUDIO);
  EXPECT_TRUE(enumerator->DevicesList().empty());
  sdl3::SDL_InitSubSystem(sdl3::SDL_INIT_AUDIO);
}

TEST(SdlFormats, TableBothWays) {
  struct Case {
    sdl3::SDL_AudioFormat sdl;
    const char* packed;
    const char* planar;
  };
  const Case cases[] = {{0x0008, "u8", "u8p"}, {0x8010, "s16", "s16p"}, {0x8020, "s32", "s32p"}, {0x8120, "flt", "fltp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    auto format = SdlAudioSpecToNvFormatA({c.sdl, 6, 44100});
    ASSERT_TRUE(format);
    EXPECT_EQ(format.Value().sample_format, c.packed);
    EXPECT_EQ(format.Value().channels, 6);
    EXPECT_EQ(format.Value().sample_rate, 44100);
    EXPECT_FALSE(format.Value().channel_layout);
    EXPECT_FALSE(format.Value().codec);
    for (const char* name : {c.packed, c.planar}) {
      const sdl3::SDL_AudioSpec spec = NvAudioFormatToSdlAudioSpec({name, 2, 48000, "stereo", std::nullopt});
      EXPECT_EQ(spec.format, c.sdl) << name;
      EXPECT_EQ(spec.channels, 2);
      EXPECT_EQ(spec.freq, 48000);
    }
  }
  // Other SDL values (big-endian, 32-bit float big-endian, signed 8-bit) are no framework format.
  for (sdl3::SDL_AudioFormat other : {0x0000u, 0x8008u, 0x9010u, 0x9120u, 0x0010u}) {
    auto format = SdlAudioSpecToNvFormatA({other, 2, 48000});
    EXPECT_EQ(format.Error(), make_error_code(NvError::WrongFormat)) << other;
  }
  for (const char* name : {"dbl", "dblp", "s64", "", "FLT"})
    EXPECT_EQ(NvAudioFormatToSdlAudioSpec({name, 2, 48000, std::nullopt, std::nullopt}).format, 0u) << name;
}

TEST_F(SdlLayer, NamesResolveToIds) {
  auto enumerator = impl::CreateDeviceEnumerator("sdl");
  EXPECT_EQ(impl::FindPlaybackDeviceIdByName("default_playback").Value(), 0xFFFFFFFFu);
  EXPECT_EQ(impl::FindRecordingDeviceIdByName("default_recording").Value(), 0xFFFFFFFEu);
  // The default names are words only exactly written, and only for their direction.
  for (const char* name : {"Default_Playback", "DEFAULT_PLAYBACK", "default_recording", "default_playback ", ""})
    EXPECT_EQ(impl::FindPlaybackDeviceIdByName(name).Error(), make_error_code(NvError::DeviceNotFound)) << name;
  EXPECT_EQ(impl::FindRecordingDeviceIdByName("default_playback").Error(), make_error_code(NvError::DeviceNotFound));
  // A device name matches in any ASCII case, and only whole.
  auto output = impl::FindPlaybackDeviceIdByName(kOutput);
  ASSERT_TRUE(output);
  EXPECT_NE(output.Value(), 0u);
  EXPECT_NE(output.Value(), 0xFFFFFFFFu);
  EXPECT_NE(output.Value(), 0xFFFFFFFEu);
  EXPECT_EQ(impl::FindPlaybackDeviceIdByName("SYSTEM AUDIO OUTPUT DEVICE").Value(), output.Value());
  EXPECT_EQ(impl::FindPlaybackDeviceIdByName("System audio output").Error(), make_error_code(NvError::DeviceNotFound));
  EXPECT_EQ(impl::FindPlaybackDeviceIdByName(kCapture).Error(), make_error_code(NvError::DeviceNotFound));
  auto capture = impl::FindRecordingDeviceIdByName("system audio capture device");
  ASSERT_TRUE(capture);
  EXPECT_NE(capture.Value(), output.Value());
}

DeviceConfig Config(const std::string& name, int32_t kind, std::optional<NvAudioFormat> audio = std::nullopt) {
  DeviceConfig config{"sdl", name, kind, {}, {}};
  if (audio) config.format.AudioSet(&*audio);
  return config;
}

TEST_F(SdlLayer, ControllerOpensByKindAndAnswersTheReplacedDescription) {
  auto controller = impl::CreateDeviceController(Config("default_playback", 8));
  ASSERT_TRUE(controller);
  // Kind 8 has no audio flag: refused, though the description is kept.
  EXPECT_EQ(controller->DeviceGet().Error(), make_error_code(NvError::NotInitialized));
  auto first = controller->DeviceOpen(Config(kCapture, 5, NvAudioFormat{"s16", 2, 48000, std::nullopt, std::nullopt}));
  ASSERT_TRUE(first) << first.Error().message();
  EXPECT_EQ(first.Value().name, "default_playback");
  EXPECT_EQ(first.Value().kind, 8);
  auto open = controller->DeviceGet();
  ASSERT_TRUE(open);
  EXPECT_EQ(open.Value().name, kCapture);
  // The dummy device takes the wished s16, and the stream on it has the same device side: one format.
  const std::vector<NvFormat> formats = controller->FormatsGet();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].AudioConst()->sample_format, "s16");

  // A recording name among playback devices is not found; the description is still replaced.
  EXPECT_EQ(controller->DeviceOpen(Config(kCapture, 9)).Error(), make_error_code(NvError::DeviceNotFound));
  auto second = controller->DeviceOpen(Config("default_playback", 9));
  ASSERT_TRUE(second);
  EXPECT_EQ(second.Value().name, kCapture);
  EXPECT_EQ(second.Value().kind, 9);
  EXPECT_EQ(controller->FormatSet({}).Error(), make_error_code(NvError::NotSupportChanges));
  EXPECT_EQ(controller->SettingsSet({}), make_error_code(NvError::NotSupportChanges));
  EXPECT_TRUE(controller->DeviceGet());
  controller->DeviceClose();
  EXPECT_EQ(controller->DeviceGet().Error(), make_error_code(NvError::NotInitialized));
  controller->DeviceClose();
}

TEST_F(SdlLayer, ControllerFirstOpenAnswersAnEmptyDescription) {
  auto controller = impl::CreateDeviceController(Config(kOutput, 9));
  ASSERT_TRUE(controller);
  auto open = controller->DeviceGet();
  ASSERT_TRUE(open);
  EXPECT_EQ(open.Value().name, kOutput);
  DeviceConfig other = Config(kOutput, 9);
  other.api = "alsa";
  EXPECT_FALSE(impl::CreateDeviceController(other));
  // A fresh controller: the first open answers the empty description.
  auto fresh = impl::CreateDeviceController(Config("x", 8));
  auto answer = fresh->DeviceOpen(Config("default_recording", 5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.Value().name, "x");
  impl::SDLDeviceController bare;
  EXPECT_EQ(bare.DeviceGet().Error(), make_error_code(NvError::NotInitialized));
  auto empty = bare.DeviceOpen(Config("default_recording", 5));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.Value().name.empty());
  EXPECT_EQ(empty.Value().kind, 0);
}

}  // namespace
}  // namespace nvkit::testing
