// The Bluefish444 input worker: one per card input, named per card; the set-up the kit receives
// with the vendor tool's registry overrides; no signal; SD memory formats; restarts; the channel
// lock between processes.
#include <fstream>

#include "BFTest.h"
#include "LogCapture.h"
#include "XML/XMLNode.h"
#include "objbase.h"
#include "support/ChildProcess.h"

namespace {

using namespace bftest;
using corvane::test::ChildProcess;

// Workers are numbered through the cards in this order: 0 to 3 are the inputs of Q1, 4 is P1 and 5
// is P2. The tests pick an input by that index, so a new card or input has to go after these or
// the indexes shift.
const char* kCards = R"({ "clock": "manual", "cards": [
  { "type": 37, "serial": "Q1", "inputs": [ { "mode": 1049 }, { "mode": 1028 }, { "mode": 1024 }, { "mode": 1039 } ] },
  { "type": 30, "serial": "P1", "inputs": [ { "mode": 1039 } ] },
  { "type": 30, "serial": "P2", "inputs": [ { "mode": 1049 } ] },
  { "type": 31, "stream_info": null, "inputs": [ { "mode": 1049 } ] },
  { "type": 32, "stream_info": 0, "inputs": [ { "mode": 1049 } ] } ] })";

class BFWorker : public BFTest {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    ASSERT_TRUE(Configure(kCards));
    // 4 + 1 + 1 inputs; the last two cards, whose stream_info is null or 0, add no worker.
    ASSERT_EQ(6, Enumerate());
  }
};

TEST_F(BFWorker, ListsEveryInputOfEveryCardWithInputs) {
  std::vector<std::u16string> names;
  for (int i = 0; i < m_workers.GetSize(); ++i) names.push_back(Name(i));
  // The channel is part of the name only for the card with several inputs, and a second card of
  // the same type gets " (2)" so that the names stay distinct.
  EXPECT_EQ((std::vector<std::u16string>{u"BlueFish Card 37 Ch 1", u"BlueFish Card 37 Ch 2", u"BlueFish Card 37 Ch 3",
                                         u"BlueFish Card 37 Ch 4", u"BlueFish Card 30", u"BlueFish Card 30 (2)"}),
            names);
  CComBSTR count;
  m_node.Peek()->AttributesStringGet(CComBSTR(u"SDI_INPUT_STREAM_COUNT"), &count);
  EXPECT_TRUE(count.Length());
  EXPECT_FALSE(Worker(0)->IsBusy());
  CComBSTR name;
  // Attach takes over the string that GetName returned without copying it, so CComBSTR frees it.
  name.Attach(Worker(4)->GetName());
  EXPECT_EQ(std::u16string(u"BlueFish Card 30"), std::u16string(name.m_str));
}

TEST_F(BFWorker, OpenPublishesTheInputSelectorAndStartTakesTheRecommendedSetup) {
  VxCaptureBF* w = Worker(0);
  EXPECT_HR(S_OK, w->Capture_Open(m_node.Peek()));
  // A repeated open, like the repeated close at the end, answers S_FALSE: a success code that
  // tells the caller nothing was done.
  EXPECT_HR(S_FALSE, w->Capture_Open(m_node.Peek()));
  CComBSTR lineIn;
  m_node.Peek()->AttributesStringGet(CComBSTR(u"line-in"), &lineIn);
  EXPECT_EQ(std::u16string(u"sdi"), std::u16string(lineIn.m_str));
  VX_AV_PROPS props{};
  ASSERT_HR(S_OK, Start(w, &props));
  EXPECT_EQ(eVxVF_HD1080_25p, props.vidProps.eVideoFormat);
  EXPECT_EQ(eQvCC_HDYC, props.vidProps.fccType);
  EXPECT_EQ((VX_AUD_PROPS{4, 48000, 16, 0}).nChannels, props.audProps.nChannels);
  EXPECT_EQ(16, props.audProps.nBitsPerSample);
  EXPECT_EQ(eVxWS_Running, w->GetState());
  EXPECT_TRUE(w->IsBusy()) << "its own lock is held while it captures";
  BfSetupInfo setup{};
  // The kit keeps the set-up of worker 0 under 1, 2 and that of worker 1 under 1, 3, while the
  // registry key for worker 0 says Card1InputChannel1.
  ASSERT_TRUE(BfKit::BfKitSetupGet(1, 2, &setup));
  EXPECT_EQ(1049, setup.videoMode);
  EXPECT_EQ(8, setup.memoryFormat);
  EXPECT_EQ(6, setup.engine);
  EXPECT_EQ(1, setup.afterSignalLinkType);
  EXPECT_EQ(1, setup.signalLinkType);
  // A supported request keeps its audio; the worker's formats follow what it delivers.
  EXPECT_TRUE(w->IsAudioFormatSupported(&props.audProps, nullptr));
  VX_AUD_PROPS eight{4, 48000, 8, 0};
  EXPECT_FALSE(w->IsAudioFormatSupported(&eight, nullptr));
  CSimpleArray<VX_AUD_PROPS> formats;
  ASSERT_TRUE(w->EnumAudioFormats(&formats));
  ASSERT_EQ(8, formats.GetSize());
  for (int i = 0; i < formats.GetSize(); ++i) EXPECT_EQ(16, formats[i].nBitsPerSample);
  EXPECT_HR(S_OK, w->Capture_Stop());
  EXPECT_FALSE(w->IsBusy());
  EXPECT_HR(S_OK, w->Capture_Close());
  EXPECT_HR(S_FALSE, w->Capture_Close());
}

TEST_F(BFWorker, TakesTheVendorToolsOverridesOnlyInRange) {
  const std::u16string key = u"Software\\BlueFish444\\BlueToolbox\\RecommendedSetup\\Card1InputChannel1";
  // Two values are accepted and two are out of range: link type 2 and colorimetry 3 reach the kit,
  // while mode 2000 and transport 9 leave the recommended 1049 and 1 in place. One bad value does
  // not discard the others.
  RegDwordSet(key, u"SignalLinkType", 2);
  RegDwordSet(key, u"VideoModeExt", 2000);
  RegDwordSet(key, u"TransportColorimetry", 3);
  RegDwordSet(key, u"Transport", 9);
  m_nRefuseAfter = 0;
  ASSERT_HR(S_OK, Start(Worker(0)));
  BfSetupInfo setup{};
  ASSERT_TRUE(BfKit::BfKitSetupGet(1, 2, &setup));
  EXPECT_EQ(2, setup.signalLinkType);
  EXPECT_EQ(1049, setup.videoMode);
  EXPECT_EQ(3, setup.transportColorimetry);
  EXPECT_EQ(1, setup.transport);
  Worker(0)->Capture_Close();
  // The key is read again at the next start: 5 is refused, and the link type is back at 1 instead
  // of keeping the 2 of the previous run.
  RegDwordSet(key, u"SignalLinkType", 5);
  ASSERT_HR(S_OK, Start(Worker(0)));
  ASSERT_TRUE(BfKit::BfKitSetupGet(1, 2, &setup));
  EXPECT_EQ(1, setup.signalLinkType);
}

TEST_F(BFWorker, NoSignalStartsNothingAndSdModesOnNewCardsChangeTheMemoryFormat) {
  VX_AV_PROPS props{};
  // S_FALSE passes a SUCCEEDED check, so a caller has to compare with S_OK to know that frames
  // will come.
  EXPECT_HR(S_FALSE, Start(Worker(2), &props));
  EXPECT_EQ(eVxVF_Custom, Worker(2)->GetAVProps().vidProps.eVideoFormat);
  EXPECT_NE(eVxWS_Running, Worker(2)->GetState());
  EXPECT_FALSE(Worker(2)->IsBusy());

  m_nRefuseAfter = 0;
  ASSERT_HR(S_OK, Start(Worker(1), &props));
  BfSetupInfo setup{};
  ASSERT_TRUE(BfKit::BfKitSetupGet(1, 3, &setup));
  // The HD input of worker 0 gets memory format 8 and HDYC; this SD input on the same card gets 6
  // and ARGB32.
  EXPECT_EQ(6, setup.memoryFormat);
  EXPECT_EQ(eQvCC_ARGB32, props.vidProps.fccType);
  EXPECT_EQ(eVxVF_NTSC, props.vidProps.eVideoFormat);
  // The copy makes begin and end belong to one container; the search then compares whole entries.
  const auto journal = BfKit::BfKitJournal();
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "bfcSetCardProperty32 1 137=1"));
}

TEST_F(BFWorker, StartingARunningWorkerRestartsIt) {
  VxCaptureBF* w = Worker(0);
  m_nRefuseAfter = 0;
  ASSERT_HR(S_OK, Start(w));
  // Cleared so that the detach found below can only come from the second start. The running state
  // alone would also hold if that start had done nothing.
  BfKit::BfKitJournalClear();
  VX_AV_PROPS v210{};
  v210.vidProps.fccType = eQvCC_v210;
  ASSERT_HR(S_OK, Start(w, &v210));
  EXPECT_EQ(eQvCC_v210, v210.vidProps.fccType);
  BfSetupInfo setup{};
  ASSERT_TRUE(BfKit::BfKitSetupGet(1, 2, &setup));
  EXPECT_EQ(3, setup.memoryFormat);
  const auto journal = BfKit::BfKitJournal();
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "bfcDetach 1"));
  EXPECT_EQ(eVxWS_Running, w->GetState());
}

// Enumerates the cards of the kit's configuration file and captures the named input until told.
CORVANE_CHILD_MAIN(captureBfInput) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IVxNode* raw = nullptr;
  XMLParse::CoXMLNode::CreateInstance(&raw);
  CAutoObj<IVxNode> node(raw);
  raw->Release();
  CVxDeviceMap<VxCaptureBF> workers;
  VxCaptureBF::EnumDevicesXML(node, &workers);
  VX_AV_PROPS props{};
  const int index = std::stoi(args.at(0));
  // The callback drops the frames, as the parent only needs the channel to be held.
  const HRESULT hr = workers.GetValueAt(index).Peek()->Capture_Start(
      &props, &workers, [](void*, IQvFrame*, INT, void*) -> HRESULT { return S_OK; });
  // The parent blocks on this line, so it looks at the lock only after the start has returned. An
  // input without signal answers S_FALSE and counts as failed.
  corvane::test::ChildSend(hr == S_OK ? "started" : "failed");
  std::string line;
  // Waiting here keeps the worker, and with it the channel lock, alive; the parent sends nothing
  // and kills the process instead.
  corvane::test::ChildReceive(&line);
  return 0;
}

TEST_F(BFWorker, AChannelCapturedByAnotherProcessIsBusyUntilThatProcessEnds) {
  const auto config = Dir() / "bf.json";
  {
    // The inner scope closes the stream, so the text is in the file before the kit reads it.
    std::ofstream out(config);
    out << R"({ "clock": "manual", "cards": [ { "type": 37, "serial": "Q1", "inputs": [ { "mode": 1049 } ] } ] })";
  }
  setenv("CORVANE_BLUEFISH444_CONFIG", config.c_str(), 1);
  BfKit::BfKitReset();
  // Drops the six workers of the fixture, so that index 0 means the one input of the new file.
  m_workers.RemoveAll();
  ASSERT_EQ(1, Enumerate());
  ChildProcess child;
  ASSERT_TRUE(child.Start("captureBfInput", {"0"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("started", line);
  EXPECT_TRUE(Worker(0)->IsBusy());
  {
    corvane::test::LogCapture log;
    EXPECT_HR(static_cast<HRESULT>(0x80070964), Worker(0)->Capture_Open(m_node.Peek()));
    EXPECT_EQ(1u, log.Matching(u"(Q1#0RNDI, Ch:0) - INPUT DEVICE(CHANNEL) BUSY").size());
  }
  EXPECT_HR(static_cast<HRESULT>(0x80070964), Start(Worker(0)));
  // A killed child runs no clean-up, so the lock has to fall with the process itself. Wait makes
  // sure it has ended before the lock is checked.
  child.Kill();
  child.Wait();
  EXPECT_FALSE(Worker(0)->IsBusy());
  EXPECT_HR(S_OK, Worker(0)->Capture_Open(m_node.Peek()));
  unsetenv("CORVANE_BLUEFISH444_CONFIG");
}

}  // namespace
