// The live object's helpers on their own: the mask frame of a picture, the lookup of a device
// type path in the device tree, and the copy of an object's plain properties into a node.
#include <gtest/gtest.h>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "CoQvLive.h"
#include "VxLiveDeviceTree.h"
#include "VxLiveMask.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace {

// A frame of the factory with a picture of `fcc` whose every byte is `fill`.
CComPtr<IQvFrame> Picture(eQvCC fcc, LONG width, LONG height, BYTE fill, LONGLONG start = 0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.dblRate = 25;
  CComPtr<IUnknown> made;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made.p, nullptr)) || !made) return nullptr;
  CComQIPtr<IQvFrame> frame{made};
  QV_VID_PTR planes{};
  FrameVidPtrGet(&planes, frame);
  // Row by row: a bottom-up picture steps backwards.
  for (int p = 0; p < 4 && planes.lpVideoPlanes[p]; ++p)
    for (LONG y = 0; y < planes.szVideoPlanes[p].cy; ++y)
      std::memset(reinterpret_cast<BYTE*>(planes.lpVideoPlanes[p]) + static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[p],
                  fill, static_cast<size_t>(std::abs(planes.cbVideoRowBytes[p])));
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 400000;
  time.tcFrame.nFrames = 7;
  frame->QvTimeSet(&time);
  return frame;
}

VX_VID_PROPS VidOf(IUnknown* frame) {
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  return props.vidProps;
}

class LiveMaskFrame : public corvane::test::PrivateEnvTest {};

TEST_F(LiveMaskFrame, SizedLikeTheTarget) {
  struct Case {
    eQvCC fcc;
    LONG width;
    LONG rowBytes;
    LONG expectWidth;
    LONG expectRow;
  };
  const Case cases[] = {
      {eQvCC_UYVY, 1920, 3840, 1920, 1920},  // YUV: the even width, a byte a pixel
      {eQvCC_UYVY, 1279, 2560, 1278, 1280},  // an odd YUV width becomes even
      {eQvCC_RGB32, 1279, 5116, 1279, 1280},  // RGB keeps it
  };
  CComPtr<IQvFrame> source = Picture(eQvCC_UYVY, 64, 32, 0x80, 1200000);
  ASSERT_TRUE(source);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    VX_VID_PROPS target{};
    target.fccType = c.fcc;
    target.nWidth = c.width;
    target.nHeight = 1080;
    target.nRowBytes = c.rowBytes;
    target.dblRate = 25;
    CComPtr<IQvFrame> mask;
    ASSERT_HR(S_OK, FrameMaskGet(source, &target, &mask.p));
    const VX_VID_PROPS got = VidOf(mask);
    EXPECT_EQ(eQvCC_RGB8, got.fccType);
    EXPECT_EQ(c.expectWidth, got.nWidth);
    EXPECT_EQ(-1080, MaskPropsFrom(target).nHeight);
    EXPECT_EQ(c.expectRow, MaskPropsFrom(target).nRowBytes);
    EXPECT_EQ(1080, std::abs(got.nHeight));
    // The mask carries the mask frame's times and timecode.
    VX_TIME time{};
    mask->QvTimeGet(&time);
    EXPECT_EQ(1200000, time.rtStartTime);
    EXPECT_EQ(1600000, time.rtEndTime);
    EXPECT_EQ(7, time.tcFrame.nFrames);
  }
}

TEST_F(LiveMaskFrame, LumaStretchedAlphaKeptAndBadPicturesRefused) {
  struct Case {
    eQvCC fcc;
    BYTE fill;
    BYTE expect;
  };
  // UYVY and I420 luma 16..235 to 0..255; ARGB32 its alpha.
  const Case cases[] = {{eQvCC_UYVY, 16, 0}, {eQvCC_UYVY, 235, 255}, {eQvCC_UYVY, 126, 128},
                        {eQvCC_I420, 235, 255}, {eQvCC_ARGB32, 77, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    CComPtr<IQvFrame> source = Picture(c.fcc, 32, 16, c.fill);
    CComPtr<IQvFrame> mask;
    ASSERT_HR(S_OK, FrameMaskGet(source, nullptr, &mask.p));  // its own size
    const VX_VID_PROPS got = VidOf(mask);
    EXPECT_EQ(32, got.nWidth);
    EXPECT_EQ(-16, got.nHeight);
    BYTE* video = nullptr;
    VX_AV_PROPS props{};
    FrameInfoGet(&props, mask, nullptr, &video);
    ASSERT_TRUE(video);
    EXPECT_NEAR(c.expect, video[0], 1);
    EXPECT_NEAR(c.expect, video[32 * 16 - 1], 1);
  }
  // Every alpha of a row whose width is no multiple of the vector blocks, top-down.
  CComPtr<IQvFrame> argb = Picture(eQvCC_ARGB32, 53, 3, 0);
  QV_VID_PTR planes{};
  FrameVidPtrGet(&planes, argb);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 53; ++x)
      reinterpret_cast<BYTE*>(planes.lpVideoPlanes[0])[y * planes.cbVideoRowBytes[0] + 4 * x + 3] = BYTE(x + 60 * y);
  CComPtr<IQvFrame> alpha;
  ASSERT_HR(S_OK, FrameMaskGet(argb, nullptr, &alpha.p));
  QV_VID_PTR mp{};
  FrameVidPtrGet(&mp, alpha);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 53; ++x) {
      // The bottom-up source's row y is the top-down mask's row 2 - y.
      const BYTE got = reinterpret_cast<BYTE*>(mp.lpVideoPlanes[0])[(2 - y) * mp.cbVideoRowBytes[0] + x];
      ASSERT_EQ(BYTE(x + 60 * y), got) << x << "," << y;
    }
  CComPtr<IQvFrame> none;
  EXPECT_HR(E_POINTER, FrameMaskGet(nullptr, nullptr, &none.p));
  VX_AV_PROPS disabled{};
  disabled.vidProps.eVideoFormat = eVxVF_Disabled;
  CComPtr<IUnknown> audioOnly;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&disabled, 0, 0, 0, &audioOnly.p, nullptr));
  EXPECT_HR(E_INVALIDARG, FrameMaskGet(audioOnly, nullptr, &none.p));
  EXPECT_FALSE(none);
}

// ---- the device tree ----

// <device>text<video name="A"><name id="A"><line-in name="sdi"/></name></video>
//  <audio name="B"><name id="B"><video name="x"/></name></audio><line-in name="own"/></device>
XMLNodePtr Tree() {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"device");
  EXPECT_HR(S_OK, root.Peek()->NodeValueSetXML(
                      u"<device>a text entry<video name=\"A\"><name id=\"B\"/><name id=\"A\"><line-in name=\"sdi\"/></name></video>"
                      u"<audio name=\"B\"><name id=\"B\"><video name=\"x\"/></name></audio>"
                      u"<stale name=\"gone\"><name id=\"other\"><deep/></name></stale>"
                      u"<line-in name=\"own\"/></device>"));
  return root;
}

std::u16string Found(const XMLNodePtr& root, LPCWSTR type, size_t* left = nullptr) {
  std::vector<std::u16string> path = DevicePathSplit(type);
  XMLNodePtr node = DeviceNodeFind(root, path);
  if (left) *left = path.size();
  CComBSTR name;
  if (node.IsEmpty()) return u"(none)";
  node.Peek()->AttrTextGet(u"name", name);
  return name.m_str ? name.m_str : u"";
}

TEST(LiveDeviceTree, PathsResolveThroughTheSelectedDevices) {
  struct Case {
    LPCWSTR type;
    LPCWSTR found;
  };
  const Case cases[] = {
      {u"line-in", u"sdi"},        // inside the selected video device, before the type "line-in"
      {u"video", u"x"},            // inside the selected audio device, before the type "video"
      {u"audio", u"B"},            // only the type itself
      {u"audio::video", u"x"},     // the type, then inside its selected device
      {u"video::line-in", u"(none)"},  // "video" found inside audio's device, which selects nothing
      {u"stale::deep", u"(none)"},  // a selection naming no device
      {u"nothing", u"(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
    EXPECT_EQ(std::u16string(c.found), Found(Tree(), c.type));
  }
  size_t left = 0;
  Found(Tree(), u"audio::video", &left);
  EXPECT_EQ(1u, left);  // a full match leaves the last element
  // The stale selection lost its "name".
  XMLNodePtr root = Tree();
  Found(root, u"stale::deep");
  XMLNodePtr stale;
  ASSERT_TRUE(root.Peek()->NodeGetByPath(stale, u"stale", false));
  CComBSTR name;
  EXPECT_FALSE(stale.Peek()->AttrTextGet(u"name", name));
}

// ---- the property copy ----

// A source that offers only IQvProps: five top-level entries, one a node and one answered S_FALSE.
class PlainProps : public CRefCounted<PlainProps, corvane::test::FakeQvProps> {
 public:
  STDMETHOD(PropsGetCount)(BSTR, LONG* count) override {
    *count = 5;
    return S_OK;
  }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG index, BSTR* name, BSTR* value, LONG* node) override {
    static const LPCWSTR names[] = {u"width", u"video::format", u"audio::rate", u"sub", u"bad"};
    *name = SysAllocString(names[index]);
    *value = SysAllocString(index == 0 ? u"1920" : u"HD");
    *node = index == 3;
    return index == 4 ? S_FALSE : S_OK;
  }
};

TEST(LivePropsCopy, PlainPropertiesReachExistingNodesOnly) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"device");
  XMLNodePtr video;
  ASSERT_TRUE(node.Peek()->NodeGetByPath(video, u"video", true));
  CComPtr<PlainProps> source = PlainProps::Make();
  EXPECT_HR(S_OK, XMLCopyPropsToNode(source, XMLNodePtr(node).Detach()));
  CComBSTR text;
  EXPECT_TRUE(node.Peek()->AttrTextGet(u"width", text));
  EXPECT_EQ(u"1920", std::u16string(text.m_str));
  EXPECT_TRUE(video.Peek()->AttrTextGet(u"format", text));
  EXPECT_EQ(u"HD", std::u16string(text.m_str));
  XMLNodePtr audio;
  EXPECT_FALSE(node.Peek()->NodeGetByPath(audio, u"audio", false));  // no node is made
  EXPECT_FALSE(node.Peek()->AttrTextGet(u"sub", text));               // sub-nodes leave no trace
  EXPECT_FALSE(node.Peek()->AttrTextGet(u"bad", text));               // nor entries answered S_FALSE
  // An object without a property interface leaves the node as it was.
  CComPtr<IUnknown> plain(QvFactory_Get());
  const int before = node.Peek()->AttrCount();
  CComPtr<IUnknown> frame;
  VX_AV_PROPS props{};
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame.p, nullptr);
  EXPECT_HR(S_OK, XMLCopyPropsToNode(frame, XMLNodePtr(node).Detach()));
  EXPECT_EQ(before, node.Peek()->AttrCount());
}

}  // namespace
