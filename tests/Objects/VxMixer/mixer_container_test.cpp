// The mixer as the container of its inputs: an input's seek only while its stream is paused, its
// stream's state and current frame (a whole frame or one field), its stop letting the stream run
// on, and the mixer's rate.
#include "MixerTest.h"

namespace {
using namespace mixer_test;

constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);

class MixerContainerTest : public MixerTest {
 protected:
  static CComPtr<IVxContainer_I> Container(CCoVxMixer* mixer) {
    CComPtr<IVxContainer_I> container;
    mixer->QueryInterface(IID_IVxContainer_I, reinterpret_cast<void**>(&container));
    return container;
  }
  static eVxState StateOf(IVxContainer_I* container, IUnknown* child, double* seconds = nullptr) {
    eVxState state = eVxS_Closed;
    double at = -1;
    EXPECT_HR(S_OK, container->ContainerFileStateGet(child, &state, &at));
    if (seconds) *seconds = at;
    return state;
  }
  static VX_VID_PROPS Video(IVxFrame* frame) {
    VX_AV_PROPS props{};
    if (CComQIPtr<IQvFrame> qv{frame}) qv->QvAVPropsGet(&props, nullptr);
    return props.vidProps;
  }
};

// Before the mixer played an input has no stream yet; a stream never connected reports 1 and has
// no frame; the rate is the convert format's.
TEST_F(MixerContainerTest, ANeverConnectedStreamReportsOneAndTheRateIsTheMixers) {
  auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom;
  video.fccType = eQvCC_UYVY;
  video.nWidth = 64;
  video.nHeight = 36;
  video.dblRate = 50.0;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  const CComPtr<IVxItem> item = AddColour(mixer, u"s1");
  const CComPtr<IVxContainer_I> container = Container(mixer);
  ASSERT_TRUE(container);
  EXPECT_EQ(50.0, container->ContainerRateGet());
  eVxState state;
  EXPECT_HR(E_UNEXPECTED, container->ContainerFileStateGet(Inner(item), &state, nullptr));
  CComPtr<IVxFrame> frame;
  EXPECT_HR(E_UNEXPECTED, container->ContainerFrameGet(Inner(item), &frame.p, nullptr));
  EXPECT_HR(kNotFound, container->ContainerFileStateGet(mixer->GetUnknown(), &state, nullptr)) << "no input";
  EXPECT_HR(kNotFound, container->ContainerFilePlayStop(mixer->GetUnknown(), 0.0));
  EXPECT_HR(kNotHandled, container->ContainerFileStateGet(item, &state, nullptr)) << "an item asks for itself";

  ASSERT_FALSE(CCoVxMixer::ItemStreamGet(mixer->StreamItems_I().at(0), true).IsEmpty());
  EXPECT_EQ(eVxS_Stopped, StateOf(container, Inner(item)));
  EXPECT_HR(kEmpty, container->ContainerFrameGet(Inner(item), &frame.p, nullptr));
  mixer->ObjectClose();
}

// In sync mode: a running input's current frame comes whole or as one field; the seek of the
// running input is refused, of the paused one made with the stream paused at 0 (a negative
// position seeks nothing); the stop disconnects it.
TEST_F(MixerContainerTest, AnInputTakesItsFrameSeeksWhilePausedAndStops) {
  auto mixer = MakeSync(true);
  const CComPtr<IVxItem> item = AddColour(mixer, u"s1", u"blue");
  const CComPtr<IUnknown> child = Inner(item);
  const CComPtr<IVxContainer_I> container = Container(mixer);
  ASSERT_EQ(eVxS_Running, StateOf(container, child));
  for (int n = 0; n < 2; ++n) mixer->DoMixing(nullptr, false, n);
  CComPtr<IVxFrame> whole;
  ASSERT_HR(S_OK, container->ContainerFrameGet(child, &whole.p, nullptr));
  const VX_VID_PROPS full = Video(whole);
  ASSERT_GT(full.nWidth, 0);
  for (LPCWSTR params : {u"field=1", u"field=2"}) {
    SCOPED_TRACE(corvane::test::Narrow(params));
    CComPtr<IVxFrame> field;
    ASSERT_HR(S_OK, container->ContainerFrameGet(child, &field.p, CComBSTR(params)));
    EXPECT_EQ(full.nWidth, Video(field).nWidth);
    EXPECT_EQ(std::abs(full.nHeight) / 2, std::abs(Video(field).nHeight)) << "one field";
    EXPECT_EQ(full.fccType, Video(field).fccType);
  }

  EXPECT_HR(kNotHandled, container->ContainerFilePosSet(child, 1.0, 0.0)) << "a running stream";
  EXPECT_HR(kNotHandled, container->ContainerFilePosSet(mixer->GetUnknown(), 1.0, 0.0)) << "no input";
  ASSERT_HR(S_OK, container->ContainerFilePlayPause(child, 0.0));
  ASSERT_EQ(eVxS_Paused, StateOf(container, child));
  auto position = [&] {
    double pos = -1;
    CComQIPtr<IVxFile>(child)->FilePosGet(&pos);
    return pos;
  };
  EXPECT_HR(S_OK, container->ContainerFilePosSet(child, 1.0, 0.0));
  EXPECT_NEAR(1.0, position(), 0.05) << "sought";
  double at = -1;
  EXPECT_EQ(eVxS_Paused, StateOf(container, child, &at));
  EXPECT_EQ(0.0, at) << "paused at 0";
  EXPECT_HR(S_OK, container->ContainerFilePosSet(child, -1.0, 0.0));
  EXPECT_NEAR(1.0, position(), 0.05) << "an input that positioned itself is not sought again";

  EXPECT_HR(S_OK, container->ContainerFilePlayStop(child, 0.0));
  EXPECT_EQ(eVxS_Stopped, StateOf(container, child)) << "disconnected";
  mixer->ObjectClose();
}

}  // namespace
