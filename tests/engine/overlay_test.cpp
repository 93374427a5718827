// The OverlayHTML and CCDisplay families on their fakes: the overlay's placement settings, the
// pointer input and the pointer scripts (also run on a real page of the browser object), and the
// caption display's settings and plug-in lists.
#include <filesystem>
#include <fstream>

#include "TypeLib/QvOverlayHTMLLib.h"

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::NamedValue;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
NamedValue Int(const char* name, int32_t v) { return {name, v}; }

const std::string kShow50 =
    "BrowserJavascriptExecute((function(){var c=document.getElementById(\"tr-cursor\");if(!c){c=document."
    "createElement(\"div\");c.id=\"tr-cursor\";c.style.cssText=\"position:fixed;z-index:2147483647;pointer-events:"
    "none;width:14px;height:20px;background:#fff;clip-path:polygon(0 0,0 100%,32% 74%,52% 100%,68% 90%,46% 66%,100% "
    "66%);filter:drop-shadow(0 0 1px #000)\";(document.documentElement||document.body).appendChild(c);}c.style.left="
    "\"100px\";c.style.top=\"50px\";c.style.display=\"block\";})();)";
const std::string kHide =
    "BrowserJavascriptExecute((function(){var c=document.getElementById(\"tr-cursor\");if(c)c.style.display="
    "\"none\";})();)";

class OverlayFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::test::JournalReset();
    for (const char* op : {"PlaylistCreate", "MixerCreate", "PreviewCreate"})
      ASSERT_TRUE(engine.Call(op, {Str("Ident", u"")}).ok) << op;
    corvane::test::JournalReset();
  }
  void Ok(const std::string& op, std::vector<NamedValue> args) { ASSERT_TRUE(engine.Call(op, args).ok) << op; }
  void Mouse(const char16_t* kind, int32_t x, int32_t y, int32_t extra, int32_t id = 0) {
    Ok("OverlayHTMLSetMouse", {Id(id), Str("Kind", kind), Int("X", x), Int("Y", y), Int("Extra", extra)});
  }

  InProcessEngine engine;
};

// The script text of a journal line.
std::string ScriptOf(const std::string& line) {
  const std::string head = "BrowserJavascriptExecute(";
  return line.substr(head.size(), line.size() - head.size() - 1);
}

}  // namespace

TEST_F(OverlayFamilyTest, PlacementAndVisibilitySettings) {
  ASSERT_TRUE(engine.Call("OverlayHTMLCreate", {Str("Ident", u"")}).ok);
  Ok("OverlayHTMLShow", {Id(0)});
  Ok("OverlayHTMLHide", {Id(0)});
  Ok("OverlayHTMLSetPosition", {Id(0), Int("PosX", -10), Int("PosY", 20)});
  Ok("OverlayHTMLSetSize", {Id(0), Int("SizeX", -5), Int("SizeY", 30)});
  Ok("OverlayHTMLItemLoad", {Id(0), Str("Item", u"https://example.org/a b")});
  Ok("OverlayHTMLItemDelete", {Id(0)});
  Ok("OverlayHTMLStartPlaylist", {Id(0), Int("TargetID", 0)});
  Ok("OverlayHTMLStartMixer", {Id(0), Int("TargetID", 0)});
  EXPECT_EQ(CallsOf("overlay#0"),
            (Calls{"PropsSet(dst.alpha,0%)", "PropsSet(dst.alpha,100%)", "PropsSet(dst.alpha,0)",
                   "PropsSet(dst.border_width,0)", "PropsSet(dst.x,0)", "PropsSet(dst.y,20)", "PropsSet(dst.w,-5)",
                   "PropsSet(dst.h,30)", "BrowserPageLoad(https://example.org/a b)", "PropsSet(dst.alpha,0)",
                   "PropsSet(dst.border_width,0)", "BrowserHtmlDisplay(<h1></h1>)"}));
  EXPECT_EQ(CallsOf("engine-playlist-0"), (Calls{"PluginsAdd(overlay#0,0)"}));
  EXPECT_EQ(CallsOf("engine-mixer-0"), (Calls{"PluginsAdd(overlay#0,0)"}));
  EXPECT_FALSE(engine.Call("OverlayHTMLStartMixer", {Id(0), Int("TargetID", 1)}).ok);
  EXPECT_FALSE(engine.Call("OverlayHTMLShow", {Id(1)}).ok);
  engine.Close();
  const std::string log = engine.ObjectLog("overlayhtml-0");
  EXPECT_THAT(log, testing::HasSubstr(": OverlayHTMLCreate engine-overlayhtml-0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OverlayHTMLSetPosition 0 20\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OverlayHTMLSetSize -5 30\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OverlayHTMLItemDelete \r\n"));
}

TEST_F(OverlayFamilyTest, MouseInputAndPointerScripts) {
  ASSERT_TRUE(engine.Call("OverlayHTMLCreate", {Str("Ident", u"")}).ok);
  corvane::test::JournalReset();
  Mouse(u"move", 100, 50, 0);
  Mouse(u"Move", 1, 2, 0);
  Mouse(u"hide", 1, 2, 0);
  Mouse(u"wheel", 3, 4, -120);
  Mouse(u"down", 5, 6, 0);
  Mouse(u"up", 5, 6, 0);
  Mouse(u"click", 5, 6, 0);
  Mouse(u"move", 1, 1, 0, 1);  // one past the end of the table
  Mouse(u"move", 1, 1, 0, -1);
  EXPECT_EQ(CallsOf("overlay#0"), (Calls{"BrowserMouseMove(1,0,100,50,0)", kShow50, kHide,
                                         "BrowserMouseWheel(1,0,3,4,0,-120)", "BrowserMouseClick(1,0,5,6,0,0,1)",
                                         "BrowserMouseClick(1,0,5,6,0,1,1)"}));
  // A script the page refuses does not fail the operation.
  corvane::test::Script(u"BrowserJavascriptExecute", E_FAIL);
  Mouse(u"move", 7, 8, 0);
  engine.Close();
  EXPECT_TRUE(engine.ObjectLog("overlayhtml-1").empty());
  EXPECT_EQ(engine.ObjectLog("overlayhtml-0").find("SetMouse"), std::string::npos);
}

// The pointer scripts the engine sends, run on a real page of the browser object: the pointer
// element appears at the point with its style, moves, and hides; the page reports through the
// pseudo-host's properties.
TEST_F(OverlayFamilyTest, PointerScriptsDrawOnAPage) {
  ASSERT_TRUE(engine.Call("OverlayHTMLCreate", {Str("Ident", u"")}).ok);
  corvane::test::JournalReset();
  Mouse(u"move", 100, 50, 0);
  Mouse(u"move", 30, 40, 0);
  Mouse(u"hide", 0, 0, 0);
  const Calls calls = CallsOf("overlay#0");
  ASSERT_EQ(5u, calls.size());

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const auto dir = std::filesystem::temp_directory_path() / ("overlay-page-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html") << "<!DOCTYPE html><html><body><p>page</p></body></html>";
  CComPtr<IQvBrowser> page;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoCEFObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                                   reinterpret_cast<void**>(&page.p)));
  CComQIPtr<IVxProps> props(page);
  props->PropsSet(CComBSTR(u"cef.cache_path"), CComBSTR((dir / "profile").u16string().c_str()));
  ASSERT_EQ(S_OK, page->BrowserPageLoad(CComBSTR((dir / "page.html").u16string().c_str())));
  // The page's findings, written through cef_plugin.props_set, read back from the object.
  auto report = [&](const std::string& script, const char16_t* key) {
    if (!script.empty()) page->BrowserJavascriptExecute(CComBSTR(corvane::win::ToUtf16(script).c_str()));
    std::u16string value;
    corvane::test::Eventually([&] {
      CComBSTR text;
      props->PropsGet(CComBSTR(key), &text);
      value = text.m_str ? text.m_str : u"";
      return !value.empty();
    });
    return corvane::test::Narrow(value);
  };
  const std::string c = "var c=document.getElementById('tr-cursor');";
  EXPECT_EQ("page", report("cef_plugin.props_set('page.loaded',document.body.innerText);", u"page.loaded"));
  report(ScriptOf(calls[1]) + c +
             "cef_plugin.props_set('page.first',[c.style.left,c.style.top,c.style.display,c.style.position,"
             "c.style.zIndex,c.style.pointerEvents,c.style.width,c.style.height].join(' '));window.first=c;",
         u"page.first");
  EXPECT_EQ("100px 50px block fixed 2147483647 none 14px 20px",
            report("", u"page.first"));
  EXPECT_EQ("true 1 30px 40px",
            report(ScriptOf(calls[3]) + c +
                       "cef_plugin.props_set('page.second',[String(c===window.first),"
                       "document.querySelectorAll('#tr-cursor').length,c.style.left,c.style.top].join(' '));",
                   u"page.second"));
  EXPECT_EQ("none", report(ScriptOf(calls[4]) + c + "cef_plugin.props_set('page.hidden',c.style.display);",
                           u"page.hidden"));
  page->BrowserClose();
  props.Release();
  page.Release();
  CoUninitialize();
  std::filesystem::remove_all(dir);
}

TEST_F(OverlayFamilyTest, CaptionDisplaySettingsAndLists) {
  ASSERT_TRUE(engine.Call("CCDisplayCreate", {Str("Ident", u"")}).ok);
  Ok("CCDisplayUpdateType", {Id(0), Str("CCType", u"608"), Str("CCCodepage", u"1252"), Str("CCChannel", u"CC1")});
  Ok("CCDisplayUpdateStyle", {Id(0), Str("Font", u"Arial"), Str("FontColor", u"#FFF"), Str("FontSize", u"24"),
                              Str("LineSpacing", u"1.5"), Str("Outline", u"2"), Str("OutlineColor", u"#000"),
                              Str("BackgroundColor", u"#333")});
  Ok("CCDisplayShow", {Id(0)});
  Ok("CCDisplayHide", {Id(0)});
  const std::string style = "size=\"24\" line-spacing=\"1.5\" word-wrap=\"false\" edges-smooth=\"4\" stretch=\"0.0\"";
  EXPECT_EQ(CallsOf("ccdisplay#0"),
            (Calls{"PropsSet(cc_type,608)", "PropsSet(cc_codepage,1252)", "PropsSet(channel,CC1)",
                   "PropsSet(face,Arial)", "PropsSet(color,#FFF)", "PropsSet(cc_style," + style + ")",
                   "PropsSet(xds_style," + style + ")", "PropsSet(outline,2)", "PropsSet(outline-color,#000)",
                   "PropsSet(bg-color,#333)", "PropsSet(show_subtitles,true)", "PropsSet(show_subtitles,false)"}));
  CComPtr<IVxCCDisplay> display = engine.Server().CCDisplays().oTsCCDisplay.Get(0);
  EXPECT_EQ(u"false", corvane::engine::TEngineServer::PropGet(display, u"show_subtitles"));
  // A quote in a client's size or spacing stays inside its attribute.
  Ok("CCDisplayUpdateStyle", {Id(0), Str("Font", u"Arial"), Str("FontColor", u"#FFF"), Str("FontSize", u"24\" x=\"1"),
                              Str("LineSpacing", u"1&2"), Str("Outline", u"2"), Str("OutlineColor", u"#000"),
                              Str("BackgroundColor", u"#333")});
  EXPECT_EQ(u"size=\"24&quot; x=&quot;1\" line-spacing=\"1&amp;2\" word-wrap=\"false\" edges-smooth=\"4\" "
            u"stretch=\"0.0\"",
            corvane::engine::TEngineServer::PropGet(display, u"cc_style"));

  Ok("CCDisplayStartPlaylist", {Id(0), Int("TargetID", 0)});
  Ok("CCDisplayStartPreview", {Id(0), Int("TargetID", 0)});
  for (int type : {1, 2, 3}) Ok("CCDisplayZIndex", {Id(0), Int("TargetID", 0), Int("TargetType", type), Int("ZIndex", 5)});
  Ok("CCDisplayStopPlaylist", {Id(0), Int("TargetID", 0)});
  Ok("CCDisplayStopPreview", {Id(0), Int("TargetID", 0)});
  const Calls lists = {"PluginsAdd(ccdisplay#0,0)", "PluginsReorder(ccdisplay#0,5)", "PluginsRemove(ccdisplay#0)"};
  EXPECT_EQ(lists, CallsOf("engine-playlist-0"));
  EXPECT_EQ(lists, CallsOf("engine-preview-0"));
  EXPECT_FALSE(engine.Call("CCDisplayStartPlaylist", {Id(0), Int("TargetID", 1)}).ok);
  EXPECT_FALSE(engine.Call("CCDisplayShow", {Id(1)}).ok);
  engine.Close();
  const std::string log = engine.ObjectLog("ccdisplay-0");
  EXPECT_THAT(log, testing::HasSubstr(": CCDisplayUpdateZIndex 5\r\n"));
  EXPECT_EQ(log.find("CCDisplayZIndex"), std::string::npos);
  EXPECT_THAT(log, testing::HasSubstr(": CCDisplayUpdateStyle Arial\r\n"));
}

TEST_F(OverlayFamilyTest, IdsOutsideTheirTablesAreErrorReplies) {
  ASSERT_TRUE(engine.Call("OverlayHTMLCreate", {Str("Ident", u"")}).ok);
  ASSERT_TRUE(engine.Call("CCDisplayCreate", {Str("Ident", u"")}).ok);
  corvane::test::JournalReset();
  const std::vector<std::pair<std::string, std::vector<NamedValue>>> refused = {
      {"OverlayHTMLPropSet", {Id(1), Str("Key", u"a"), Str("Value", u"b")}},
      {"OverlayHTMLItemLoad", {Id(-1), Str("Item", u"a.html")}},
      {"OverlayHTMLSetPosition", {Id(2), Int("PosX", 1), Int("PosY", 1)}},
      {"OverlayHTMLStartPlaylist", {Id(0), Int("TargetID", 1)}},
      {"OverlayHTMLStartPlaylist", {Id(0), Int("TargetID", -1)}},
      {"CCDisplayUpdateType", {Id(1), Str("CCType", u""), Str("CCCodepage", u""), Str("CCChannel", u"")}},
      {"CCDisplayStopPreview", {Id(0), Int("TargetID", 1)}},
      {"CCDisplayZIndex", {Id(0), Int("TargetID", 4), Int("TargetType", 1), Int("ZIndex", 1)}},
  };
  for (const auto& [op, args] : refused) EXPECT_FALSE(engine.Call(op, args).ok) << op;
  EXPECT_TRUE(corvane::test::JournalLines().empty());
  // The pointer input ignores a missing overlay without an error.
  EXPECT_TRUE(engine.Call("OverlayHTMLSetMouse", {Id(3), Str("Kind", u"move"), Int("X", 1), Int("Y", 1), Int("Extra", 0)}).ok);
}
