// The file object's settings after construction: the defaults, where each key ends up, the
// registry defaults laid over them with the rules that creation enforces, and the counter name.
#include <fstream>
#include <sstream>

#include "DSTL/DShowX/DSDecodeParser.h"
#include "VxFileDefaults.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

std::u16string Get(const XMLNodePtr& root, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(root, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

class FileDefaultsTest : public corvane::test::PrivateEnvTest {
 protected:
  // The tree as the two construction steps leave it.
  // `declared` stands for the creator's own defaults.
  XMLNodePtr Build(INT mixer = 0, LPCWSTR declared = nullptr) {
    XMLNodePtr root;
    EXPECT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m-props", nullptr));
    VxFileNodes nodes;
    EXPECT_HR(S_OK, VxFileNodesGet(root, nodes));
    VxFileObjectDefaultsRegister(nodes.object.Peek());
    if (declared) nodes.object.Peek()->AttrBoolSet(declared, false, false);
    VxFileDefaultsPlace(nodes, mixer);
    return root;
  }
  // The tree as an object's construction lays it, with one default of the creator's own.
  static constexpr LPCWSTR kDeclared = u"mdelay.enabled";
  XMLNodePtr Lay(INT mixer) {
    XMLNodePtr root;
    EXPECT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m-props", nullptr));
    VxFileNodes nodes;
    EXPECT_HR(S_OK, VxFileNodesGet(root, nodes));
    VxFileDefaultsLay(nodes, mixer, [&] { nodes.object.Peek()->AttrBoolSet(kDeclared, false, false); });
    return root;
  }
  static std::u16string Xml(const XMLNodePtr& root) {
    CComBSTR xml;
    root.Peek()->NodeSaveXML(&xml.m_str);
    return xml.m_str ? std::u16string(xml.m_str) : u"";
  }
  static void SetDword(LPCWSTR name, DWORD value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, name, REG_DWORD, &value, 4));
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, name, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
  }
};

TEST_F(FileDefaultsTest, KeysEndOnTheNodeThatReadsThem) {
  const XMLNodePtr root = Build();
  const struct {
    LPCWSTR path;
    LPCWSTR value;
  } cases[] = {
      {u"file::decode", u"auto"},
      {u"object::decode", u"<missing>"},
      {u"file::decode.fallback", u"false"},
      {u"object::force_conversion", u"false"},  // copied, not moved
      {u"file::force_conversion", u"false"},
      {u"file::preview.pull", u"false"},  // the file group takes it before the preview keys move
      {u"preview.pull", u"<missing>"},
      {u"preview.type", u"dx11"},
      {u"preview.title", u"Tessaly Window"},
      {u"preview.show_cc", u"true"},
      {u"preview.crop", u"0.0%,0.0%,0.0%,0.0%"},
      {u"preview.audio_channels", u""},
      {u"object::preview.type", u"<missing>"},
      {u"deinterlace", u"true"},
      {u"loop", u"false"},
      {u"eof_stop", u"false"},
      {u"auto_start", u"false"},
      {u"active_frc", u"1"},
      {u"object::active_frc", u"<missing>"},
      {u"pull_mode.wait_till_get", u"200"},
      {u"mixer_item", u"<missing>"},
      {u"file::in_preroll", u"<missing>"},  // moved only when supplied
      {u"object::in_preroll", u"<missing>"},
      {u"file::scale_type", u"default"},
      {u"file::interlace", u""},
      {u"file::external_audio_offset", u""},
      {u"file::subtitle_track", u"-1"},
      {u"file::audio_track", u"0"},
      {u"file::out_point.mode", u"wait"},
      {u"file::qvreader.convert_format", u"true"},
      {u"object::qvreader.convert_format", u"<missing>"},
      {u"object::default_name", u"VxFile"},
      {u"object::external_access", u"false"},
      {u"object::external_process", u"true"},
      {u"object::watch_dog.check_time", u"100"},
      {u"object::gain_normalization.loudness_type", u"rms"},
      {u"object::crop", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.value), Get(root, c.path)) << corvane::test::Narrow(c.path);
  EXPECT_NE(u"<missing>", Get(root, u"object::playback_rate"));
  EXPECT_DOUBLE_EQ(1.0, PropsDoubleGet(root, u"object::playback_rate", 0));
  EXPECT_DOUBLE_EQ(3600.0, PropsDoubleGet(root, u"file::img.default_duration", 0));
  EXPECT_EQ(0xFF00A000u, PropsColorGet(root, u"object::overlay_rms.color_nominal", 0));
  EXPECT_DOUBLE_EQ(-0.3, PropsDoubleGet(root, u"object::overlay_waveform.pos", 0));
}

TEST_F(FileDefaultsTest, MissingRegistryKeyIsCreatedWithEveryObjectDefault) {
  Build();
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kVxFileRegistryKey, 0, KEY_READ, &key));
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr));
  RegCloseKey(key);
  EXPECT_EQ(93u, values);  // one per object default, written before the keys are placed
  std::ifstream in(RegistryFile());
  std::stringstream text;
  text << in.rdbuf();
  for (const char* name : {"decode", "loop", "external_access", "preview.title", "overlay_rms.color_error",
                           "gain_normalization.target_i", "pause.mute_audio"})
    EXPECT_NE(std::string::npos, text.str().find(name)) << name;
}

TEST_F(FileDefaultsTest, RegistryDefaultsMoveWithTheirKeysButCannotTurnOnCreationRules) {
  SetDword(u"auto_start", 1);
  SetText(u"eof_stop", u"true");
  SetDword(u"loop", 1);
  SetText(u"decode", u"dshow");
  SetText(u"in_preroll", u"5");
  SetText(u"preview.title", u"Studio");
  SetText(u"maintain_ar", u"true");
  const struct {
    DWORD externalAccess;
    INT mixer;
    LPCWSTR loop, access, mixerItem;
  } cases[] = {
      {1, 0, u"false", u"false", u"<missing>"},
      {2, 0, u"false", u"2", u"<missing>"},
      {1, 1, u"1", u"false", u"true"},  // a mixer input keeps its loop
  };
  for (const auto& c : cases) {
    SetDword(u"external_access", c.externalAccess);
    const XMLNodePtr root = Build(c.mixer);
    EXPECT_EQ(u"false", Get(root, u"auto_start"));
    EXPECT_EQ(u"false", Get(root, u"eof_stop"));
    EXPECT_EQ(std::u16string(c.loop), Get(root, u"loop"));
    EXPECT_EQ(std::u16string(c.access), Get(root, u"object::external_access"));
    EXPECT_EQ(std::u16string(c.mixerItem), Get(root, u"mixer_item"));
    EXPECT_EQ(u"dshow", Get(root, u"file::decode"));
    EXPECT_EQ(u"5", Get(root, u"file::in_preroll"));
    EXPECT_EQ(u"Studio", Get(root, u"preview.title"));
    EXPECT_EQ(u"true", Get(root, u"maintain_ar"));
    EXPECT_EQ(u"<missing>", Get(root, u"object::maintain_ar"));
  }
}

// Objects made one after the other lay the same defaults as one made alone, whether they are made
// while the registry stays as it was (they copy what an earlier one laid) or after it changed; a
// value set on one object's tree never shows on another's.
TEST_F(FileDefaultsTest, ObjectsMadeInARowLayWhatOneMadeAloneDoesAndKeepTheirOwnValues) {
  const std::u16string alone = Xml(Build(0, kDeclared));
  EXPECT_EQ(u"false", Get(Lay(0), u"object::mdelay.enabled"));
  std::vector<XMLNodePtr> made;
  for (int i = 0; i < 4; ++i) {
    made.push_back(Lay(0));
    EXPECT_EQ(alone, Xml(made.back())) << i;
  }
  const struct {
    LPCWSTR path, value;
  } writes[] = {
      {u"object::default_name", u"Other"},
      {u"file::decode", u"dshow"},
      {u"loop", u"true"},
      {u"object::added", u"1"},
  };
  for (const auto& w : writes) PropsStringSet(made[1].Peek(), w.path, w.value, true, false);
  PropsRemove(made[2], u"file::audio_track");
  for (const auto& w : writes) EXPECT_EQ(std::u16string(w.value), Get(made[1], w.path));
  EXPECT_EQ(u"<missing>", Get(made[2], u"file::audio_track"));
  for (const XMLNodePtr& other : {made[0], made[3], Lay(0)}) EXPECT_EQ(alone, Xml(other));

  // A mixer input's rules, each kind made after objects of the other.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(u"true", Get(Lay(1), u"mixer_item")) << i;
    EXPECT_EQ(u"<missing>", Get(Lay(0), u"mixer_item")) << i;
  }

  // A registry change shows in the objects made after it.
  SetText(u"decode", u"dshow");
  SetDword(u"watch_dog.check_time", 250);
  for (int i = 0; i < 3; ++i) {
    const XMLNodePtr after = Lay(0);
    EXPECT_EQ(u"dshow", Get(after, u"file::decode")) << i;
    EXPECT_EQ(u"250", Get(after, u"object::watch_dog.check_time")) << i;
  }
  EXPECT_EQ(u"auto", Get(made[3], u"file::decode"));
}

TEST(FileCounterName, FollowsTheModuleName) {
  const struct {
    LPCWSTR module;
    LPCWSTR name;
  } cases[] = {
      {u"/opt/bin/libs/VxPlaylist.x64.so", u"vxfile.playlist"},
      {u"vxplaylist.dll", u"vxfile.playlist"},
      {u"C:\\bin\\VxMixer.x64.dll", u"vxfile.mixer"},
      {u"Corvane.File.x64.so", u"vxfile"},
      {u"", u"vxfile"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.name), VxFileCounterName(c.module));
}

}  // namespace
