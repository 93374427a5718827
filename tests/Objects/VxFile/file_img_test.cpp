// Choosing the picture and sink sources by name, and the image file source object as the file
// object sees it: shared settings, Init and Close, the file and format operations.
#include <gtest/gtest.h>

#include "CoVxFileImg_I.h"
#include "SourcesHost.h"
#include "VxFileSources.h"
#include "XML/XMLProps.h"

namespace sourcestest {
namespace {

constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);

TEST(SourceChoice, ImageSourceTypes) {
  // Case does not matter, and the extension counts only in the last path part, so the dot in
  // C:\pics.d\logo makes no picture. A colour may carry a suffix, as in Colorbars-HD, or be a hex
  // value, but the part before the dash must be known. A wildcard, an empty name and null choose
  // nothing.
  const struct {
    const char16_t* name;
    eVxImageSourceType want;
  } cases[] = {
      {u"C:\\pics\\logo.PNG", eVxIST_Picture}, {u"C:\\pics.d\\logo", eVxIST_None}, {u"Colorbars-HD", eVxIST_Colour},
      {u"White", eVxIST_Colour},               {u"Unknown-colour", eVxIST_None},  {u"*.png", eVxIST_None},
      {u"/media/a.JPEG", eVxIST_Picture},      {u"clip.mxf", eVxIST_None},        {u"x.tga", eVxIST_Picture},
      {u"", eVxIST_None},                      {nullptr, eVxIST_None},            {u"#FF8000", eVxIST_Colour},
  };
  for (const auto& c : cases) EXPECT_EQ(GetImageSourceType(c.name), c.want) << corvane::test::Narrow(c.name);
}

TEST(SourceChoice, SenderReferences) {
  const struct {
    const char16_t* name;
    bool ok;
    const char16_t* sender;
  } cases[] = {
      {u"TS://studio-1", true, u"studio-1"},  {u"Tessaly://cam1", true, u"cam1"}, {u"tessaly://", true, u""},
      {u"ts://cam1/", true, u"cam1/"},        {u"http://host/x", false, nullptr}, {u"://cam1", false, nullptr},
      {u"cam1", false, nullptr},              {u"ts:/cam1", false, nullptr},      {u"file://cam1", false, nullptr},
  };
  for (const auto& c : cases) {
    CComBSTR sender;
    EXPECT_EQ(ParseSenderRef(c.name, &sender), c.ok) << corvane::test::Narrow(c.name);
    // An accepted but empty sender may come back as a null string, so it is read as "". After a
    // refusal the output must still be null.
    if (c.ok) EXPECT_EQ(std::u16string(sender.m_str ? sender.m_str : u""), c.sender);
    else EXPECT_EQ(sender.m_str, nullptr);
  }
  EXPECT_FALSE(ParseSenderRef(nullptr, nullptr));
}

// The fixture holds three interface pointers to one object. A test that wants the object destroyed
// has to release all of them.
class FileImgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = XMLParse::XMLNodeNew(u"m-props");
    ASSERT_EQ(CreateVxFileImg_I(&object_, tree_), S_OK);
    file_ = CComQIPtr<IVxFile>(object_);
    props_ = CComQIPtr<IVxProps>(object_);
    ASSERT_TRUE(file_ && props_);
  }
  // A test that released object_ itself skips this. Otherwise Close stops the picture before the
  // members are let go.
  void TearDown() override {
    if (object_) object_->Close();
  }
  CImageSrc& Image() { return static_cast<CCoVxFileImg_I*>(file_.p)->Image(); }
  CCoVxFileImg_I* Object() { return static_cast<CCoVxFileImg_I*>(file_.p); }
  // Writes straight into the shared tree, not through PropsSet, so the object gets no call and
  // sees the value when it next reads the tree, for example in Init.
  void Set(const char16_t* key, const char16_t* value) { XMLParse::PropsStringSet(tree_, key, value, true, false); }
  // Names and opens the source for `name` at rate 1 and waits for `count` frames.
  std::vector<Got> Play(const char16_t* name, size_t count) {
    // The receiver takes this many frames and then holds the picture thread until Allow lets more
    // through. Name and rate are set before Init because Init fails without a name.
    receiver_ = HostReceiver::Make(count);
    EXPECT_EQ(file_->FileNameSet(CComBSTR(name), CComBSTR(u"x=1")), S_OK);
    EXPECT_EQ(file_->FileRateSet(1), S_OK);
    EXPECT_EQ(object_->Init(receiver_), S_OK);
    EXPECT_TRUE(receiver_->WaitFrames(count));
    return receiver_->Frames();
  }

  XMLNodePtr tree_;
  CComPtr<IVxObject_I> object_;
  CComPtr<IVxFile> file_;
  CComPtr<IVxProps> props_;
  CComPtr<HostReceiver> receiver_;
};

// Sharing is checked both ways: a value written to the tree is read through the object, and one
// set through the object is read from the tree.
TEST_F(FileImgTest, SharesTheFileObjectsSettings) {
  Set(u"file::img.tone", u"440");
  CComBSTR value;
  ASSERT_EQ(props_->PropsGet(CComBSTR(u"file::img.tone"), &value), S_OK);
  EXPECT_EQ(std::u16string(value.m_str), u"440");
  ASSERT_EQ(props_->PropsSet(CComBSTR(u"parent_name"), CComBSTR(u"file-1")), S_OK);
  EXPECT_EQ(std::u16string(XMLParse::PropsStrGetBuf(tree_, u"parent_name", u"")), u"file-1");
  EXPECT_TRUE(CComQIPtr<IQvProps>(object_));
  EXPECT_TRUE(CComQIPtr<IVxFormat>(object_));
  EXPECT_TRUE(CComQIPtr<IVxReceiver_I>(object_));
  EXPECT_TRUE(CComQIPtr<IMarshal>(object_));
}

TEST_F(FileImgTest, InitNeedsAName) {
  receiver_ = HostReceiver::Make();
  EXPECT_EQ(object_->Init(receiver_), kHrWrongState);
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  EXPECT_EQ(object_->PackerAVPropsGet(&video, &audio), S_OK);
  EXPECT_EQ(video.nWidth, 0);
  double pos = 0;
  EXPECT_EQ(file_->FilePosGet(&pos), E_NOTIMPL);
}

TEST_F(FileImgTest, ScaleTypeOfTheFileNode) {
  const struct {
    const char16_t* key;
    const char16_t* value;
    INT want;
  } cases[] = {{u"file::img.scale", u"Letter-Box", 2}, {u"file::scale_type", u"crop", 3},
               {u"file::scale_type", u"stretch", 0}, {u"file::scale_type", u"none", 5}};
  for (const auto& c : cases) {
    // The key must go before each round because it outranks scale_type: left in place, Letter-Box
    // from the first case would still give 2 where crop should give 3.
    XMLParse::PropsRemove(tree_, u"file::img.scale");
    Set(c.key, c.value);
    EXPECT_EQ(Object()->ScaleTypeRead(), c.want) << corvane::test::Narrow(c.value);
  }
  // "img.scale" wins over "scale_type".
  Set(u"file::img.scale", u"no-scale");
  // scale_type still holds "none" from the last round, which would give 5, so a result of 4 proves
  // which key was read.
  EXPECT_EQ(Object()->ScaleTypeRead(), 4);
}

TEST_F(FileImgTest, PlaysThePictureUnderItsNameAndClosesWithAnEnd) {
  const auto frames = Play(u"colorbars-hd", 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const Got& f : frames) {
    EXPECT_EQ(f.channel, u"colorbars-hd");
    EXPECT_TRUE(f.sender);
    EXPECT_EQ(f.props.vidProps.nWidth, 1280);
  }
  // Frames join without gap or overlap: each start is the end of the one before.
  EXPECT_EQ(frames[1].time.rtStartTime, frames[0].time.rtEndTime);
  double in = -1, out = -1, duration = 0;
  EXPECT_EQ(file_->FileInOutGet(&in, &out, &duration), S_OK);
  // No file::duration is set here, so this is the length a still picture gets by default.
  EXPECT_EQ(duration, 3600.0);
  VX_VID_PROPS video{};
  EXPECT_EQ(object_->PackerAVPropsGet(&video, nullptr), S_OK);
  EXPECT_EQ(video.nWidth, 1280);
  VX_VID_PROPS input{};
  CComQIPtr<IVxFormat>(object_)->FormatVideoGet(eQvT_Input, &input, nullptr, nullptr);
  EXPECT_EQ(input.nWidth, 1280);
  // The same receiver again changes nothing.
  EXPECT_EQ(object_->SetInterface(receiver_, 0), S_FALSE);
  EXPECT_EQ(object_->Close(), S_OK);
  EXPECT_GE(receiver_->Ends(), 1);
  EXPECT_FALSE(Image().HasPicture());
}

// A playing picture source closed and let go leaves no thread of it.
TEST_F(FileImgTest, TeardownEndsThePictureThread) {
  Play(u"colorbars", 2);
  receiver_->Allow(1000000);
  // The id has to be taken while the picture plays, because after the releases below there is no
  // object left to ask.
  const DWORD thread = Image().ThreadId();
  ASSERT_TRUE(corvane::test::ThreadAlive(thread));
  EXPECT_EQ(object_->Close(), S_OK);
  object_.Release();
  file_.Release();
  props_.Release();
  EXPECT_TRUE(corvane::test::ThreadGone(thread));
}

// True once only the test holds `receiver` (within `ms`): whatever held it is gone.
bool OnlyTheTestHolds(HostReceiver* receiver, DWORD ms = 10000) {
  // Polls in steps of 5 ms, because the last reference may be dropped on another thread shortly
  // after the caller's own release.
  for (DWORD waited = 0; receiver->Refs() != 1; waited += 5) {
    if (waited >= ms) return false;
    Sleep(5);
  }
  return true;
}

// A playing picture source let go without a Close (an error path, a client) is destroyed: its
// thread ends, the receiver gets its end and is let go. With the thread blocked in the receiver,
// running, and with a receiver that holds the source during a frame while its holders let go, so
// that the last release comes from the picture thread itself.
TEST_F(FileImgTest, ReleaseWithoutCloseDestroysThePlayingSource) {
  enum class eWhile { Blocked, Running, ReceiverHoldsIt };
  const struct {
    eWhile when;
    const char* label;
  } cases[] = {{eWhile::Blocked, "blocked in the receiver"},
               {eWhile::Running, "running"},
               {eWhile::ReceiverHoldsIt, "the receiver holds it during a frame"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round released everything, so a new object is made on the same tree. props_
    // stays empty in later rounds, as Play uses only object_ and file_.
    if (!object_) {
      ASSERT_EQ(CreateVxFileImg_I(&object_, tree_), S_OK);
      file_ = CComQIPtr<IVxFile>(object_);
    }
    Play(u"colorbars", 2);
    // The hold is armed before more frames are allowed, so that it is waiting when the next frame
    // arrives.
    if (c.when == eWhile::ReceiverHoldsIt) receiver_->HoldNextSender();
    if (c.when != eWhile::Blocked) receiver_->Allow(1000000);
    const DWORD thread = Image().ThreadId();
    ASSERT_TRUE(corvane::test::ThreadAlive(thread));
    if (c.when == eWhile::Blocked) {
      ASSERT_TRUE(receiver_->WaitBlocked());
    }
    if (c.when == eWhile::ReceiverHoldsIt) {
      // Wait for the receiver's reference before releasing ours; otherwise the object could be
      // gone before the case under test is reached.
      ASSERT_TRUE(receiver_->SenderHeld());
    }
    object_.Release();
    file_.Release();
    props_.Release();
    if (c.when == eWhile::ReceiverHoldsIt) {
      EXPECT_TRUE(corvane::test::ThreadAlive(thread));  // the receiver's reference keeps it
      receiver_->LetSenderGo();
    }
    EXPECT_TRUE(corvane::test::ThreadGone(thread));
    EXPECT_TRUE(OnlyTheTestHolds(receiver_));
    EXPECT_GE(receiver_->Ends(), 1);
  }
}

TEST_F(FileImgTest, SecondInitReloadsAndKeepsTheThread) {
  Play(u"colorbars-pal", 1);
  Set(u"file::duration", u"20");
  receiver_->Allow(0);
  EXPECT_EQ(object_->Init(receiver_), S_OK);
  double duration = 0;
  file_->FileInOutGet(nullptr, nullptr, &duration);
  EXPECT_EQ(duration, 20.0);
  // Nothing was cleared since Play, so the one frame from there and these two make the three
  // waited for.
  receiver_->Allow(2);
  EXPECT_TRUE(receiver_->WaitFrames(3));
}

TEST_F(FileImgTest, PositionAndRateSteerThePicture) {
  Play(u"colorbars-pal", 2);
  // Drops the frames from Play, so the wait below counts only those that come after the seek.
  receiver_->Clear();
  EXPECT_EQ(file_->FilePosSet(5.0, 0), S_OK);
  receiver_->Allow(3);
  ASSERT_TRUE(receiver_->WaitFrames(3));
  // The frames are searched instead of looking at the first one, since a frame from before the
  // seek may still arrive ahead of it. The frame starting at exactly 5 seconds must carry the
  // break flag.
  bool seen = false;
  for (const Got& f : receiver_->Frames())
    if (f.time.rtStartTime == 5 * kSecond) seen = (f.time.eFFlags & eQvF_Break) != 0;
  EXPECT_TRUE(seen);
  CComPtr<IVxFrame> frame;
  EXPECT_EQ(file_->FileFrameGet(1.0, 0, &frame), S_OK);
  ASSERT_TRUE(frame);
}

TEST_F(FileImgTest, CropSettingReloadsAndKeepsThePosition) {
  Play(u"colorbars-pal", 1);
  receiver_->Clear();
  ASSERT_EQ(file_->FilePosSet(4.0, 0), S_OK);
  receiver_->Allow(2);
  ASSERT_TRUE(receiver_->WaitFrames(2));
  // The second clear leaves only frames delivered from here on. A reload that fell back to the
  // beginning would then show up as a start time below 4 seconds.
  receiver_->Clear();
  // Setting the crop through the object is enough to reload the picture; no new Init follows.
  ASSERT_EQ(props_->PropsSet(CComBSTR(u"crop"), CComBSTR(u"8,8,8,8")), S_OK);
  receiver_->Allow(2);
  ASSERT_TRUE(receiver_->WaitFrames(2));
  for (const Got& f : receiver_->Frames()) EXPECT_GE(f.time.rtStartTime, 4 * kSecond);
  EXPECT_TRUE(Image().HasPicture());
}

TEST_F(FileImgTest, ConvertFormatRestartsThePictureInIt) {
  Play(u"colorbars-hd", 1);
  VX_VID_PROPS wanted{};
  // The wanted width differs from the 1280 this picture has by itself, so the change is visible.
  // The format is read right after FormatVideoSet without waiting for a frame, so it must already
  // be in force when that call returns.
  wanted.fccType = eQvCC_UYVY;
  wanted.nWidth = 1920;
  wanted.nHeight = 1080;
  wanted.dblRate = 25;
  CComQIPtr<IVxFormat>(object_)->FormatVideoSet(eQvT_Convert, &wanted);
  EXPECT_EQ(Image().PictureFormatGet().vidProps.nWidth, 1920);
  EXPECT_EQ(Image().PictureFormatGet().vidProps.fccType, eQvCC_UYVY);
}

}  // namespace
}  // namespace sourcestest
