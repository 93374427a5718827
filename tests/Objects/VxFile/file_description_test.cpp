// The file object's description: paths relative to the description file and back, what is saved
// and what a load leaves alone, and timecode texts of open parameters read as seconds.
#include "VxFileDescription.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

// The found flag keeps an absent setting apart from one that is present but empty. An absent one
// reads as "<missing>", while a present one with a null string reads as "", so tests can assert
// that something was not saved at all.
std::u16string Get(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

XMLNodePtr NewNode(LPCWSTR name) {
  XMLNodePtr node;
  EXPECT_HR(S_OK, CoXMLNode::CreateNamed(node, name, nullptr));
  return node;
}

// Each call builds a fresh m-props tree and lets VxFileNodesGet fill the root, file and object
// nodes from it, so a source and a target made this way share no settings.
VxFileNodes NewNodes() {
  VxFileNodes nodes;
  EXPECT_HR(S_OK, VxFileNodesGet(NewNode(u"m-props"), nodes));
  return nodes;
}

TEST(FileDescription, MediaPathsAreStoredRelativeToTheDescription) {
  // The last part of the description path is its file name, so only the folders count. From C:\a\b
  // to C:\a\c the shared part is C:\a, which gives one step up and then c\clip.mp4. Sharing just
  // the drive still yields a relative path, but another drive, sharing just the leading slash, or
  // a missing or relative description path keeps the media path whole.
  const struct {
    LPCWSTR media;
    LPCWSTR description;
    LPCWSTR stored;
  } cases[] = {
      {u"C:\\a\\c\\clip.mp4", u"C:\\a\\b\\desc.xml", u"..\\c\\clip.mp4"},
      {u"C:\\a\\b\\clip.mp4", u"C:\\a\\b\\desc.xml", u"clip.mp4"},
      {u"C:\\x\\clip.mp4", u"C:\\a\\b\\desc.xml", u"..\\..\\x\\clip.mp4"},
      {u"D:\\clip.mp4", u"C:\\a\\b\\desc.xml", u"D:\\clip.mp4"},
      {u"C:\\a\\c\\clip.mp4", nullptr, u"C:\\a\\c\\clip.mp4"},
      {u"C:\\a\\c\\clip.mp4", u"desc.xml", u"C:\\a\\c\\clip.mp4"},
      {u"\\\\server\\share\\a.mov", u"\\\\server\\share\\lists\\d.xml", u"..\\a.mov"},
      // Paths of this platform's file system take its separator.
      {u"/srv/media/clips/a.mp4", u"/srv/media/lists/d.xml", u"../clips/a.mp4"},
      {u"/srv/media/lists/a.mp4", u"/srv/media/lists/d.xml", u"a.mp4"},
      {u"/other/a.mp4", u"/srv/d.xml", u"/other/a.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::u16string(c.stored), VxFileRelativePath(c.media, c.description)) << corvane::test::Narrow(c.media);
}

TEST(FileDescription, StoredPathsResolveAgainstTheDescriptionFile) {
  const LPCWSTR desc = u"C:\\a\\b\\desc.xml";
  // Each ".." removes one folder of the description: against C:\a\b, "../../x.mp4" drops b and a
  // and becomes C:\x.mp4, with the separator of the description's path. A third ".." has no folder
  // left to drop, so the stored text comes back unchanged. A single leading backslash still means
  // the description's folder, while a leading slash is already absolute.
  const struct {
    LPCWSTR stored;
    LPCWSTR description;
    LPCWSTR opened;
  } cases[] = {
      {u"..\\c\\clip.mp4", desc, u"C:\\a\\c\\clip.mp4"},
      {u"clip.mp4", desc, u"C:\\a\\b\\clip.mp4"},
      {u"\\clip.mp4", desc, u"C:\\a\\b\\clip.mp4"},
      {u"../../x.mp4", desc, u"C:\\x.mp4"},
      {u"../../../x.mp4", desc, u"../../../x.mp4"},  // every folder used up: as stored
      {u"../../../../x.mp4", desc, u"../../../../x.mp4"},
      {u"colorbars", desc, u"colorbars"},
      {u"Red", desc, u"Red"},
      {u"http://host/a.mp4", desc, u"http://host/a.mp4"},
      {u"D:\\a.mp4", desc, u"D:\\a.mp4"},
      {u"clip.mp4", u"lists\\desc.xml", u"clip.mp4"},
      {u"clip.mp4", nullptr, u"clip.mp4"},
      {u"..\\", desc, u"..\\"},
      {u"../clips/a.mp4", u"/srv/media/lists/d.xml", u"/srv/media/clips/a.mp4"},
      {u"/srv/a.mp4", u"/srv/media/lists/d.xml", u"/srv/a.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::u16string(c.opened), VxFileResolvePath(c.stored, c.description)) << corvane::test::Narrow(c.stored);
  // Both texts have a colon after their first letters, so the check must tell a scheme from a
  // drive letter.
  EXPECT_TRUE(VxFileIsUrl(u"rtmp://h/x"));
  EXPECT_FALSE(VxFileIsUrl(u"C:\\x"));
  EXPECT_TRUE(VxFileIsAbsolute(u"\\\\1host"));
  EXPECT_FALSE(VxFileIsAbsolute(u"C:\\"));  // shorter than four characters
}

TEST(FileDescription, SaveAndLoadRoundTripLeavesTheObjectsOwnSettings) {
  VxFileNodes source = NewNodes();
  PropsStringSet(source.file, u"decode", u"dshow", true, false);
  // This differs on purpose from what.in below: the description must end up with 10, so the in
  // point handed over wins over the one stored in the file node.
  PropsStringSet(source.file, u"in", u"3", true, false);
  PropsStringSet(source.file, u"info::duration", u"20", true, false);
  PropsStringSet(source.root, u"loop", u"true", true, false);
  PropsStringSet(source.object, u"audio_gain", u"-3", true, false);
  // This setting and the watch dog time belong to the installation. They sit beside audio_gain in
  // the object node, but only audio_gain may reach the description.
  PropsStringSet(source.object, u"external_access", u"true", true, false);
  PropsStringSet(source.object, u"watch_dog.check_time", u"5", true, false);

  VxFileDescriptionSource what;
  what.path = u"C:\\a\\c\\clip.mp4";
  what.descriptionPath = u"C:\\a\\b\\desc.xml";
  what.objectName = u"clip one";
  what.in = 10;
  what.out = 0;
  VX_VID_PROPS input{};
  input.nWidth = 720;
  input.nHeight = 576;
  what.inputVideo = input;
  const XMLNodePtr description = NewNode(u"description");
  // Root and file settings land at the top level of the description, those of the object node
  // under "object::", and the input format under "video::".
  VxFileDescriptionSave(source, what, description);
  EXPECT_EQ(u"..\\c\\clip.mp4", Get(description, u"path"));
  EXPECT_EQ(u"true", Get(description, u"loop"));
  EXPECT_EQ(u"dshow", Get(description, u"decode"));
  EXPECT_EQ(u"20", Get(description, u"info::duration"));
  EXPECT_EQ(u"clip one", Get(description, u"object_name"));
  EXPECT_DOUBLE_EQ(10.0, PropsDoubleGet(description, u"in", 0));
  EXPECT_EQ(u"<missing>", Get(description, u"out"));  // not after the in point
  EXPECT_EQ(u"720", Get(description, u"video::width"));
  EXPECT_EQ(u"-3", Get(description, u"object::audio_gain"));
  EXPECT_EQ(u"<missing>", Get(description, u"object::external_access"));
  EXPECT_EQ(u"<missing>", Get(description, u"object::watch_dog.check_time"));

  // A description from another installation carries settings this object keeps for itself.
  PropsStringSet(description, u"object::external_access", u"2", true, false);
  // Both planted values differ from what the target gets below, so a load that copied them over
  // would show.
  PropsStringSet(description, u"object::watch_dog.check_time", u"1", true, false);
  VxFileNodes target = NewNodes();
  PropsStringSet(target.object, u"external_access", u"false", true, false);
  PropsStringSet(target.object, u"watch_dog.check_time", u"100", true, false);
  std::u16string open;
  // The path survives the round trip because the load names the same description file as the save:
  // "..\c\clip.mp4" against C:\a\b gives C:\a\c\clip.mp4 again.
  ASSERT_HR(S_OK, VxFileDescriptionLoad(target, description, u"C:\\a\\b\\desc.xml", open));
  EXPECT_EQ(u"C:\\a\\c\\clip.mp4", open);
  EXPECT_EQ(u"-3", Get(target.object, u"audio_gain"));
  EXPECT_EQ(u"false", Get(target.object, u"external_access"));
  EXPECT_EQ(u"100", Get(target.object, u"watch_dog.check_time"));

  const XMLNodePtr empty = NewNode(u"description");
  EXPECT_HR(E_INVALIDARG, VxFileDescriptionLoad(target, empty, nullptr, open));
}

TEST(FileDescription, OutPointsAndTimecodesAreSavedAsGiven) {
  VxFileNodes nodes = NewNodes();
  // An out point is saved when it lies after the in point or is negative, and a negative one keeps
  // its sign. Equal to the in point, or 0 with an in point of 10, it is left out.
  const struct {
    double in, out;
    bool saved;
  } cases[] = {{10, 20, true}, {10, -5, true}, {10, 10, false}, {10, 0, false}};
  for (const auto& c : cases) {
    VxFileDescriptionSource what;
    what.in = c.in;
    what.out = c.out;
    const XMLNodePtr description = NewNode(u"d");
    VxFileDescriptionSave(nodes, what, description);
    EXPECT_EQ(c.saved, Get(description, u"out") != u"<missing>") << c.out;
    if (c.saved) {
      EXPECT_DOUBLE_EQ(c.out, PropsDoubleGet(description, u"out", 0));
    }
  }
  VxFileDescriptionSource what;
  // With timecodes on, the texts are written under their own tc_ names and the numeric in point is
  // not written. tcOut stays unset here, so tc_out must be absent rather than empty.
  what.timecodes = true;
  what.tcIn = u"00:00:10:00";
  what.tcStart = u"10:00:00:00";
  const XMLNodePtr description = NewNode(u"d");
  VxFileDescriptionSave(nodes, what, description);
  EXPECT_EQ(u"00:00:10:00", Get(description, u"tc_in"));
  EXPECT_EQ(u"<missing>", Get(description, u"tc_out"));
  EXPECT_EQ(u"<missing>", Get(description, u"in"));
}

TEST(FileDescription, TimecodeTextsOfOpenParametersBecomeSeconds) {
  // The last field of a timecode counts frames, so the rate decides its value: 00:00:01:05 at 25
  // is 1 + 5/25 = 1.2 seconds, and 12 frames at 24 are 0.5.
  const struct {
    double rate;
    LPCWSTR in, out, duration;
    double inSeconds, durationSeconds;
  } cases[] = {
      {25, u"00:00:10:00", u"12.5", u"00:01:00:00", 10.0, 60.0},
      {0, u"00:00:01:05", u"12.5", u"7", 1.2, 7.0},  // no rate: 25 frames per second
      {24, u"00:00:00:12", u"12.5", u"", 0.5, 0.0},
  };
  for (const auto& c : cases) {
    const XMLNodePtr parameters = NewNode(u"params");
    PropsStringSet(parameters, u"in", c.in, true, false);
    PropsStringSet(parameters, u"out", c.out, true, false);
    PropsStringSet(parameters, u"duration", c.duration, true, false);
    VxFileTimecodesToSeconds(parameters, c.rate);
    EXPECT_DOUBLE_EQ(c.inSeconds, PropsDoubleGet(parameters, u"in", -1));
    // Plain seconds are no timecode and must stay untouched. Comparing text instead of numbers
    // also catches a value that was merely rewritten in another form.
    EXPECT_EQ(u"12.5", Get(parameters, u"out"));
    EXPECT_DOUBLE_EQ(c.durationSeconds, PropsDoubleGet(parameters, u"duration", 0));
  }
}

}  // namespace
