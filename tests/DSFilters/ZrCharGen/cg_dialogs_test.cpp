// The item dialogs driven as a user drives them: each modal run on a UI thread of its own while the
// test types, selects and clicks through the driver, then the fields read back after OK, and the
// changes Apply and Update via XML make to an item of the real generator.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "CharGenSyncTest.h"
#include "Base/VxColors.h"
#include "DlgRectCG.h"
#include "Items/CGItem.h"
#include "DlgTextCG.h"
#include "support/Support.h"
#include "win/uidriver.h"

namespace {

namespace ui = corvane::uidriver;
using corvane::test::Narrow;

// Runs the dialog modally on a thread of its own; `drive` acts on the open dialog from the test's
// thread. The result of the run.
template <class Dialog>
INT_PTR RunDialog(Dialog& dialog, const char16_t* caption, const std::function<void(HWND)>& drive) {
  INT_PTR result = -2;
  // The lambda writes result on the dialog's thread and the caller reads it only after join, so
  // the variable needs no lock.
  std::thread thread([&] { result = dialog.DoModal(nullptr); });
  const HWND window = ui::WaitForDialog(caption);
  // EXPECT and not ASSERT: ASSERT cannot be used in a function that returns a value, and a return
  // here would destroy a joinable std::thread, which ends the whole process.
  EXPECT_NE(nullptr, window);
  if (window) {
    drive(window);
    // Each run ends with OK unless `drive` has closed the dialog itself. A failed ASSERT inside
    // `drive` returns from that lambda only, so the click still follows and the modal loop can
    // end.
    if (IsWindow(window)) ui::Click(window, IDOK);
    ui::WaitForClose(window);
  }
  thread.join();
  return result;
}

// A null BSTR counts as empty text; building a u16string from a null pointer is undefined, hence
// the test of m_str.
std::u16string Str(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : u""; }

// The caption by which RunDialog finds the open window, so it has to equal the dialog's title.
constexpr const char16_t* kText = u"Add Text String";

// The same dialog object runs twice. After the first OK m_bsText holds the whole XML and
// m_bDescriptionMode is 1; the second run has to put that text back into the description edit
// (228) and leave the plain text edit and the type list unset.
TEST(CGTextDialog, NewItemWithOnlyAnXmlDescriptionReturnsItAndReopensOnIt) {
  CDlgText dialog;
  const std::u16string xml = u"<text color='red'>From XML</text>";
  EXPECT_EQ(IDOK, RunDialog(dialog, kText, [&](HWND d) { ASSERT_TRUE(ui::Type(d, 228, xml)); }));
  EXPECT_EQ(Narrow(xml), Narrow(Str(dialog.m_bsText)));
  EXPECT_EQ(1, dialog.m_bDescriptionMode);

  RunDialog(dialog, kText, [&](HWND d) {
    EXPECT_EQ(Narrow(xml), Narrow(ui::Text(d, 228)));
    EXPECT_EQ("", Narrow(ui::Text(d, 221)));
    EXPECT_EQ(CB_ERR, ui::Selection(d, 244));
    EXPECT_FALSE(ui::Enabled(d, 283));
  });
}

// Most checks run inside the lambda while the dialog is open, so they require that an input
// reaches the fields at once and not only on OK. The checks after RunDialog cover what remains
// once it has closed.
TEST(CGTextDialog, ControlsChangeTheFieldsByTheirRules) {
  CDlgText dialog;
  dialog.m_bsText = u"Hello";
  // The top byte is the alpha: 0x80 shows as 128 in edit 247. The low byte is red, with green and
  // blue above it.
  dialog.m_props.nTextColor = static_cast<LONG>(0x80FFFFFFu);
  EXPECT_EQ(IDOK, RunDialog(dialog, kText, [&](HWND d) {
              EXPECT_EQ("Hello", Narrow(ui::Text(d, 221)));
              EXPECT_EQ(" 20, Arial", Narrow(ui::Text(d, 267)));
              EXPECT_EQ("128", Narrow(ui::Text(d, 247)));
              // Alignment: "Right" after "Center" replaces the bits.
              ASSERT_TRUE(ui::Select(d, 269, u"Center"));
              ASSERT_TRUE(ui::Select(d, 269, u"Right"));
              ASSERT_TRUE(ui::Click(d, 282));
              // The outline width as typed, the outline colour controls following it.
              EXPECT_FALSE(ui::Enabled(d, 263));
              ASSERT_TRUE(ui::Type(d, 265, u"2.5"));
              EXPECT_TRUE(ui::Enabled(d, 263));
              EXPECT_TRUE(ui::Enabled(d, 260));
              EXPECT_DOUBLE_EQ(2.5, dialog.m_props.dblOutlineWidth);
              // Text that is no number counts as width 0, and width 0 disables the outline colour
              // controls again.
              ASSERT_TRUE(ui::Type(d, 265, u"abc"));
              EXPECT_DOUBLE_EQ(0, dialog.m_props.dblOutlineWidth);
              EXPECT_FALSE(ui::Enabled(d, 263));
              EXPECT_FALSE(ui::Enabled(d, 272));
              // The width box takes a value picked from its list as well as typed text, and both
              // have to arrive in the same field.
              ASSERT_TRUE(ui::Select(d, 265, u"1.50"));
              EXPECT_DOUBLE_EQ(1.5, dialog.m_props.dblOutlineWidth);
              // The text box follows the type.
              ASSERT_TRUE(ui::Select(d, 244, u"Counter"));
              EXPECT_FALSE(ui::Enabled(d, 221));
              ASSERT_TRUE(ui::Select(
                  d, 244, u"Stopwatch (Format: e.g. 'HH:mm:ss.fff', for details see GetTimeFormat() )"));
              // The type's own caption says that a stopwatch takes a format, so the text edit must
              // be usable again after Counter has disabled it.
              EXPECT_TRUE(ui::Enabled(d, 221));
              // A colour picked keeps the alpha; a text set by the program changes no field.
              ui::QueueColor(RGB(1, 2, 3));
              // The click takes the colour queued before it. RGB(1, 2, 3) gives blue 3 in edit 250
              // and, with the old alpha 0x80, the field value 0x80030201.
              ASSERT_TRUE(ui::Click(d, 251));
              EXPECT_EQ("3", Narrow(ui::Text(d, 250)));
              ASSERT_TRUE(ui::Click(d, 284));
              // SetDlgItemTextW changes the edits without the user's typing. The two checks that
              // follow need the old colour and "Hello", which proves that neither 77 nor "Not
              // typed" was read into a field.
              SetDlgItemTextW(d, 248, u"77");
              SetDlgItemTextW(d, 221, u"Not typed");
              EXPECT_EQ(0x80030201u, static_cast<DWORD>(dialog.m_props.nTextColor));
              EXPECT_EQ("Hello", Narrow(Str(dialog.m_bsText)));
              ASSERT_TRUE(ui::Type(d, 248, u"5"));  // red by the user
            }));
  // The alignment sits in the low four bits; the mask parts it from the word break flag that the
  // click on 282 set, which the next line checks with the inverse mask.
  EXPECT_EQ(6u, static_cast<DWORD>(dialog.m_props.nDTFlags) & 0xF);
  EXPECT_EQ(static_cast<DWORD>(eCGDT_WORDBREAK), static_cast<DWORD>(dialog.m_props.nDTFlags) & ~0xFu);
  EXPECT_EQ(eCGTT_StopWatch, dialog.m_props.eTextType);
  // Only the low byte differs from the picked colour: 0x80030201 with red 5 typed becomes
  // 0x80030205, so alpha, green and blue survive the edit.
  EXPECT_EQ(0x80030205u, static_cast<DWORD>(dialog.m_props.nTextColor));
  EXPECT_EQ(0, dialog.m_bUpdateItemSize);
  EXPECT_EQ(0, dialog.m_bDescriptionMode);
}

// A picked font has to come back as face plus style and a height in points, and a cancelled pick
// has to leave both as they were.
TEST(CGTextDialog, FontPickedGivesTheStyledFaceInPoints) {
  CDlgText dialog;
  dialog.m_bsItemID = u"t1";  // no generator: Apply would do nothing, but is offered
  RunDialog(dialog, kText, [&](HWND d) {
    LOGFONTW font{};
    // u16string::copy writes no terminator; the zeroed LOGFONTW supplies it after the fourth
    // character.
    std::u16string(u"Face").copy(font.lfFaceName, 4);
    font.lfWeight = 700;
    // A negative lfHeight is a character height in pixels. At 96 dots per inch 36 pixels are 36 *
    // 72 / 96 = 27 points, the number expected in the font label and in nFontHeight.
    font.lfHeight = -36;
    ui::QueueFont(font, 0);
    // An item ID alone does not enable Apply; it takes a change, here the font picked by the next
    // click.
    EXPECT_FALSE(ui::Enabled(d, 283));
    ASSERT_TRUE(ui::Click(d, 225));
    EXPECT_EQ(" 27, Face Bold", Narrow(ui::Text(d, 267)));
    EXPECT_TRUE(ui::Enabled(d, 283));
    // The second pick is cancelled, so the checks after the run still expect "Face Bold" and 27
    // from the first one.
    ui::QueueCancelFont();
    ASSERT_TRUE(ui::Click(d, 225));
  });
  EXPECT_EQ("Face Bold", Narrow(Str(dialog.m_bsFontFace)));
  EXPECT_EQ(27, dialog.m_props.nFontHeight);
}

// m_bsAddType is a string in the field but a set of buttons in the dialog: radio 333 is
// add-to-end, 334 remove-first, 335 remove-all, and check box 336 adds ", multiline". The test
// goes through both directions of that mapping.
TEST(CGTickerDialog, AddTypeShowsInTheControlsAndComesBackUnchanged) {
  CDlgTickerText dialog;
  dialog.m_bsContent = u"Line one";
  dialog.m_bsAddType = u"remove-all, multiline";
  EXPECT_EQ(IDOK, RunDialog(dialog, u"Add New Text Ticker item", [&](HWND d) {
              EXPECT_TRUE(ui::Checked(d, 335));
              EXPECT_FALSE(ui::Checked(d, 333));
              EXPECT_TRUE(ui::Checked(d, 336));
              EXPECT_EQ("Line one", Narrow(ui::Text(d, 331)));
              EXPECT_EQ(
                  "Note:\tYou can specify the text color, font, background color etc. via <text/> tag (optionally) "
                  "e.g.:\r\n\t<text color=red bg-color=white font='Times New Roman' bold=true italic=true "
                  "underline=true>Some Text...</text>\r\n\tIn other cases the default text properties will be "
                  "used ( passed via TickerAddNew(...) call )",
                  Narrow(ui::Text(d, 332)));
            }));
  EXPECT_EQ("remove-all, multiline", Narrow(Str(dialog.m_bsAddType)));

  // The given string, the radio it has to check and the string after OK. Upper case is accepted
  // and comes back in lower case, and an empty string means add-to-end.
  const struct {
    const char16_t* given;
    INT radio;
    const char* result;
  } cases[] = {{u"REMOVE-FIRST", 334, "remove-first"}, {u"", 333, "add-to-end"}, {u"add-to-end, multiline", 333, "add-to-end, multiline"}};
  for (const auto& c : cases) {
    // One dialog object serves all the cases, so its add type is set anew before each run;
    // otherwise a case would start from the result of the one before.
    dialog.m_bsAddType = c.given;
    RunDialog(dialog, u"Add New Text Ticker item", [&](HWND d) { EXPECT_TRUE(ui::Checked(d, c.radio)); });
    EXPECT_EQ(c.result, Narrow(Str(dialog.m_bsAddType)));
  }
  dialog.m_bsAddType = u"remove-first";
  RunDialog(dialog, u"Add New Text Ticker item", [&](HWND d) {
    // Choosing 335 replaces remove-first and 336 adds the suffix, so "remove-first" turns into
    // "remove-all, multiline".
    ASSERT_TRUE(ui::Click(d, 335));
    ASSERT_TRUE(ui::Click(d, 336));
    ASSERT_TRUE(ui::Type(d, 331, u"New"));
  });
  EXPECT_EQ("remove-all, multiline", Narrow(Str(dialog.m_bsAddType)));
  EXPECT_EQ("New", Narrow(Str(dialog.m_bsContent)));
}

class CGTextDialogItem : public CharGenSyncTest {};

TEST_F(CGTextDialogItem, ApplyAndUpdateViaXmlChangeTheLiveItem) {
  CG_TEXT_PROPS props{};
  // The props struct holds only the raw string pointers, so these two CComBSTRs must stay alive
  // until AddNewTextItem has returned.
  CComBSTR text(u"Live"), face(u"Arial");
  props.bsTextString = text;
  props.bsFontFace = face;
  props.nFontHeight = 20;
  props.nTextColor = static_cast<LONG>(0xFFFFFFFFu);
  props.nOutlineColor = static_cast<LONG>(0xFF000000u);
  CComBSTR id(u"t1");
  ASSERT_HR(S_OK, cg_->AddNewTextItem(&props, 10, 20, 0, 1, &id));

  CDlgText dialog;
  // The generator and the item ID together tie the dialog to the live item; Apply and the XML
  // update act on it through them.
  dialog.m_cpCharGen = cg_;
  dialog.m_bsItemID = id;
  CG_TEXT_PROPS read{};
  ASSERT_HR(S_OK, cg_->TextGetProps(id, &read));
  dialog.SetProps(&read);
  // TextGetProps hands its strings to the caller to free. They are freed only after SetProps has
  // read them, and before the dialog runs.
  SysFreeString(read.bsTextString);
  SysFreeString(read.bsFontFace);

  RunDialog(dialog, kText, [&](HWND d) {
    // Decimal 16 is 0x10 and goes into the low byte, so opaque white 0xFFFFFFFF becomes
    // 0xFFFFFF10.
    ASSERT_TRUE(ui::Type(d, 248, u"16"));  // red of the text colour
    ASSERT_TRUE(ui::Type(d, 221, u"Applied"));
    EXPECT_TRUE(ui::Enabled(d, 283));
    ASSERT_TRUE(ui::Click(d, 283));
    // Applying leaves nothing pending, so the button goes grey until the next change.
    EXPECT_FALSE(ui::Enabled(d, 283));
    // The item is read from the generator while the dialog is still open, which shows that Apply
    // and not the closing OK changed it.
    CG_TEXT_PROPS now{};
    EXPECT_HR(S_OK, cg_->TextGetProps(id, &now));
    EXPECT_EQ("Applied", Narrow(now.bsTextString ? now.bsTextString : u""));
    EXPECT_EQ(0xFFFFFF10u, static_cast<DWORD>(now.nTextColor));
    SysFreeString(now.bsTextString);
    SysFreeString(now.bsFontFace);

    ASSERT_TRUE(ui::Type(d, 228, u"<text font-height='40'>Via XML</text>"));
    ASSERT_TRUE(ui::Click(d, 322));
    // The XML update has to work both ways: the item takes the description, and the dialog's text
    // edit then shows the text that came out of it.
    EXPECT_EQ("Via XML", Narrow(ui::Text(d, 221)));
  });
  // Read again after the closing OK, so the dialog's earlier "Applied" text must not have
  // overwritten the XML change.
  CG_TEXT_PROPS after{};
  ASSERT_HR(S_OK, cg_->TextGetProps(id, &after));
  EXPECT_EQ("Via XML", Narrow(after.bsTextString ? after.bsTextString : u""));
  SysFreeString(after.bsTextString);
  SysFreeString(after.bsFontFace);
}

}  // namespace

namespace {

constexpr const char16_t* kGraphics = u"Add Graphics";

TEST(CGGraphicsDialog, DefaultDescriptionFillsTheControls) {
  CDlgRect dialog;
  EXPECT_EQ(IDOK, RunDialog(dialog, kGraphics, [&](HWND d) {
              EXPECT_EQ("rect", Narrow(ui::Text(d, 244)));
              EXPECT_TRUE(ui::Checked(d, 295));
              EXPECT_TRUE(ui::Checked(d, 309));
              // The edit shows corner rounding as a percentage, while the rebuilt descriptions
              // below write it as a fraction: 30 here, round-corners='0.3' there.
              EXPECT_EQ("30", Narrow(ui::Text(d, 336)));
              EXPECT_TRUE(ui::Checked(d, 296));
              EXPECT_EQ("3.00", Narrow(ui::Text(d, 334)));
              EXPECT_EQ("255", Narrow(ui::Text(d, 306)));
              for (INT box : {297, 300, 303}) EXPECT_TRUE(ui::Checked(d, box)) << box;
              EXPECT_EQ("220", Narrow(ui::Text(d, 218)));
              EXPECT_EQ("100", Narrow(ui::Text(d, 221)));
              EXPECT_EQ("180", Narrow(ui::Text(d, 233)));
              EXPECT_EQ("45", Narrow(ui::Text(d, 223)));
              EXPECT_EQ("linear", Narrow(ui::Text(d, 350)));
              EXPECT_FALSE(ui::Checked(d, 292));
              EXPECT_FALSE(ui::Visible(d, 311));
              EXPECT_EQ((std::pair<INT, INT>{-360, 360}), ui::SpinRange(d, 224));
              EXPECT_EQ((std::pair<INT, INT>{3, 32}), ui::SpinRange(d, 333));
              EXPECT_FALSE(ui::Enabled(d, 283));
            }));
  // OK without a change has to return the description as it was given, not a rebuilt one with its
  // attributes in another order.
  EXPECT_EQ(Narrow(CDlgRect::DefaultDescription()), Narrow(Str(dialog.m_bsDescription)));
  EXPECT_EQ(ColorFromStr(u"Red(220)", 0), dialog.m_nFillColor);
  EXPECT_EQ(ColorFromStr(u"Yellow(100)", 0), dialog.m_nGradColor1);
  EXPECT_EQ(ColorFromStr(u"Green(180)", 0), dialog.m_nGradColor2);
  EXPECT_EQ(0xFFFFFFFFu, dialog.m_nOutlineColor);
}

// A description, what the user does, and the description the last rebuild wrote.
struct RebuildCase {
  const char* name;
  // Null keeps the description that a new dialog starts with.
  const char16_t* description;
  std::function<void(HWND)> act;
  const char* expected;
};

// Takes each rewritten description a step past the string comparison: xmllint has to parse it and
// the generator has to turn it into a graphics item with a size above zero.
class CGGraphicsRebuild : public CharGenSyncTest {
 protected:
  // The description is a well-formed document and the generator makes a graphics item of it.
  void Accepted(const std::u16string& description, const char* name) {
    const std::string path = (Dir() / (std::string(name) + ".xml")).string();
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    const std::string text = Narrow(description);
    std::fwrite(text.data(), 1, text.size(), file);
    // Closing flushes the bytes to disk; xmllint, a process of its own, would otherwise read a
    // short or empty file.
    std::fclose(file);
    EXPECT_TRUE(corvane::test::RunCommand("xmllint --noout " + path)) << text;
    CComBSTR desc(description.c_str()), id;
    ASSERT_HR(S_OK, cg_->AddNewItem(desc, 0, 0, 0, 1, &id)) << text;
    CCoCharGen::CCGItem* item = cg_->FindItem(id);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(eCGIT_Graphics, item->Kind()) << text;
    SIZE size{};
    EXPECT_HR(S_OK, cg_->GetItemOriginalSize(id, &size));
    EXPECT_GT(size.cx, 0) << text;
    EXPECT_GT(size.cy, 0) << text;
  }
};

// A change made by the user rebuilds the whole description from the controls. The expected strings
// therefore also show which attributes are kept, added with defaults such as sides='0', or
// dropped.
TEST_F(CGGraphicsRebuild, UserChangesRewriteTheDescription) {
  const RebuildCase cases[] = {
      {"path with the first gradient colour", nullptr,
       [](HWND d) {
         // Box 303 stands for the third colour, so unchecking it removes Green. The path type then
         // joins the two that are left with '|', and color-angle stays at -45 as it came.
         ASSERT_TRUE(ui::Click(d, 303));
         ASSERT_TRUE(ui::Select(d, 350, u"path"));
       },
       "<graphics type='rect' round-corners='0.3' color-angle='-45' sides='0' star-inset='0.0' outline='3.00' "
       "outline-color='White' color='Red(220)|Yellow(100)'/>"},
      {"mix vertical", nullptr,
       [](HWND d) {
         ASSERT_TRUE(ui::Click(d, 303));
         ASSERT_TRUE(ui::Select(d, 350, u"mix"));
         // Vertical is what turns the mix of the two colours into the '/' form.
         ASSERT_TRUE(ui::Click(d, 304));
       },
       "<graphics type='rect' round-corners='0.3' color-angle='-45' sides='0' star-inset='0.0' outline='3.00' "
       "outline-color='White' color='Red(220)/Yellow(100)'/>"},
      {"fixed size", u"<graphics type='rect' color='red'/>",
       [](HWND d) {
         // Width and height are written only with this box checked; the two edits then supply 1920
         // and 1080.
         ASSERT_TRUE(ui::Click(d, 292));
         ASSERT_TRUE(ui::Type(d, 202, u"1920"));
         ASSERT_TRUE(ui::Type(d, 203, u"1080"));
       },
       "<graphics type='rect' sides='0' star-inset='0.0' round-corners='0' width='1920' height='1080' "
       "color='Red'/>"},
      {"per-cent sizes and rounding",
       u"<graphics type='rect' width='50%' height='50%' round-corners='30%' color='red'/>",
       [](HWND d) {
         // Sizes and rounding in per cent do not check their boxes, so the rebuild drops width and
         // height and writes round-corners='0'.
         EXPECT_FALSE(ui::Checked(d, 292));
         EXPECT_FALSE(ui::Checked(d, 295));
         // Edit 227 is the rotation. Typing 0 adds no rotate attribute, but it is still a change
         // by the user and so sets off the rebuild.
         ASSERT_TRUE(ui::Type(d, 227, u"0"));
       },
       "<graphics type='rect' round-corners='0' sides='0' star-inset='0.0' color='Red'/>"},
      {"unknown shape", u"<graphics type='round-rect' color='blue' outline='1'/>",
       [](HWND d) {
         // A shape that the list lacks leaves it without a selection, and the rebuilt description
         // then has no type at all. Accepted still requires a graphics item from it.
         EXPECT_EQ(CB_ERR, ui::Selection(d, 244));
         ASSERT_TRUE(ui::Click(d, 305));
         ASSERT_TRUE(ui::Type(d, 227, u"30"));
       },
       "<graphics sides='0' star-inset='0.0' round-corners='0' outline='1.00' outline-color='White' rotate='30' "
       "color='Blue'/>"},
      {"repeat factors dropped", u"<graphics type='circle' color='green' rep-x='2' rep-y='3' outline='0'/>",
       [](HWND d) {
         EXPECT_TRUE(ui::Checked(d, 311));
         EXPECT_EQ("3.00", Narrow(ui::Text(d, 231)));
         EXPECT_FALSE(ui::Checked(d, 296));  // no outline colour and a fill: no outline
         // Checking the outline takes the 0 given as its width and White as its colour, so both
         // attributes appear although no line is wide enough to see.
         ASSERT_TRUE(ui::Click(d, 296));
       },
       "<graphics type='circle' sides='0' star-inset='0.0' round-corners='0' outline='0.00' outline-color='White' "
       "color='Green'/>"},
      {"negative colour angle",
       u"<graphics type='rect' color='red-blue-green' color-angle='-45' outline='0' fill-color='x'/>",
       [](HWND d) {
         // The angle edit shows -45 as 45, and a rebuild of this linear gradient writes the 45 it
         // shows.
         EXPECT_EQ("45", Narrow(ui::Text(d, 223)));
         ASSERT_TRUE(ui::Click(d, 302));
       },
       "<graphics type='rect' color-angle='45' sides='0' star-inset='0.0' round-corners='0' gamma='on' "
       "color='Red-Blue-Green'/>"},
      {"fill unchecked",
       u"<graphics type='star' fill-color='red' sides='5' inset='0.5'><color fill='red-blue'/><fill-color "
       u"fill='blue'/></graphics>",
       [](HWND d) {
         EXPECT_EQ("5", Narrow(ui::Text(d, 332)));
         // Unchecking the fill has to remove each form of it: the fill-color attribute and both
         // child elements. The inset attribute stays beside the star-inset that the rebuild adds.
         ASSERT_TRUE(ui::Click(d, 297));
       },
       "<graphics type='star' sides='5' inset='0.5' star-inset='0.0' round-corners='0'/>"},
  };
  int index = 0;
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgRect dialog;
    if (c.description) dialog.m_bsDescription = c.description;
    EXPECT_EQ(IDOK, RunDialog(dialog, kGraphics, c.act));
    EXPECT_EQ(c.expected, Narrow(Str(dialog.m_bsDescription)));
    // The running index gives each case an XML file of its own in the test's folder.
    Accepted(Str(dialog.m_bsDescription), ("case" + std::to_string(index++)).c_str());
  }
}

// Typed XML and the controls are two sources for one description. The test types an ellipse, then
// changes a colour through the controls, and follows which source wins, where the other goes and
// what Apply sends to the item.
TEST_F(CGGraphicsRebuild, SwatchPickTypedTextAndApply) {
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<graphics type='rect' color='red' width='100' height='50'/>"), 0, 0, 0,
                                  1, &id));
  CDlgRect dialog;
  dialog.m_cpCharGen = cg_;
  dialog.m_bsItemID = id;
  dialog.m_bsDescription = u"<graphics type='rect' color='red' width='100' height='50'/>";
  RunDialog(dialog, kGraphics, [&](HWND d) {
    ASSERT_TRUE(ui::Type(d, 290, u"<graphics type='ellipse' color='red' width='100' height='50'/>"));
    EXPECT_TRUE(ui::Enabled(d, 283));
    ui::QueueColor(RGB(0, 0, 255));
    ASSERT_TRUE(ui::Click(d, 299));  // the fill swatch: the colour with the alpha of its edit
    // The rebuild starts from the controls, which still hold the rect the dialog was opened with,
    // so the typed ellipse is lost here. Edit 291 keeps it for the user, as the next check
    // requires.
    EXPECT_EQ("<graphics type='rect' sides='0' star-inset='0.0' round-corners='0' width='100' height='50' "
              "color='Blue'/>",
              Narrow(ui::Text(d, 290)));
    EXPECT_EQ("<graphics type='ellipse' color='red' width='100' height='50'/>", Narrow(ui::Text(d, 291)));
    ASSERT_TRUE(ui::Click(d, 283));
    EXPECT_FALSE(ui::Enabled(d, 283));
  });
  // The property is asked of the generator itself, so "Blue" proves that the rebuilt description
  // reached the item.
  CComBSTR props;
  ASSERT_HR(S_OK, cg_->GetItemProperties(id, CComBSTR(u"graphics::color"), &props));
  EXPECT_EQ("Blue", Narrow(Str(props)));
}

}  // namespace
