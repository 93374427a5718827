// The mixer's settings as creation leaves them (the defaults and where each ends, the registry
// over them, the name and channel), the keys that go to its preview and delay parts, its output
// format, the "runtime" keys it keeps and the parts its property names address.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "MixerTest.h"
#include "com/refcounted.h"

namespace {
using namespace mixer_test;

using MixerPropsTest = MixerTest;

TEST_F(MixerPropsTest, EveryDefaultEndsInItsPlaceWithItsValue) {
  // The values serve as indexes into prefixes and as bounds of the loop over the places, so the
  // order here and there has to stay the same.
  enum Place { Root, Object, File };
  struct Case {
    LPCWSTR key;
    LPCWSTR value;
    Place place;
  };
  // A dot is part of the key and only "::" leads to a node. So "loop" lies at the root, while
  // "file.loop" is found as "object::file.loop" and not under "file".
  const Case cases[] = {
      {u"audio_channels", u"", Object},
      {u"audio_gain", u"", Object},
      {u"audio.lufs", u"false", Object},
      {u"audio.lufs_state", u"", Object},
      {u"audio.lufs_channels", u"", Object},
      {u"audio.gain_normalization", u"false", Object},
      {u"gain_normalization.target_i", u"-23.0", Object},
      {u"gain_normalization.gating", u"-100.0", Object},
      {u"gain_normalization.loudness_type", u"rms", Object},
      {u"gpu.rgb_transform_matrix", u"", Object},
      {u"imaudio.enabled", u"true", Object},
      {u"statistics.extended", u"stat", Object},
      {u"elements.show_last_frame", u"true", Object},
      {u"background.direct_out", u"false", Root},
      {u"on_frame.sync", u"false", Object},
      {u"on_frame.data", u"false", Object},
      {u"on_event.sync", u"false", Object},
      {u"events.use_window", u"true", Object},
      {u"external_access", u"true", Object},
      {u"default_name", u"VxMixer", Object},
      {u"deinterlace", u"true", Root},
      {u"preview.audio_channels", u"", Root},
      {u"preview.drop_frames", u"false", Root},
      {u"preview.pull", u"false", Root},
      {u"preview.crop", u"0.0%,0.0%,0.0%,0.0%", Root},
      {u"preview.type", u"dx11", Root},
      {u"preview.title", u"Tessaly Window", Root},
      {u"preview.show_cc", u"true", Root},
      {u"default_tracks", u"1", Object},
      {u"channels_per_track", u"0", Object},
      {u"last_scene.path", u"..\\..\\Resources\\last-scene-cpu.xml", Root},
      {u"last_scene.load", u"0", Root},
      {u"last_scene.save", u"0", Root},
      {u"auto_start", u"true", Root},
      {u"sync_mode", u"true", Object},
      {u"sync_mode.async_get", u"true", Object},
      {u"sync_mode.direct_mp_links", u"true", Object},
      {u"sync_mode.fixed_buffers", u"0", Object},
      {u"sync_mode.external_exclusive", u"false", Object},
      {u"sync_mode.external_keepres", u"false", Object},
      {u"sync_mode.mute_seek", u"true", Object},
      {u"sync_mode.input_buffers", u"0", Object},
      {u"external.autostart", u"true", Object},
      {u"file.auto_start", u"true", Object},
      {u"external.loop", u"false", Object},
      {u"cut_offscreen", u"true", Root},
      {u"items.external_access", u"true", Object},
      {u"bg.external_access", u"false", Object},
      {u"pause_changes", u"1", Root},
      {u"output.max_buffers", u"0", Object},
      {u"output.min_buffers", u"0", Object},
      {u"output.gpu_sync", u"false", Object},
      {u"cut_overlapped", u"true", Object},
      {u"live.fixed_wait_div", u"0.0", Object},
      {u"live.wait_all", u"true", Object},
      {u"in_preroll", u"1.0", File},
      {u"tc_preroll", u"1.0", File},
      {u"loop", u"true", Root},
      {u"file.loop", u"true", Object},
      {u"scaling_quality", u"auto", Object},
      {u"scaling_deinterlace_first", u"false", Object},
      {u"scaling_quality.blocks", u"2", Object},
      {u"output.skip_if_not_ready", u"false", Object},
      {u"timecode.source_idx", u"0", Object},
      {u"transitions.scale_to_output", u"false", Object},
      {u"threads.priority_on", u"false", Object},
      {u"threads.priority_min", u"-2", Object},
      {u"threads.priority_max", u"15", Object},
      {u"background", u"black", Object},
      {u"locked.force_master", u"false", Object},
      {u"qvconverter.enabled", u"false", Object},
      {u"format.set_default_pixelformat", u"false", Object},
      {u"mdelay.enabled", u"false", Object},
      {u"mdelay.live_preview", u"false", Object},
  };
  // Has to be changed together with the table, so that a row lost or added by mistake is noticed.
  ASSERT_EQ(74u, std::size(cases));
  const auto mixer = Make();
  ASSERT_TRUE(mixer);
  const LPCWSTR prefixes[] = {u"", u"object::", u"file::"};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.key));
    // Looks for the key in all three places, so one that is stored twice fails as well as one in
    // the wrong node. This also tells a key present with an empty value from a missing one, which
    // the comparison of the values below might not.
    for (int place = Root; place <= File; ++place) {
      const std::u16string path = std::u16string(prefixes[place]) + c.key;
      EXPECT_EQ(place == c.place, Has(mixer, path)) << "only in its place";
    }
    EXPECT_EQ(std::u16string(c.value), Get(mixer, (std::u16string(prefixes[c.place]) + c.key).c_str()));
  }
  // Keys that neither the defaults nor the registry supply are nowhere.
  for (LPCWSTR key : {u"audio_track", u"video_track", u"subtitle_track", u"decode", u"pause.no_input",
                      u"pull_mode.cycles_before_disconnect", u"pull_mode.wait_till_get", u"maintain_ar",
                      u"active_frc"})
    for (const LPCWSTR prefix : prefixes)
      EXPECT_FALSE(Has(mixer, std::u16string(prefix) + key)) << corvane::test::Narrow((std::u16string(prefix) + key).c_str());
}

TEST_F(MixerPropsTest, RegistryValuesOverrideTheDefaultsAndPauseChangesIsAtMostOne) {
  struct Case {
    DWORD registry;
    LPCWSTR expected;
  };
  // The value is limited upwards only: 5 becomes 1, while 1 and 0 stay. The largest DWORD is read
  // as a signed number and stays -1.
  for (const Case& c : {Case{5, u"1"}, Case{1, u"1"}, Case{0, u"0"}, Case{static_cast<DWORD>(-1), u"-1"}}) {
    // Written before each Make, because a mixer takes the registry over only when it is created;
    // hence also a new mixer for each case.
    RegistryDword(u"pause_changes", c.registry);
    // "decode" has no default, so the value found under "file" can come only from the registry.
    RegistryDword(u"decode", 3);
    const auto mixer = Make();
    EXPECT_EQ(std::u16string(c.expected), Get(mixer, u"pause_changes")) << c.registry;
    EXPECT_FALSE(Has(mixer, u"object::pause_changes"));
    EXPECT_EQ(u"3", Get(mixer, u"file::decode")) << "a registry file key moves to the file node";
  }
}

TEST_F(MixerPropsTest, TheNameGivesTheChannelAndAnEmptyNameTheChannelDotXml) {
  {
    // With nothing in the registry the default name is used, and the channel is the same text with
    // no ending added.
    const auto mixer = Make();
    CComBSTR name;
    mixer->ObjectNameGet(&name.m_str);
    EXPECT_EQ(u"VxMixer", Text(name));
    EXPECT_EQ(u"VxMixer", mixer->ChannelIdGet_I());
  }
  // An empty text in the registry counts as a value: it replaces the default name rather than
  // bringing it back.
  RegistryText(u"default_name", u"");
  const auto mixer = Make();
  CComBSTR name;
  mixer->ObjectNameGet(&name.m_str);
  EXPECT_EQ(u"", Text(name));
  EXPECT_EQ(u".xml", mixer->ChannelIdGet_I());
}

TEST_F(MixerPropsTest, ANewMixerHasOneActiveEmptySceneAndAMissingLastSceneIsNoError) {
  // Loading is switched on but the path leads nowhere, so creation really tries and has to carry
  // on with the one scene it makes itself.
  RegistryDword(u"last_scene.load", 1);
  RegistryText(u"last_scene.path", u"no-such-folder\\scene.xml");
  const auto mixer = Make();
  ASSERT_TRUE(mixer);
  LONG count = 0;
  ASSERT_HR(S_OK, mixer->ScenesGetCount(&count));
  EXPECT_EQ(1, count);
  EXPECT_FALSE(mixer->ActiveSceneGet_I().IsEmpty());
}

TEST_F(MixerPropsTest, WithoutAPreviewClassPreviewKeysStayAtTheRootAndPreviewCallsFail) {
  const auto mixer = Make();
  // The key is accepted although no preview object takes it; it is kept in the mixer's own tree,
  // where the next line reads it.
  EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(u"preview.type"), CComBSTR(u"gdi")));
  EXPECT_EQ(u"gdi", Get(mixer, u"preview.type"));
  // Unlike a property, a call that needs the preview object itself has nowhere to go and fails.
  EXPECT_HR(E_NOINTERFACE, mixer->PreviewEnable(nullptr, 1, 1));
  CComBSTR name(u"preview::x");
  CVxPropsTarget target;
  // The name is passed in a form the call can change. S_FALSE says that no part was addressed, and
  // the name has to come back whole so that it can still be used as an ordinary key.
  EXPECT_HR(S_FALSE, mixer->PropsTargetGet(name, false, target));
  EXPECT_EQ(u"preview::x", Text(name)) << "an unmatched name stays";
}

TEST_F(MixerPreviewTest, PreviewKeysReachThePreviewObjectAndReadBackFromIt) {
  const auto mixer = Make();
  ASSERT_TRUE(mixer->PreviewObjectGet());
  // A copy of the calls made during creation. They are searched one by one rather than compared as
  // a whole, so further calls in between do no harm.
  const std::u16string created = Calls(mixer);
  EXPECT_NE(std::u16string::npos, created.find(u"PropsSet(register_object=false)\n"));
  EXPECT_NE(std::u16string::npos, created.find(u"PropsSet(preview.type=dx11)\n")) << "the root's keys at creation";

  EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(u"preview.type"), CComBSTR(u"gdi")));
  EXPECT_NE(std::u16string::npos, Calls(mixer).find(u"PropsSet(preview.type=gdi)\n"));
  // Sets the preview object directly, past the mixer, which was last given "gdi". Reading "own"
  // through the mixer then shows that the value is fetched from the preview and not from a copy.
  CComQIPtr<IVxProps>(mixer->PreviewObjectGet())->PropsSet(CComBSTR(u"preview.type"), CComBSTR(u"own"));
  EXPECT_EQ(u"own", Get(mixer, u"preview.type")) << "read from the preview object";

  // The two flags differ, so the record would show them swapped.
  EXPECT_HR(S_OK, mixer->PreviewEnable(nullptr, 1, 0));
  EXPECT_NE(std::u16string::npos, Calls(mixer).find(u"PreviewEnable(1,0)\n"));
}

TEST_F(MixerPreviewTest, PropertyNamesAddressThePreview) {
  const auto mixer = Make();
  struct Case {
    LPCWSTR name;
    LPCWSTR call;  // what the preview object records; empty: not addressed
  };
  // The part's name is matched in any case and has to be whole, followed by "::" or by nothing.
  // Only this first part is cut off, so "PREVIEW::a::b" arrives as "a::b", and "preview" alone
  // arrives as an empty name. "previews" and a single colon do not match.
  const Case cases[] = {
      {u"Preview::fps", u"PropsSet(fps=v)\n"},
      {u"preview", u"PropsSet(=v)\n"},
      {u"PREVIEW::a::b", u"PropsSet(a::b=v)\n"},
      {u"previews::x", u""},
      {u"preview:x", u""},
  };
  for (const Case& c : cases) {
    // Only the text added by this one call is compared, as the preview has recorded calls since
    // its creation.
    const std::u16string before = Calls(mixer);
    EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(c.name), CComBSTR(u"v")));
    const std::u16string added = Calls(mixer).substr(before.size());
    EXPECT_EQ(std::u16string(c.call), added) << corvane::test::Narrow(c.name);
    // An empty call means that the preview was not addressed, and then the name has to be found in
    // the mixer's tree. An addressed name must not be there as well: each property goes to one
    // place.
    EXPECT_EQ(!*c.call, Has(mixer, c.name)) << "kept in the mixer's tree when not addressed";
  }
}

// A delay plug-in that does nothing: only its identity matters.
class Delay final : public CRefCounted<Delay, IVxDelayControl> {
 public:
  STDMETHOD(DelayStart)() override { return S_OK; }
  STDMETHOD(DelayReserved)() override { return S_OK; }
  STDMETHOD(DelayRangeGet)(LONGLONG*, LONGLONG*) override { return S_OK; }
  STDMETHOD(DelayStop)() override { return S_OK; }
};

TEST_F(MixerPropsTest, TheInternalObjectDelayIsTheDelayPlugInInAnyCase) {
  const auto mixer = Make();
  CComPtr<IUnknown> none;
  // Asked before the plug-in is set, to show that the name is known only through it.
  EXPECT_HR(E_NOINTERFACE, mixer->ObjectGetInternal(CComBSTR(u"delay"), &none.p)) << "no plug-in loaded";
  CComPtr<Delay> delay;
  // Attach adds no reference, so the pointer takes over the one the new object starts with; a
  // plain assignment would add another and the object would never be freed.
  delay.Attach(new Delay);
  mixer->DelayPluginSet(delay);
  CComPtr<IUnknown> got;
  ASSERT_HR(S_OK, mixer->ObjectGetInternal(CComBSTR(u"DELAY"), &got.p));
  CComPtr<IUnknown> identity;
  // COM objects are compared by their IUnknown, since pointers to different interfaces of one
  // object may differ. The mixer has to return this very pointer.
  delay->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
  EXPECT_EQ(identity.p, got.p);
}

TEST_F(MixerPropsTest, TheOutputFormatIsTheConvertFormatAnd3DFormatsAreRefused) {
  const auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_25p;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Output, &video));
  VX_VID_PROPS convert{};
  // Set as the output format and read back as the convert format: the two names lead to the same
  // setting.
  ASSERT_HR(S_OK, mixer->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr));
  EXPECT_EQ(eVxVF_HD1080_25p, convert.eVideoFormat);

  // Two of the values add one bit to the format accepted above, so it is that bit that gets them
  // refused; the third is the disabled format.
  for (const INT refused : {eVxVF_HD1080_25p | 0x200, eVxVF_HD1080_25p | 0x400, static_cast<INT>(eVxVF_Disabled)}) {
    VX_VID_PROPS stereo{};
    stereo.eVideoFormat = static_cast<eVxVideoFormat>(refused);
    // Any failure code will do; the test does not fix which one.
    EXPECT_FALSE(SUCCEEDED(mixer->FormatVideoSet(eVxFT_Output, &stereo))) << refused;
  }
  // Read again from the mixer, since the loop has only seen the results and not whether a refused
  // call had changed something first.
  ASSERT_HR(S_OK, mixer->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr));
  EXPECT_EQ(eVxVF_HD1080_25p, convert.eVideoFormat) << "a refused format changes nothing";

  VX_AUD_PROPS audio{};
  audio.nChannels = 2;
  audio.nSamplesPerSec = 48000;
  audio.nBitsPerSample = 16;
  // Audio follows the same rule as video: what is set for the output is read back from the convert
  // format.
  ASSERT_HR(S_OK, mixer->FormatAudioSet(eVxFT_Output, &audio));
  VX_AUD_PROPS converted{};
  ASSERT_HR(S_OK, mixer->FormatAudioGet(eVxFT_Convert, &converted, nullptr, nullptr));
  EXPECT_EQ(48000, converted.nSamplesPerSec);
}

TEST_F(MixerPropsTest, RuntimeKeysStayInTheMixersTree) {
  const auto mixer = Make();
  EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(u"runtime::mixer_test_key"), CComBSTR(u"7")));
  EXPECT_TRUE(Has(mixer, u"runtime::mixer_test_key"));
  EXPECT_EQ(u"7", Get(mixer, u"runtime::mixer_test_key"));
  // The frame factory is shared by the whole program, so a key that leaked into it would reach
  // other mixers too. The key is looked up there without its "runtime" prefix.
  CComQIPtr<IQvProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  CComBSTR value;
  // The result is not checked: whether the call fails or finds nothing, the value stays empty, and
  // that is what counts.
  factory->PropsGet(CComBSTR(u"mixer_test_key"), &value.m_str);
  EXPECT_EQ(u"", Text(value)) << "the frame factory's settings are untouched";
}

TEST_F(MixerPropsTest, AnotherStatisticsNodeTakesTheStatistics) {
  // The value names the node that gathers the statistics; the default is "stat".
  RegistryText(u"statistics.extended", u"mstat");
  const auto mixer = Make();
  EXPECT_TRUE(Has(mixer, u"mstat::buffer.max")) << "the output queue's statistics";
  XMLNodePtr stat;
  // The default node has to be missing altogether: the statistics move to the other node and are
  // not written to both.
  EXPECT_FALSE(mixer->m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", false));
}

// "fps_mix" counts the frames delivered up to the moment it is read: steps about 40 ms apart read
// about their rate; once the steps stop, as when the output goes off air, it reads less than half
// of that (so for steps of up to 400 ms each: 10 steps against 4 s without one).
using MixerRateRealClockTest = MixerTest;

TEST_F(MixerRateRealClockTest, TheMixingRateFallsOnceNoFrameIsDelivered) {
  const auto mixer = MakeSync(false);
  // Reads the property anew at each call. The text has to begin with a number, or std::stod throws
  // and the test fails.
  const auto rate = [&] { return std::stod(corvane::test::Narrow(Get(mixer, u"stat::fps_mix").c_str())); };
  for (LONGLONG i = 0; i < 10; ++i) {
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, i));
    // A sleep lasts at least the 40 ms asked for, so the true rate is at most about 25 a second,
    // and less on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const double playing = rate();
  // The limits are wide on purpose: 30 leaves room above 25, and 2 still lets steps of 400 ms
  // pass, which give 10 steps in 4 s, or 2.5 a second.
  EXPECT_GT(playing, 2.0);
  EXPECT_LT(playing, 30.0);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // Compared with the rate measured before and not with a fixed number, so it holds on slow
  // machines too. Even if all ten steps still counted, 0.4 s of them and 4 s of silence would give
  // about 2.3 a second, far below half of 25.
  EXPECT_LT(rate(), playing / 2);
  mixer->ObjectClose();
}

}  // namespace
