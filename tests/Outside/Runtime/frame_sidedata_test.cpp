// Side data of frames and of the factory, and frame clones by kind: what each kind carries, what
// it shares and what it leaves out.
#include <climits>
#include <cstddef>
#include <cstring>

#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

// The test tells two failures apart: a lookup by a name that has no entry gives this code, a
// lookup by an index outside the list gives the next one. The cast is needed because the literal
// does not fit a signed 32-bit value, while HRESULT is signed.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

// The query's result is not checked: a null object, or one that lacks the interface, gives a null
// pointer. The returned pointer holds its own reference.
CComPtr<IQvSideData> Side(IUnknown* object) {
  CComPtr<IQvSideData> side;
  if (object) object->QueryInterface(IID_IQvSideData, reinterpret_cast<void**>(&side));
  return side;
}

std::u16string Str(IQvSideData* side, const char16_t* name) {
  CComBSTR text;
  if (FAILED(side->QvStrGet(CComBSTR(name), &text)) || !text) return u"<none>";
  return std::u16string(text);
}

// A frame with a picture, sound, two strings, two data blocks and one object.
class FrameWithSideData : public ::testing::Test {
 protected:
  void SetUp() override {
    // 480 samples for each of two channels make 960 values. The frame counts samples per channel,
    // which is why the clone test expects 480 and not 960.
    std::vector<SHORT> sound(2 * 480, 1000);
    frame_ = MakeFrame(AVProps(eQvCC_UYVY, 64, 32, 2), nullptr, 480, sound.data());
    ASSERT_NE(frame_, nullptr);
    VX_TIME time{};
    time.rtStartTime = 400000;
    time.rtEndTime = 800000;
    time.eFFlags = eQvF_Live;
    frame_->QvTimeSet(&time);
    CComPtr<IQvSideData> side = Side(frame_);
    side->QvStrSet(CComBSTR(u"v_colors"), CComBSTR(u"BT709"));
    side->QvStrSet(CComBSTR(u"SCTE-35"), CComBSTR(u"splice"));
    // This array is gone when SetUp returns, so the tests can read the block later only because
    // QvDataSet copies it.
    const BYTE caption[4] = {0x94, 0x2C, 0x80, 0x80};
    side->QvDataSet(CComBSTR(u"C608"), 4, Addr(caption));
    // With size 0 the third argument is a number and not an address. This one needs more than 32
    // bits, so a store that cut it down would be noticed.
    side->QvDataSet(CComBSTR(u"__crtm_"), 0, 132000000000000000LL);
    // A frame without picture or sound is enough here, as only its identity matters. The fixture
    // keeps its own reference to compare with the pointer that the side data hands back.
    attached_ = MakeFrame(AVProps(eQvCC_Default, 0, 0));
    side->QvObjSet(CComBSTR(u"mask"), attached_);
  }
  // The kind is a LONG because kinds can be added together, as in eQvC_Data + eQvC_Obj, and is
  // cast back for the call. A failure is recorded with EXPECT, since ASSERT cannot be used in a
  // function that returns a value; the caller then gets null and must check for it.
  CComPtr<IQvFrame> Clone(LONG kind) {
    CComPtr<IUnknown> clone;
    EXPECT_HR(S_OK, Factory()->QvFrameClone(frame_, &clone, static_cast<eVxFrameClone>(kind), eQvCC_Default));
    return CComQIPtr<IQvFrame>(clone).p;
  }
  CComPtr<IQvFrame> frame_;
  CComPtr<IQvFrame> attached_;
};

TEST_F(FrameWithSideData, SideDataIsKeptByNameInOrder) {
  CComPtr<IQvSideData> side = Side(frame_);
  const QV_FRAME_INFO info = Info(frame_);
  EXPECT_EQ(info.nStrCount, 2);
  EXPECT_EQ(info.nDataCount, 2);
  EXPECT_EQ(info.nObjCount, 1);

  // Data blocks are copies; size 0 keeps the value itself.
  LONG size = 0;
  LONGLONG address = 0;
  ASSERT_HR(S_OK, frame_->QvDataGet(CComBSTR(u"C608"), &size, &address));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(Ptr(address)[0], 0x94);
  ASSERT_HR(S_OK, side->QvDataGet(CComBSTR(u"__crtm_"), &size, &address));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(address, 132000000000000000LL);
  EXPECT_HR(kNotFound, side->QvDataGet(CComBSTR(u"c608"), &size, &address));  // names keep their case
  // The address held 132000000000000000 from the lookup before, so zero shows that a failed lookup
  // clears its output.
  EXPECT_EQ(address, 0);

  // Index order is the order of first setting; setting again keeps the place.
  side->QvStrSet(CComBSTR(u"v_colors"), CComBSTR(u"BT2020"));
  CComBSTR name, text;
  ASSERT_HR(S_OK, side->QvStrGetByIndex(0, &name, &text));
  EXPECT_THAT(name.m_str, U16Eq(u"v_colors"));
  EXPECT_THAT(text.m_str, U16Eq(u"BT2020"));
  // Both strings are emptied before their addresses are passed again, because a CComBSTR does not
  // free its old text when it is written through its address.
  name.Empty();
  text.Empty();
  // Two strings are stored, so 0 and 1 are the valid indexes and 2 is the first one past the end.
  EXPECT_HR(kBadIndex, side->QvStrGetByIndex(2, &name, &text));
  EXPECT_HR(kBadIndex, side->QvDataGetByIndex(-1, &name, &size, &address));
  CComPtr<IUnknown> object;
  ASSERT_HR(S_OK, side->QvObjGetByIndex(0, &name, &object, FALSE));
  EXPECT_THAT(name.m_str, U16Eq(u"mask"));
  EXPECT_EQ(object.p, static_cast<IUnknown*>(attached_.p));
  // The pointer must be null before its address is passed again, or the reference it holds would
  // be lost.
  object.Release();
  EXPECT_HR(kBadIndex, side->QvObjGetByIndex(1, nullptr, &object, FALSE));

  // An empty text or a null object removes the entry.
  side->QvStrSet(CComBSTR(u"SCTE-35"), nullptr);
  EXPECT_EQ(Str(side, u"SCTE-35"), u"<none>");
  side->QvObjSet(CComBSTR(u"mask"), nullptr);
  EXPECT_HR(kNotFound, frame_->QvObjGet(CComBSTR(u"mask"), &object, FALSE));
  EXPECT_EQ(object.p, nullptr);
  EXPECT_EQ(Info(frame_).nStrCount, 1);
  EXPECT_EQ(Info(frame_).nObjCount, 0);
  // A positive size is a block's length, 0 marks a plain value and -1 a removal; -2 is none of
  // these.
  EXPECT_HR(E_INVALIDARG, side->QvDataSet(CComBSTR(u"bad"), -2, 0));
  // Size -1 removes a data item.
  ASSERT_HR(S_OK, side->QvDataSet(CComBSTR(u"gone"), 0, 7));
  EXPECT_HR(S_OK, side->QvDataSet(CComBSTR(u"gone"), -1, 0));
  LONG goneSize = 0;
  LONGLONG goneValue = 0;
  EXPECT_HR(kNotFound, side->QvDataGet(CComBSTR(u"gone"), &goneSize, &goneValue));
  // Removing is not repeatable: the second removal of the same name reports that there is no such
  // entry.
  EXPECT_HR(kNotFound, side->QvDataSet(CComBSTR(u"gone"), -1, 0));
}

TEST_F(FrameWithSideData, ClonesCarryWhatTheirKindNames) {
  const QV_FRAME_INFO source = Info(frame_);
  // Each row says what a clone of that kind must hold. The two picture flags exclude each other:
  // shared means the same address and picture ID, copied means new ones with equal bytes, and
  // neither means no picture at all. For example, eQvC_VideoRef shares the picture and drops
  // sound, strings, data and objects.
  struct Case {
    LONG kind;
    bool sharesPicture;
    bool copiesPicture;
    bool audio;
    bool data;
    bool objects;
  } cases[] = {
      {eQvC_Reference, true, false, true, true, true},
      {eQvC_Reference_ForceCPU, true, false, true, true, true},
      {eQvC_Full, false, true, true, true, true},
      {eQvC_Data + eQvC_Obj, false, false, false, true, true},
      {eQvC_Data, false, false, false, true, false},
      {eQvC_VideoRef, true, false, false, false, false},
      {eQvC_VideoRef_Audio, true, false, true, false, false},
      {eQvC_Audio, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CComPtr<IQvFrame> clone = Clone(c.kind);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone.p, frame_.p);
    const QV_FRAME_INFO info = Info(clone);
    // The time is expected in every kind of the table, even in those that carry only sound or only
    // data.
    EXPECT_EQ(0, std::memcmp(&info.mTime, &source.mTime, sizeof(VX_TIME)));
    if (c.sharesPicture) {
      EXPECT_EQ(info.lpVideo, source.lpVideo);
      EXPECT_EQ(info.llVideoID, source.llVideoID);
    } else if (c.copiesPicture) {
      EXPECT_NE(info.lpVideo, source.lpVideo);
      EXPECT_NE(info.llVideoID, source.llVideoID);
      // This has to stop the test on a mismatch, because the comparison below reads source.cbVideo
      // bytes from both pictures.
      ASSERT_EQ(info.cbVideo, source.cbVideo);
      EXPECT_EQ(0, std::memcmp(Ptr(info.lpVideo), Ptr(source.lpVideo), source.cbVideo));
    } else {
      // No picture: nothing of one is reported.
      EXPECT_EQ(info.cbVideo, 0u);
      EXPECT_EQ(info.lpVideo, 0);
      EXPECT_EQ(info.avProps.vidProps.nWidth, 0);
    }
    if (c.sharesPicture || c.copiesPicture) {
      EXPECT_EQ(info.avProps.vidProps.nWidth, 64);
    }
    EXPECT_EQ(info.cbAudio, c.audio ? source.cbAudio : 0u);
    EXPECT_EQ(info.lAudioSamples, c.audio ? 480 : 0);
    if (c.audio) {
      // Sound is copied in each kind that carries it, even where the picture is shared.
      EXPECT_NE(info.lpAudio, source.lpAudio);
      EXPECT_EQ(0, std::memcmp(Ptr(info.lpAudio), Ptr(source.lpAudio), source.cbAudio));
    }
    EXPECT_EQ(info.nStrCount, c.data ? 2 : 0);
    EXPECT_EQ(info.nDataCount, c.data ? 2 : 0);
    EXPECT_EQ(info.nObjCount, c.objects ? 1 : 0);
    if (c.data) {
      EXPECT_EQ(Str(Side(clone), u"v_colors"), u"BT709");
      LONG size = 0;
      LONGLONG address = 0;
      ASSERT_HR(S_OK, clone->QvDataGet(CComBSTR(u"C608"), &size, &address));
      EXPECT_EQ(size, 4);
      EXPECT_EQ(Ptr(address)[1], 0x2C);
    }
  }
}

TEST_F(FrameWithSideData, ReferencedPicturesAreSharedAndSideDataIsNot) {
  CComPtr<IQvFrame> clone = Clone(eQvC_Reference);
  // The write goes through the clone's address and is read back through the source, which proves
  // that there is one buffer and not two equal ones.
  Ptr(Info(clone).lpVideo)[0] = 0x55;
  EXPECT_EQ(Ptr(Info(frame_).lpVideo)[0], 0x55);
  Side(clone)->QvStrSet(CComBSTR(u"v_colors"), CComBSTR(u"BT601"));
  EXPECT_EQ(Str(Side(frame_), u"v_colors"), u"BT709");
  // The picture outlives the frame it was made with.
  const LONGLONG picture = Info(frame_).lpVideo;
  // This drops the fixture's reference to the source frame, so from here on the clone has to keep
  // the picture alive for the read below.
  frame_.Release();
  EXPECT_EQ(Info(clone).lpVideo, picture);
  EXPECT_EQ(Ptr(picture)[0], 0x55);
}

TEST_F(FrameWithSideData, CloneThroughTheFrameInterfaces) {
  CComPtr<IQvFrame> viaQv;
  ASSERT_HR(S_OK, frame_->QvClone(eQvC_Data, eQvCC_Default, &viaQv));
  EXPECT_EQ(Info(viaQv).nStrCount, 2);
  CComQIPtr<IVxFrame> vx(frame_);
  CComPtr<IVxFrame> viaVx;
  ASSERT_HR(S_OK, vx->FrameClone(&viaVx, eQvC_Full, eQvCC_UYVY));  // the same pixel format
  EXPECT_EQ(Info(viaVx).cbVideo, Info(frame_).cbVideo);
  // Another pixel format is converted, and the side data travels with the picture.
  CComPtr<IUnknown> converted;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(frame_, &converted, eQvC_Full, eQvCC_YUY2));
  EXPECT_EQ(Info(converted).avProps.vidProps.fccType, eQvCC_YUY2);
  EXPECT_EQ(Info(converted).nStrCount, 2);
  converted.Release();
  EXPECT_HR(E_INVALIDARG, Factory()->QvFrameClone(nullptr, &converted, eQvC_Full, eQvCC_Default));
}

TEST_F(FrameWithSideData, SavedSideDataLoadsIntoAnotherFrame) {
  LONG size = 0;
  LONGLONG block = 0;
  // QvSave hands over a block that the caller must free with CoTaskMemFree; loading does not take
  // it over.
  ASSERT_HR(S_OK, frame_->QvSave(&size, &block, eQvC_Data));
  ASSERT_GT(size, 0);
  CComPtr<IQvFrame> target = MakeFrame(AVProps(eQvCC_YUY2, 16, 16));
  VX_TIME targetTime{};
  targetTime.rtStartTime = 7;
  target->QvTimeSet(&targetTime);
  Side(target)->QvStrSet(CComBSTR(u"SRMT_START_TIME"), CComBSTR(u"keep"));

  // A cut block is refused and changes nothing.
  for (LONG cut : {LONG{1}, LONG{8}, size / 2, size - 1}) EXPECT_HR(E_INVALIDARG, target->QvLoad(cut, block, eQvC_Data));
  // The one string is the target's own, so none of the cut blocks got as far as adding an entry.
  EXPECT_EQ(Info(target).nStrCount, 1);

  ASSERT_HR(S_OK, target->QvLoad(size, block, eQvC_Data));
  CoTaskMemFree(Ptr(block));
  const QV_FRAME_INFO info = Info(target);
  // Loading merges: the target's own string stays and the two from the block join it, 1 + 2 = 3.
  EXPECT_EQ(info.nStrCount, 3);
  EXPECT_EQ(info.nDataCount, 2);
  EXPECT_EQ(info.nObjCount, 0);  // objects do not travel in a block
  // A data block leaves the target's time and picture format as they were, whereas the full block
  // further down brings its own time.
  EXPECT_EQ(info.mTime.rtStartTime, 7);
  EXPECT_EQ(info.avProps.vidProps.fccType, eQvCC_YUY2);
  EXPECT_EQ(Str(Side(target), u"SCTE-35"), u"splice");

  // A full block carries the picture and the sound too.
  ASSERT_HR(S_OK, frame_->QvSave(&size, &block, eQvC_Full));
  // The frame starts empty, so whatever is found in it after the load came from the block.
  CComPtr<IQvFrame> copy = MakeFrame(AVProps(eQvCC_Default, 0, 0));
  ASSERT_HR(S_OK, copy->QvLoad(size, block, eQvC_Full));
  CoTaskMemFree(Ptr(block));
  const QV_FRAME_INFO source = Info(frame_), loaded = Info(copy);
  EXPECT_EQ(loaded.cbVideo, source.cbVideo);
  EXPECT_EQ(loaded.cbAudio, source.cbAudio);
  EXPECT_EQ(loaded.mTime.rtEndTime, 800000);
  EXPECT_EQ(0, std::memcmp(Ptr(loaded.lpVideo), Ptr(source.lpVideo), source.cbVideo));
  EXPECT_EQ(0, std::memcmp(Ptr(loaded.lpAudio), Ptr(source.lpAudio), source.cbAudio));
}

TEST_F(FrameWithSideData, ABlockWhosePictureHasNoMagnitudeIsRefused) {
  LONG size = 0;
  LONGLONG block = 0;
  ASSERT_HR(S_OK, frame_->QvSave(&size, &block, eQvC_Full));
  BYTE* bytes = static_cast<BYTE*>(Ptr(block));
  // The properties follow the magic, the kind and the time.
  const size_t props = sizeof(DWORD) + sizeof(LONG) + sizeof(VX_TIME);
  // One field is spoiled in each pass and put back at its end, so the second pass fails on
  // nRowBytes alone. The bytes are moved with memcpy because the field's place in the block need
  // not be aligned for a LONG.
  for (const size_t field : {offsetof(VX_VID_PROPS, nHeight), offsetof(VX_VID_PROPS, nRowBytes)}) {
    SCOPED_TRACE(field);
    LONG saved;
    std::memcpy(&saved, bytes + props + field, sizeof(saved));
    // INT_MIN is the one value whose magnitude does not fit its type: 2147483648 is one more than
    // the largest LONG, so taking abs of it is undefined.
    const LONG bad = INT_MIN;
    std::memcpy(bytes + props + field, &bad, sizeof(bad));
    CComPtr<IQvFrame> target = MakeFrame(AVProps(eQvCC_YUY2, 16, 16));
    EXPECT_HR(E_INVALIDARG, target->QvLoad(size, block, eQvC_Full));
    // The target still has its own width, so the refused load did not replace its properties.
    EXPECT_EQ(Info(target).avProps.vidProps.nWidth, 16);
    std::memcpy(bytes + props + field, &saved, sizeof(saved));
  }
  CoTaskMemFree(bytes);
}

TEST(FactorySideData, ProcessWideNamedValues) {
  CComPtr<IQvSideData> side = Side(Factory());
  ASSERT_NE(side, nullptr);
  ASSERT_HR(S_OK, side->QvDataSet(CComBSTR(u"_ext_pid_created_"), 0, 4242));
  // Another way to the factory sees the same values.
  CComPtr<IQvSideData> again;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IQvSideData,
                                   reinterpret_cast<void**>(&again)));
  // The size starts at -1 so that the 0 checked below must have been written by the call.
  LONG size = -1;
  LONGLONG value = 0;
  ASSERT_HR(S_OK, again->QvDataGet(CComBSTR(u"_ext_pid_created_"), &size, &value));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(value, 4242);
  ASSERT_HR(S_OK, side->QvStrSet(CComBSTR(u"note"), CComBSTR(u"text")));
  EXPECT_EQ(Str(again, u"note"), u"text");
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 8, 8));
  ASSERT_HR(S_OK, side->QvObjSet(CComBSTR(u"last"), frame));
  CComPtr<IUnknown> got;
  ASSERT_HR(S_OK, again->QvObjGet(CComBSTR(u"last"), &got, TRUE));
  EXPECT_EQ(got.p, static_cast<IUnknown*>(frame.p));
  // These values belong to the whole process and would outlast the test, and the object entry
  // would go on holding the frame, so both are removed.
  side->QvObjSet(CComBSTR(u"last"), nullptr);
  side->QvStrSet(CComBSTR(u"note"), nullptr);
}

}  // namespace
