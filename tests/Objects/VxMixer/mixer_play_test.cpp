// The mixer played like a file: start and pause with their events and states, a start on a closed
// mixer, the background passed straight out, stop and start again, and the position, length and
// rate over the stream items.
#include "MixerTest.h"

namespace {
using namespace mixer_test;

class MixerPlayTest : public MixerTest {
 protected:
  // A clip of `seconds` made once per program.
  static std::u16string Clip(double seconds) {
    // The name holds only the whole seconds: 4.0 gives mixer-clip-4.mov, and 4.5 would give the
    // same name and reuse that file. Clips of different lengths therefore have to differ in their
    // whole seconds.
    const std::filesystem::path file =
        corvane::test::ProgramTempDir() / ("mixer-clip-" + std::to_string(static_cast<int>(seconds)) + ".mov");
    // A failure of ffmpeg is reported here, but the path is returned all the same, so the calling
    // test goes on and also fails where it opens the clip.
    EXPECT_TRUE(corvane::test::FfmpegMakeOnce(file, "-f lavfi -i testsrc2=size=64x64:rate=25 -t " + std::to_string(seconds) +
                                                        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    return file.u16string();
  }
  static eVxState State(CCoVxMixer* mixer, double* remaining = nullptr) {
    // Starts as eVxS_Error so that a call that writes nothing cannot pass for one of the states
    // the tests expect.
    eVxState state = eVxS_Error;
    mixer->FileStateGet(&state, remaining);
    return state;
  }
};

// Goes through running, timed pause, endless pause and running again on one mixer, counting events
// as it goes. The counts add up over the whole test, so a new step put in between shifts the
// numbers after it.
TEST_F(MixerPlayTest, PauseAndStartOnARunningMixer) {
  const auto mixer = MakeLogged();
  ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));
  ASSERT_EQ(eVxS_Running, State(mixer)) << "\"auto_start\" plays it";
  EXPECT_EQ(1u, events->Named(u"start").size());
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_EQ(1u, events->Named(u"start").size()) << "a start while running fires nothing";

  ASSERT_HR(S_OK, mixer->FilePlayPause(2.5));
  // One pause gives two events: the first carries the requested seconds, the second marks that the
  // pause has begun.
  EXPECT_EQ((std::vector<std::u16string>{u"pause(2.5)", u"pause(pause-start)"}), events->Named(u"pause"));
  double remaining = 0;
  EXPECT_EQ(eVxS_Paused, State(mixer, &remaining));
  EXPECT_DOUBLE_EQ(2.5, remaining);
  // The internal time counts units of 100 ns: 2.5 s times 10,000,000 is 25,000,000.
  EXPECT_EQ(25'000'000, mixer->PauseTimeGet_I());
  // A pause on a paused mixer replaces the time that is left, here with 0, but announces nothing.
  ASSERT_HR(S_OK, mixer->FilePlayPause(0.0));
  EXPECT_EQ(2u, events->Named(u"pause").size()) << "paused already";
  EXPECT_EQ(0, mixer->PauseTimeGet_I()) << "a pause without end";

  // Leaving the pause counts as a start and fires the second event, unlike the start on the
  // running mixer above.
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_EQ(2u, events->Named(u"start").size());
  EXPECT_EQ(eVxS_Running, State(mixer, &remaining));
  EXPECT_EQ(0.0, remaining);
  mixer->ObjectClose();
}

TEST_F(MixerPlayTest, AStartOnAClosedMixerStartsTheObjectAndFiresStartOnce) {
  // With "auto_start" on, starting the object already plays it, and FilePlayStart must not fire a
  // second event; with it off, FilePlayStart has to do the playing itself. Both ways have to end
  // with one event.
  for (const bool autoStart : {true, false}) {
    RegistryDword(u"auto_start", autoStart ? 1 : 0);
    const auto mixer = MakeLogged();
    // Whatever creation fired is dropped, so the count below belongs to the start alone.
    events->Clear();
    ASSERT_HR(S_OK, mixer->FilePlayStart()) << autoStart;
    EXPECT_EQ(eVxS_Running, State(mixer)) << autoStart;
    EXPECT_EQ(1u, events->Named(u"start").size()) << autoStart;
    mixer->ObjectClose();
    EXPECT_EQ(eVxS_Closed, State(mixer));
    // A pause on a closed mixer starts it paused.
    ASSERT_HR(S_OK, mixer->FilePlayPause(1.0)) << autoStart;
    EXPECT_EQ(eVxS_Paused, State(mixer)) << autoStart;
    mixer->ObjectClose();
  }
}

TEST_F(MixerPlayTest, StopDisconnectsTheStreamsAndAStartConnectsThemAgain) {
  const auto mixer = MakeLogged();
  // Added before the start, so the stream waits in the list and is connected together with the
  // background.
  AddColour(mixer, u"s");
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_EQ(2u, events->Named(u"connect").size()) << "the background and the stream";
  ASSERT_HR(S_OK, mixer->FilePlayStop(1.5));
  EXPECT_EQ(std::vector<std::u16string>{u"stop(1.5)"}, events->Named(u"stop"));
  EXPECT_EQ(eVxS_Stopped, State(mixer));
  // Two inputs were connected, but the stop disconnects one, and the next start raises the connect
  // count only from 2 to 3. The background thus keeps its connection through a stop.
  EXPECT_EQ(1u, events->Named(u"disconnect").size());
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_EQ(eVxS_Running, State(mixer));
  EXPECT_EQ(3u, events->Named(u"connect").size());
  // The scene and its layer are held over the close, so that the layer can still be asked for its
  // video block afterwards.
  const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
  const VxScenes::ElementPtr layer = scene.Peek()->ElementNodeGet(u"foreground::layer", true);
  // The block has to exist before the close, or finding none at the end would prove nothing.
  ASSERT_FALSE(VideoBlockGet(layer.Peek()).IsEmpty());
  mixer->ObjectClose();
  LONG count = -1;
  mixer->StreamsGetCount(&count);
  EXPECT_EQ(0, count) << "the close empties the list";
  CAutoObj<ObjectBase> block;
  EXPECT_FALSE(layer.Peek()->ObjectGet(u"video_block", block)) << "nothing of the closed inputs stays drawn";
}

// A timed pause holds the inputs until the mixing steps have used it up, then lets them all go on
// together, each change announced once.
TEST_F(MixerPlayTest, ATimedPauseHoldsTheInputsUntilTheStepsUseItUp) {
  // The test makes the mixing steps itself by calling DoMixing with a rising number, so the length
  // of the pause can be counted in steps.
  const auto mixer = MakeSync(true);
  // The container is asked about the object inside the stream item, not about the item itself.
  const CComPtr<IUnknown> input = Inner(AddColour(mixer, u"s1", u"blue"));
  CComPtr<IVxContainer_I> container;
  mixer->QueryInterface(IID_IVxContainer_I, reinterpret_cast<void**>(&container));
  const auto inputState = [&] {
    // eVxS_Closed is neither of the states expected below, so a call that writes nothing is
    // noticed.
    eVxState state = eVxS_Closed;
    container->ContainerFileStateGet(input, &state, nullptr);
    return state;
  };
  // One step runs before the pause; its events are then cleared so that the lists below begin with
  // the pause.
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));
  events->Clear();
  ASSERT_HR(S_OK, mixer->FilePlayPause(0.2));  // five steps at 25 fps
  EXPECT_EQ((std::vector<std::u16string>{u"pause(0.2)", u"pause(pause-start)"}), events->Named(u"pause"));
  EXPECT_EQ(eVxS_Paused, inputState());
  LONGLONG step = 1;
  // The limit of 20 ends the loop if the pause never does. The number is raised once more after
  // the step that ends the pause: if step 5 resumes the mixer, step leaves the loop as 6. The
  // range 5 to 8 below therefore means that the last step was one of 4 to 7.
  for (; step < 20 && State(mixer) == eVxS_Paused; ++step) {
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, step));
    // The state is read again because this very step may have ended the pause, and then the input
    // is allowed to run.
    if (State(mixer) == eVxS_Paused) {
      EXPECT_EQ(eVxS_Paused, inputState()) << "step " << step;
    }
  }
  EXPECT_EQ(eVxS_Running, State(mixer));
  EXPECT_GE(step, 5);
  EXPECT_LE(step, 8);
  EXPECT_EQ(eVxS_Running, inputState()) << "the input goes on with the mixer";
  EXPECT_EQ((std::vector<std::u16string>{u"pause(0.2)", u"pause(pause-start)", u"pause(pause-done)"}),
            events->Named(u"pause"));
  mixer->ObjectClose();
}

TEST_F(MixerPlayTest, WithTheBackgroundPassedStraightOutStatesAndEventsChangeButNothingConnects) {
  // Set before Make, since the connect count below includes the background as creation sets it.
  RegistryDword(u"background.direct_out", 1);
  const auto mixer = MakeLogged();
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_EQ(eVxS_Running, State(mixer));
  ASSERT_HR(S_OK, mixer->FilePlayPause(1.0));
  EXPECT_EQ(eVxS_Paused, State(mixer));
  EXPECT_EQ(1u, events->Named(u"start").size());
  // Here a pause fires a single event, where an ordinary pause fires one with the time and another
  // for its beginning.
  EXPECT_EQ(1u, events->Named(u"pause").size());
  EXPECT_EQ(1u, events->Named(u"connect").size()) << "only the background, as it is set";
  mixer->ObjectClose();
}

TEST_F(MixerPlayTest, LengthFrameAndRateOverTheStreams) {
  const auto mixer = Make();
  double duration = 0;
  // An empty list is answered with S_FALSE, yet the duration is still filled in, with 3600 s.
  EXPECT_HR(S_FALSE, mixer->FileInOutGet(nullptr, nullptr, &duration));
  EXPECT_EQ(3600.0, duration);
  EXPECT_HR(E_NOTIMPL, mixer->FileFrameGet(0, 0, nullptr));
  double rate = -1;
  EXPECT_HR(S_OK, mixer->FileRateGet(&rate));
  EXPECT_EQ(0.0, rate) << "no streams";

  CComPtr<IVxItem> clip;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"clip"), nullptr, CComBSTR(Clip(4).c_str()), nullptr, &clip.p, 0.0));
  // With an item in the list the result turns to S_OK and the duration is that of the clip, within
  // a tenth of a second for the length ffmpeg really wrote.
  EXPECT_HR(S_OK, mixer->FileInOutGet(nullptr, nullptr, &duration));
  EXPECT_NEAR(4.0, duration, 0.1);
  const CComPtr<IVxItem> colour = AddColour(mixer, u"c");
  EXPECT_HR(S_OK, mixer->FileInOutGet(nullptr, nullptr, &duration));
  EXPECT_EQ(3600.0, duration) << "the longest item: a still picture lasts an hour";

  // Setting the rate on the mixer reaches both streams, which is why the rate read back is
  // uniform.
  ASSERT_HR(S_OK, mixer->FileRateSet(1.0));
  EXPECT_HR(S_OK, mixer->FileRateGet(&rate));
  EXPECT_EQ(1.0, rate);
  // Changes one stream behind the mixer's back, leaving the clip at 2.0 and the colour at 1.0.
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(clip)->FileRateSet(2.0));
  // The top bit is clear, so this is a success code: the caller still gets a rate and learns from
  // the code that it does not hold for all the streams.
  EXPECT_HR(static_cast<HRESULT>(0x00040237), mixer->FileRateGet(&rate));
  EXPECT_EQ(1.0, rate) << "mixed rates";
  mixer->ObjectClose();
}

TEST_F(MixerPlayTest, APositionSeeksALoopingItemWithinItsLength) {
  const auto mixer = Make();
  CComPtr<IVxItem> clip;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"clip"), nullptr, CComBSTR(Clip(4).c_str()), nullptr, &clip.p, 0.0));
  // The wrap checked below depends on this: only a looping item has a place for a position past
  // its end.
  ASSERT_EQ(u"true", PropOf(Inner(clip), u"loop")) << "made inputs loop with \"file.loop\"";
  // The mixer keeps the 5 s as its own position, while the 4 s clip is sent to 5 - 4 = 1 s.
  ASSERT_HR(S_OK, mixer->FilePosSet(5.0, 0.0));
  double position = 0;
  ASSERT_HR(S_OK, mixer->FilePosGet(&position));
  EXPECT_EQ(5.0, position);
  CComQIPtr<IVxFile>(Inner(clip))->FilePosGet(&position);
  EXPECT_NEAR(1.0, position, 0.05) << "5 s into a looping 4 s item is 1 s into it";
  mixer->ObjectClose();
}

}  // namespace
