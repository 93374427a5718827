// The generator's property page driven as an operator drives it: the page opened through the
// generator's ShowPropertiesPage (a property frame on a UI thread of its own) on a real generator
// of the plug-in module, its rows, check boxes and buttons used through the dialog driver while
// another client changes the generator.
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"
#include "commctrl.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/proppage.h"
#include "commdlg.h"
#include "SwfFixture.h"
#include "support/Support.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace {

namespace ui = corvane::uidriver;
using corvane::test::Narrow;
using Cells = std::vector<std::u16string>;

// Control number of the item list in the page's dialog. The list of compositions is 246.
constexpr INT kItems = 232;
constexpr const char16_t* kBoxTitle = u"Corvane Character Generator";

// Waits until the condition holds (the page's timer ticks once a second); false after 10 s.
template <class Condition>
bool Eventually(Condition condition) {
  // The condition is tested before the clock, so one that already holds returns at once, and one
  // that comes true during the last pause still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives each test a generator of its own and drives the page from the test thread while the page
// lives on thread_. A test normally adds its items, calls Open, works through page_ and leaves
// closing to TearDown. Items may also be changed through cg_ while the page is open, which is how
// the timer tests work.
class CharGenPageTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, cg_.CoCreateInstance(CLSID_CoZrCharGen));
    CComBSTR uyvy(u"UYVY");
    // The frame size matters to the tests: the position spin control, for example, is expected to
    // run from -1920 to 1920.
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
  void TearDown() override {
    // The page's thread calls into cg_, so the page has to be closed and joined before the
    // generator is released. The queued answers and recorded boxes belong to the driver, not to
    // the fixture, and would otherwise reach the next test.
    Close();
    ui::ClearAnswers();
    ui::ClearMessageBoxes();
    cg_.Release();
    PrivateEnvTest::TearDown();
  }

  // The page in its frame, from the generator's own entry.
  void Open() {
    // E_PENDING marks a frame that has not returned yet. The thread replaces it with the real
    // result, which Close checks.
    frameResult_ = E_PENDING;
    thread_ = std::thread([this] {
      corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
      frameResult_ = cg_->ShowPropertiesPage(0);
    });
    // The call above stays inside the frame's message loop, so the window is found by waiting for
    // the dialog with resource number 107.
    page_ = ui::WaitForDialogResource(107);
    ASSERT_NE(nullptr, page_);
    frame_ = GetParent(page_);
  }
  // Closes the frame with the given button: Cancel by default, IDOK where a changed page is to be
  // applied.
  void Close(INT button = IDCANCEL) {
    // Makes a second call harmless, since TearDown also runs after tests that closed the page
    // themselves or never opened it.
    if (!thread_.joinable()) return;
    if (frame_ && IsWindow(frame_)) ui::Click(frame_, button);
    ui::WaitForClose(frame_);
    // frameResult_ is a plain variable written by the other thread, so it may be read only after
    // this join.
    thread_.join();
    EXPECT_HR(S_OK, frameResult_);
  }

  void Add(const std::u16string& description, const char16_t* id) {
    CComBSTR name(id);
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(description.c_str()), 0, 0, 0, 1, &name));
  }
  void AddGraphics(const char16_t* id) { Add(u"<graphics type='rect' color='red'/>", id); }
  // Adds the item to the group (empty: a new one); the group's identifier.
  std::u16string Group(const char16_t* item, const std::u16string& group) {
    CComBSTR target(group.c_str());
    // The last argument goes in as the wanted group and comes back as the one used. Group(u"m1",
    // u"") thus returns a new identifier, which Group(u"m2", g1) passes in again to join the same
    // group.
    EXPECT_HR(S_OK, cg_->GroupAddItem(CComBSTR(item), 0, nullptr, &target));
    return target.m_str ? std::u16string(target.m_str) : u"";
  }
  // Returns the whole set of values. Tests change one field and write the structure back, so the
  // other fields keep what the generator had.
  CG_ITEM_PROPS Props(const char16_t* id) {
    CG_ITEM_PROPS props{};
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(id), nullptr, &props));
    return props;
  }
  // Looks the row up afresh on each call, because refreshes and moves shift the indices. An absent
  // identifier gives -1, and clicking row -1 clears the selection, so a wrong name does not fail
  // by itself in ClickRow.
  INT RowOf(std::u16string_view id) {
    const Cells names = ui::ListColumn(page_, kItems, 0);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == id) return static_cast<INT>(i);
    return -1;
  }
  Cells Names() { return ui::ListColumn(page_, kItems, 0); }
  std::u16string Cell(std::u16string_view id, INT column) { return ui::ListCell(page_, kItems, RowOf(id), column); }

  // The texts of the message boxes shown so far, each titled as the page titles its boxes.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    // The records pile up until TearDown clears them. A test that compares the full list therefore
    // also proves that no earlier step showed a box.
    for (const ui::MessageBoxRecord& box : ui::MessageBoxes()) {
      EXPECT_EQ(kBoxTitle, box.caption);
      texts.push_back(Narrow(box.text));
    }
    return texts;
  }
  std::u16string MakePng(const std::string& name) {
    const std::string png = (Dir() / name).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16 -frames:v 1 '" + png + "'"));
    return corvane::win::ToUtf16(png);
  }
  LONG Count() {
    LONG count = 0;
    EXPECT_HR(S_OK, cg_->GetItemsCount(&count));
    return count;
  }
  std::u16string ItemAt(LONG index) {
    CComBSTR id;
    EXPECT_HR(S_OK, cg_->GetItem(index, &id));
    return id.m_str ? std::u16string(id.m_str) : u"";
  }
  std::u16string Description(const std::u16string& id) {
    CComBSTR desc;
    CG_ITEM_PROPS props{};
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(id.c_str()), &desc, &props));
    return desc.m_str ? std::u16string(desc.m_str) : u"";
  }
  std::string TextOf(const char16_t* id) {
    CG_TEXT_PROPS text{};
    EXPECT_HR(S_OK, cg_->TextGetProps(CComBSTR(id), &text));
    // The caller owns the strings in the structure, so the text is copied out first and both are
    // then freed. SysFreeString accepts null.
    const std::string string = text.bsTextString ? Narrow(text.bsTextString) : "";
    SysFreeString(text.bsTextString);
    SysFreeString(text.bsFontFace);
    return string;
  }
  // Runs a nested dialog the page opens on a click: `drive` acts on it, then it is confirmed or cancelled.
  void InDialog(INT button, const char16_t* caption, INT answer, const std::function<void(HWND)>& drive = {}) {
    InDialogOf([&] { ui::Click(page_, button); }, caption, answer, drive);
  }
  // The same for the item's own dialog, opened by a double-click on the row's first cell.
  void InItemDialog(std::u16string_view id, const char16_t* caption, INT answer, const std::function<void(HWND)>& drive = {}) {
    // The row is looked up and asserted before the dialog thread starts, so an absent item fails
    // here with its name and not as a long wait for a dialog.
    const INT row = RowOf(id);
    ASSERT_GE(row, 0) << Narrow(std::u16string(id));
    InDialogOf([&] { ui::DoubleClickCell(page_, kItems, row, 0); }, caption, answer, drive);
  }
  void InDialogOf(const std::function<void()>& open, const char16_t* caption, INT answer,
                  const std::function<void(HWND)>& drive) {
    // The opening click does not return while the nested dialog is up, so it gets a thread of its
    // own and the test thread finds the dialog by its caption.
    std::thread click(open);
    const HWND dialog = ui::WaitForDialog(caption);
    EXPECT_NE(nullptr, dialog) << Narrow(caption);
    if (dialog) {
      if (drive) drive(dialog);
      ui::Click(dialog, answer);
      ui::WaitForClose(dialog);
    }
    // Joined even when no dialog came, because destroying a std::thread that is still joinable
    // ends the process.
    click.join();
  }

  void SetKey(const char16_t* id, const char16_t* key, const char16_t* value) {
    // A null key is sent as an empty BSTR. The value is then a piece of XML for the item as a
    // whole, as in the effects test, and not the value of one key.
    EXPECT_HR(S_OK, cg_->SetItemProperties(CComBSTR(id), key ? CComBSTR(key) : CComBSTR(), CComBSTR(value), nullptr, 0));
  }
  std::string Key(const char16_t* id, const char16_t* key) {
    // The result code is left unchecked on purpose: a key that yields no string is reported as
    // "(none)", which keeps it apart from an empty value.
    CComBSTR value;
    cg_->GetItemProperties(CComBSTR(id), CComBSTR(key), &value);
    return value.m_str ? Narrow(value.m_str) : "(none)";
  }
  // Selects the item's row again, so that the editors load from the generator.
  void Reselect(std::u16string_view id) {
    // The selection is cleared first, because clicking a row that is already selected would be no
    // change that makes the editors load.
    ASSERT_TRUE(ui::ClickRow(page_, kItems, -1));
    ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(id)));
  }

  CComPtr<IZrCharGen> cg_;
  HWND page_ = nullptr;
  HWND frame_ = nullptr;

 private:
  std::thread thread_;
  HRESULT frameResult_ = E_PENDING;
};

TEST_F(CharGenPageTest, OpensWithTheItemColumnsAndOneRowPerItemInOrder) {
  AddGraphics(u"g1");
  Add(u"<text>Hello</text>", u"t1");
  Add(u"<layer/>", u"layer-1");
  Open();
  // This order fixes the column numbers used throughout: 1 is Show, 3 Loop, 9 Align, 11 and 12 the
  // anchors, 13 Smooth, 15 Back Color and 16 Path.
  EXPECT_EQ((Cells{u"Name", u"Show", u"Pause", u"Loop", u"X", u"Y", u"Alpha", u"Props", u"Scale", u"Align", u"Interlaced",
                   u"Item Anchor", u"Screen Anchor", u"Smooth", u"Original Rate", u"Back Color", u"Path"}),
            ui::ListHeaders(page_, kItems));
  EXPECT_EQ((Cells{u"Composition Name", u"Composition Description"}), ui::ListHeaders(page_, 246));
  EXPECT_EQ((Cells{u"g1", u"t1", u"layer-1"}), Names());
  // The image number tells the kind of item. These tests expect 0 for Flash, 1 for a picture file,
  // 2 for text, 5 for graphics and 6 for a group.
  EXPECT_EQ(5, ui::ListImage(page_, kItems, 0)) << "graphics";
  EXPECT_EQ(2, ui::ListImage(page_, kItems, 1)) << "text";
  EXPECT_EQ("Show", Narrow(Cell(u"g1", 1)));
  EXPECT_EQ("", Narrow(Cell(u"g1", 2)));
  EXPECT_EQ("<graphics type='rect' color='red'/>", Narrow(Cell(u"g1", 16)));
  const CG_ITEM_PROPS g1 = Props(u"g1");
  EXPECT_EQ(std::to_string(g1.nAlpha), Narrow(Cell(u"g1", 6)));
  char back[16];
  // Eight upper-case hexadecimal digits with leading zeros, so a colour of 0 reads #00000000.
  std::snprintf(back, sizeof(back), "#%08X", static_cast<unsigned>(g1.nBackColor));
  EXPECT_EQ(back, Narrow(Cell(u"g1", 15)));
  LONG frames = 0;
  double rate = 0;
  cg_->FlashGetClipInfo(CComBSTR(u"g1"), &frames, &rate);
  char props[96];
  std::snprintf(props, sizeof(props), "%dx%d@%.2f %d frames (%.2f sec)", static_cast<int>(g1.szItem.cx),
                static_cast<int>(g1.szItem.cy), rate, static_cast<int>(frames), rate > 0 ? frames / rate : 0);
  EXPECT_EQ(props, Narrow(Cell(u"g1", 7)));
  // The selectors of the editors and the commands.
  EXPECT_EQ((Cells{u"crawl", u"roll", u"ticker", u"ticker-horz-1", u"ticker-vert-1", u"ticker-horz-3", u"ticker-vert-3",
                   u"ticker-horz-9"}),
            ui::Entries(page_, 347));
  EXPECT_EQ("crawl", Narrow(ui::Text(page_, 347)));
  EXPECT_EQ(43u, ui::Entries(page_, 353).size());
  EXPECT_EQ("500", Narrow(ui::Text(page_, 221)));
  EXPECT_EQ("5000", Narrow(ui::Text(page_, 270)));
  // The horizontal range is the frame width set in SetUp, taken in both directions.
  EXPECT_EQ((std::pair<INT, INT>{-1920, 1920}), ui::SpinRange(page_, 212));
  EXPECT_EQ((std::pair<INT, INT>{0, 10000}), ui::SpinRange(page_, 222));
}

TEST_F(CharGenPageTest, ImagesAndCellsFollowTheItemsValues) {
  const std::string png = (Dir() / "red.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x16 -frames:v 1 '" + png + "'"));
  const std::u16string path = corvane::win::ToUtf16(png);
  Add(path, u"picture");
  AddGraphics(u"odd");
  CG_ITEM_PROPS odd = Props(u"odd");
  // The values are picked to show how each column treats a number: a playing mode of 5 is called
  // wrong, an interlace of 3 leaves the cell empty, 10 has the name bottom-right, and a smoothing
  // of 7 is printed as it is.
  odd.ePlayingMode = static_cast<eCG_PlayingMode>(5);
  odd.eInterlace = static_cast<eCG_Interlace>(3);
  odd.eAlign = static_cast<eCG_Align>(10);
  odd.nEdgesSmooth = 7;
  ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"odd"), &odd, 0));
  Open();
  EXPECT_EQ(1, ui::ListImage(page_, kItems, RowOf(u"picture"))) << "a file's picture";
  EXPECT_EQ(Narrow(path), Narrow(Cell(u"picture", 16)));
  EXPECT_EQ("!!! Wrong", Narrow(Cell(u"odd", 3)));
  EXPECT_EQ("", Narrow(Cell(u"odd", 10)));
  EXPECT_EQ("bottom-right", Narrow(Cell(u"odd", 9)));
  EXPECT_EQ("7", Narrow(Cell(u"odd", 13)));
}

TEST_F(CharGenPageTest, WithoutSelectionTheItemCommandsAndEditorsAreOffAndCheckingARowOffersGrouping) {
  AddGraphics(u"a");
  AddGraphics(u"b");
  Open();
  EXPECT_EQ(-1, ui::ListSelection(page_, kItems));
  for (INT id : {207, 233, 234, 265, 235, 311}) EXPECT_FALSE(ui::Enabled(page_, id)) << id;
  for (INT id : {208, 202, 220, 236, 324, 339, 242}) EXPECT_FALSE(ui::Enabled(page_, id)) << "right of Current Item: " << id;
  EXPECT_TRUE(ui::Enabled(page_, 206)) << "adding needs no selection";
  EXPECT_FALSE(ui::Enabled(page_, 312));
  EXPECT_EQ("Add layer", Narrow(ui::Text(page_, 310)));

  // Checking and selecting are separate states. Button 310 reads "Add layer" with nothing checked,
  // "Group items" with a checked row and no other row selected, and "Add to group" once an
  // unchecked row is selected beside it.
  ASSERT_TRUE(ui::CheckRow(page_, kItems, 1, true));
  EXPECT_TRUE(ui::Enabled(page_, 312));
  EXPECT_TRUE(ui::Enabled(page_, 314));
  EXPECT_EQ("Group items", Narrow(ui::Text(page_, 310)));

  // The checked row selected: grouping stays offered; another row selected: "Add to group".
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 1));
  EXPECT_EQ("Group items", Narrow(ui::Text(page_, 310)));
  EXPECT_TRUE(ui::Enabled(page_, 207));
  EXPECT_TRUE(ui::Enabled(page_, 202));
  EXPECT_FALSE(ui::Enabled(page_, 235)) << "not a group";
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  EXPECT_EQ("Add to group", Narrow(ui::Text(page_, 310)));
  EXPECT_FALSE(ui::Enabled(page_, 312));
  EXPECT_FALSE(ui::Enabled(page_, 314));
}

TEST_F(CharGenPageTest, SelectingShowsTheItemCleanAndTypingMakesTheFrameOfferApply) {
  AddGraphics(u"a");
  CG_ITEM_PROPS a = Props(u"a");
  // The position is written through the generator before the page opens, so the 40 and 30 in the
  // editors must have been loaded from it.
  a.ptPos = POINT{40, 30};
  ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"a"), &a, 0));
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  EXPECT_EQ("40", Narrow(ui::Text(page_, 204)));
  EXPECT_EQ("30", Narrow(ui::Text(page_, 205)));
  EXPECT_EQ(std::to_string(a.szItem.cx), Narrow(ui::Text(page_, 202)));
  EXPECT_TRUE(ui::Checked(page_, 208));
  // Filling the editors changes their text just as typing does, so the page has to tell the two
  // apart or every selection would mark it as changed.
  EXPECT_FALSE(ui::Enabled(page_, 220)) << "loading the values leaves the page clean";
  EXPECT_FALSE(ui::Enabled(frame_, PROPFRAME_IDAPPLY));

  ASSERT_TRUE(ui::Type(page_, 202, u"300"));
  EXPECT_TRUE(ui::Enabled(page_, 220));
  EXPECT_TRUE(ui::Enabled(frame_, PROPFRAME_IDAPPLY));

  // "Apply Changes" writes the fields at once and leaves the page clean.
  ASSERT_TRUE(ui::Type(page_, 204, u"100"));
  // With a change time of 0 the new position holds at once. Otherwise the values read back right
  // after the click could still be on their way to 100.
  ASSERT_TRUE(ui::Type(page_, 221, u"0"));
  ASSERT_TRUE(ui::Click(page_, 220));
  EXPECT_EQ(100, Props(u"a").ptPos.x);
  EXPECT_EQ(300, Props(u"a").szItem.cx);
  EXPECT_FALSE(ui::Enabled(page_, 220));
  EXPECT_FALSE(ui::Enabled(frame_, PROPFRAME_IDAPPLY));
  EXPECT_EQ("100", Narrow(Cell(u"a", 4)));

  // The frame's OK applies a dirty page.
  ASSERT_TRUE(ui::Type(page_, 205, u"77"));
  // Close returns after the frame's thread has ended, so the values written by OK are in place
  // when they are read.
  Close(IDOK);
  EXPECT_EQ(77, Props(u"a").ptPos.y);
}

// The background swatch is painted with the item's colour, black (0) included; with no item
// selected it has no brush of its own.
TEST_F(CharGenPageTest, TheSwatchShowsABlackBackgroundAndNothingWithoutSelection) {
  AddGraphics(u"a");
  CG_ITEM_PROPS a = Props(u"a");
  a.nBackColor = 0;
  ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"a"), &a, 0));
  Open();
  // Sends the message that static control 216 sends before it is painted. The answer is the brush
  // handle, and 0 means that the page supplies none.
  const auto swatchBrush = [this] {
    return SendMessageW(page_, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(GetDlgItem(page_, 216)));
  };
  EXPECT_EQ(0, swatchBrush()) << "no selection";
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  // The colour value 0 must not be mistaken for "no colour", so here the handle has to differ from
  // 0 although the colour does not.
  EXPECT_NE(0, swatchBrush()) << "a black background has its brush";
  ASSERT_TRUE(ui::ClickRow(page_, kItems, -1));
  EXPECT_EQ(0, swatchBrush()) << "selection cleared";
}

TEST_F(CharGenPageTest, RealClockARemovedItemLeavesAtTheNextTickWithoutTakingItsCheckBoxAlong) {
  for (const char16_t* id : {u"a", u"b", u"c"}) AddGraphics(id);
  Open();
  ASSERT_TRUE(ui::CheckRow(page_, kItems, 0, true));
  ASSERT_TRUE(ui::CheckRow(page_, kItems, 2, true));
  // The item goes through the generator and not through the page, so the list learns of it from
  // its timer. Rows 0 and 2 were checked; once a is gone, c moves from row 2 to row 1 and must
  // take its check along, while b moves into the formerly checked row 0.
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"a"), 0));
  ASSERT_TRUE(Eventually([&] { return Names() == Cells{u"b", u"c"}; })) << Narrow(ui::ListCell(page_, kItems, 0, 0));
  EXPECT_FALSE(ui::RowChecked(page_, kItems, 0)) << "b was never checked";
  EXPECT_TRUE(ui::RowChecked(page_, kItems, 1));
}

TEST_F(CharGenPageTest, RealClockRowsFollowTheGeneratorsOrderAfterAdditions) {
  AddGraphics(u"a");
  AddGraphics(u"b");
  Open();
  AddGraphics(u"c");
  // The change is relative: c was added at index 2, and -2 takes it to index 0, in front of a and
  // b.
  ASSERT_HR(S_OK, cg_->ChangeItemZOrder(CComBSTR(u"c"), -2));
  ASSERT_TRUE(Eventually([&] { return Names().size() == 3; }));
  EXPECT_EQ((Cells{u"c", u"a", u"b"}), Names());
}

TEST_F(CharGenPageTest, RealClockInsideAGroupTheUpRowLeadsBackAndTheTimerKeepsASelectedList) {
  AddGraphics(u"m1");
  AddGraphics(u"m2");
  AddGraphics(u"m3");
  // m1 opens the group and m2 joins it. m3 stays outside for now, so that it can be added while
  // the group is on show.
  const std::u16string g1 = Group(u"m1", u"");
  Group(u"m2", g1);
  AddGraphics(u"other");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(g1)));
  EXPECT_TRUE(ui::Enabled(page_, 235));
  EXPECT_TRUE(ui::Enabled(page_, 311));
  ASSERT_TRUE(ui::Click(page_, 235));
  EXPECT_EQ((Cells{u"..", u"m1", u"m2"}), Names());
  EXPECT_EQ(I_IMAGENONE, ui::ListImage(page_, kItems, 0)) << "the up row has no image";
  // The up row is selected but stands for no item, so the item editors stay off.
  EXPECT_EQ(0, ui::ListSelection(page_, kItems)) << "entered with .. selected";
  EXPECT_FALSE(ui::Enabled(page_, 202)) << "no item selected";

  // A group shown with a row selected: the timer leaves the list alone.
  Group(u"m3", g1);
  // The pause is longer than two ticks of the timer, so an unchanged list shows that the refresh
  // was held back and not merely late.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ((Cells{u"..", u"m1", u"m2"}), Names());
  // Without a selection it refreshes: m3 comes, and m2 moved to another group goes.
  ASSERT_TRUE(ui::ClickRow(page_, kItems, -1));
  // An empty group name puts m2 in a new group, which takes it out of the one on show.
  Group(u"m2", u"");
  ASSERT_TRUE(Eventually([&] { return Names() == Cells{u"..", u"m1", u"m3"}; })) << Names().size();

  // A double-click on the up row returns to the top level, where the group and the ungrouped item
  // are listed again.
  ASSERT_TRUE(ui::DoubleClickCell(page_, kItems, 0, 0));
  EXPECT_EQ(-1, RowOf(u".."));
  EXPECT_GE(RowOf(g1), 0);
  EXPECT_GE(RowOf(u"other"), 0);
}

TEST_F(CharGenPageTest, AddFileAddsAMovieAloneAndThePicturesAsOneSequenceInTheDialogsOrder) {
  const std::u16string a = MakePng("a.png"), b = MakePng("b.png"), c = MakePng("c.png");
  const std::string swf = (Dir() / "m.swf").string();
  const std::vector<uint8_t> movie = corvane::test::PlainMovie(64, 32, 5);
  // The stream is a temporary, so the file is closed and complete when the statement ends, before
  // the page reads it.
  std::ofstream(swf, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  Open();
  // The file dialog takes its answer from this queue, so the answer must be there before the
  // click. The movie stands between the pictures to show that it is taken out as item 0, while the
  // pictures stay in the order c, a, b in item 1.
  ui::QueueOpenFile({c, corvane::win::ToUtf16(swf), a, b});
  ASSERT_TRUE(ui::Click(page_, 206));
  const std::u16string folder = corvane::win::ToUtf16(Dir().string());
  const std::u16string swfPath = folder + u"\\m.swf";
  // A sequence is described by its full paths joined with "|". With several files the page joins
  // folder and name with a backslash; the single file further down keeps its path as given.
  const std::u16string sequence = folder + u"\\c.png|" + folder + u"\\a.png|" + folder + u"\\b.png";
  ASSERT_EQ(2, Count()) << (Boxes().empty() ? "" : Boxes()[0]);
  EXPECT_EQ(Narrow(swfPath), Narrow(Description(ItemAt(0))));
  EXPECT_EQ(Narrow(sequence), Narrow(Description(ItemAt(1))));
  EXPECT_EQ(2, ui::ListRows(page_, kItems)) << "refreshed after the add";
  EXPECT_TRUE(Boxes().empty());

  // One file: its full path, hidden at 5 % of the frame; a taken identifier: the warning and nothing added.
  ui::QueueOpenFile({a});
  ASSERT_TRUE(ui::Type(page_, 201, u"pic"));
  ASSERT_TRUE(ui::Click(page_, 206));
  ASSERT_EQ(3, Count());
  EXPECT_EQ(Narrow(a), Narrow(Description(u"pic")));
  EXPECT_EQ(0, Props(u"pic").bShowItem);
  // The identifier field still holds "pic" from the previous add, so this second file runs into
  // the taken name.
  ui::QueueOpenFile({b});
  ASSERT_TRUE(ui::Click(page_, 206));
  EXPECT_EQ(3, Count());
  EXPECT_EQ((std::vector<std::string>{"Error add '" + Narrow(b) + "' file\r\n- Item with same cookie ('pic') already exist"}),
            Boxes());
  // A cancelled dialog adds nothing.
  ui::QueueCancelFile();
  ASSERT_TRUE(ui::Click(page_, 206));
  EXPECT_EQ(3, Count());
}

TEST_F(CharGenPageTest, AddTickerBuildsItsDefaultTextByTypeWithTheBackgroundChosen) {
  Open();
  // Cancelled background: the ticker comes without one; "roll" without the upper-case style.
  ASSERT_TRUE(ui::Select(page_, 347, u"roll"));
  ASSERT_TRUE(ui::Type(page_, 201, u"roller"));
  // Both questions arise from the one click on 272, so the answer for the file has to be queued
  // before InDialog starts it.
  ui::QueueCancelFile();  // the ticker file asked for at once
  InDialog(272, u"Specify background for ticker (Cancel for no background)", IDCANCEL);
  ASSERT_EQ(1, Count());
  CComBSTR full;
  ASSERT_HR(S_OK, cg_->GetItemProperties(CComBSTR(u"roller"), CComBSTR(u"cg-full"), &full));
  const std::string roll = Narrow(full.m_str);
  EXPECT_EQ(std::string::npos, roll.find("background")) << roll;
  EXPECT_EQ(std::string::npos, roll.find("uppercase")) << roll;
  // The row is looked up and compared with the selection, so this also fails if the list was not
  // refreshed after the add.
  EXPECT_EQ(RowOf(u"roller"), ui::ListSelection(page_, kItems)) << "the new ticker selected";

  // Another type, typed: with the style; the background confirmed goes in as "background".
  ASSERT_TRUE(ui::Type(page_, 347, u"my-ticker"));
  ASSERT_TRUE(ui::Type(page_, 201, u"other"));
  ui::QueueCancelFile();
  InDialog(272, u"Specify background for ticker (Cancel for no background)", IDOK);
  ASSERT_EQ(2, Count());
  CComBSTR other;
  ASSERT_HR(S_OK, cg_->GetItemProperties(CComBSTR(u"other"), CComBSTR(u"cg-full"), &other));
  const std::string text = Narrow(other.m_str);
  EXPECT_NE(std::string::npos, text.find("uppercase")) << text;
  EXPECT_NE(std::string::npos, text.find("<background")) << text;
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CharGenPageTest, RemoveSelectsTheRowBelowOrNothingAfterTheLast) {
  for (const char16_t* id : {u"a", u"b", u"c"}) AddGraphics(id);
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  // Field 281 holds the exit delay. It is set to 0 so that the removed item does not linger and
  // the list can be checked right after the click.
  ASSERT_TRUE(ui::Type(page_, 281, u"0"));
  ASSERT_TRUE(ui::Click(page_, 207));
  EXPECT_EQ((Cells{u"b", u"c"}), Names());
  // The index stays 0 while the item under it changes from a to b. After the last row is removed
  // there is none below, so the selection becomes empty and Remove is switched off.
  EXPECT_EQ(0, ui::ListSelection(page_, kItems)) << "b, the row that was below";
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 1));
  ASSERT_TRUE(ui::Click(page_, 207));
  EXPECT_EQ((Cells{u"b"}), Names());
  EXPECT_EQ(-1, ui::ListSelection(page_, kItems));
  EXPECT_FALSE(ui::Enabled(page_, 207));
}

TEST_F(CharGenPageTest, MoveUpAndDownFollowTheItemInTheGeneratorsOrder) {
  for (const char16_t* id : {u"a", u"b", u"c"}) AddGraphics(id);
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 2));
  // Button 233 moves the item up and 234 moves it down. The selection goes along with c, from row
  // 2 to row 1, which is why the second click moves the same item back.
  ASSERT_TRUE(ui::Click(page_, 233));
  EXPECT_EQ((Cells{u"a", u"c", u"b"}), Names());
  EXPECT_EQ(1, ui::ListSelection(page_, kItems));
  ASSERT_TRUE(ui::Click(page_, 234));
  EXPECT_EQ((Cells{u"a", u"b", u"c"}), Names());
  // Asks the generator itself, so a list that merely rearranged its own rows would not pass.
  EXPECT_EQ(u"c", ItemAt(2));
}

TEST_F(CharGenPageTest, GroupItemsPutsTheCheckedRowsInOneGroupAndAddLayerAddsAVisibleLayer) {
  for (const char16_t* id : {u"a", u"b", u"c", u"d"}) AddGraphics(id);
  Open();
  ASSERT_TRUE(ui::Click(page_, 310));
  EXPECT_EQ(5, Count()) << "no checked row: a layer";
  // The layer is appended behind the four graphics items, so its index is 4.
  const std::u16string layer = ItemAt(4);
  CComBSTR short_;
  ASSERT_HR(S_OK, cg_->GetItemProperties(CComBSTR(layer.c_str()), CComBSTR(u"cg-short"), &short_));
  EXPECT_NE(std::string::npos, Narrow(short_.m_str).find("layer")) << Narrow(short_.m_str);
  const CG_ITEM_PROPS props = Props(layer.c_str());
  EXPECT_EQ(1, props.bShowItem);
  EXPECT_EQ(0, props.ptPos.x);
  EXPECT_EQ(0, props.ptPos.y);

  for (std::u16string_view id : {u"a", u"c", u"d"}) ASSERT_TRUE(ui::CheckRow(page_, kItems, RowOf(id), true));
  ASSERT_TRUE(ui::Type(page_, 201, u"trio"));
  EXPECT_EQ("Group items", Narrow(ui::Text(page_, 310)));
  ASSERT_TRUE(ui::Click(page_, 310));
  // The generator names the group after the field.
  std::u16string trio;
  // Compares the beginning only, since the generator may extend the name it was given.
  for (const std::u16string& name : Names())
    if (name.starts_with(u"trio")) trio = name;
  ASSERT_FALSE(trio.empty());
  LONG members = 0;
  ASSERT_HR(S_OK, cg_->GroupItemsCount(CComBSTR(trio.c_str()), &members));
  EXPECT_EQ(3, members);
  // Items in a group leave the top level of the list, while b, which was not checked, stays.
  EXPECT_EQ(-1, RowOf(u"a"));
  EXPECT_GE(RowOf(u"b"), 0);
  EXPECT_EQ(6, ui::ListImage(page_, kItems, RowOf(trio))) << "a group";

  // Ungroup dissolves it: its items come back, the item itself is a group no more.
  ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(trio)));
  ASSERT_TRUE(ui::Click(page_, 311));
  EXPECT_NE(6, ui::ListImage(page_, kItems, RowOf(trio)));
  EXPECT_GE(RowOf(u"a"), 0);
}

TEST_F(CharGenPageTest, TransitionsLoadFromTheItemAndGoBackAsTheBoxesSay) {
  AddGraphics(u"a");
  // The words of the key map to controls: fade to box 327, a direction to box 329 with selector
  // 330, and squeeze to box 331 with its axis in 332. Blur belongs to box 328 and selector 345.
  SetKey(u"a", u"on-show", u"fade, bottom, squeeze-y");
  SetKey(u"a", u"on-hide", u"right, blur");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  EXPECT_TRUE(ui::Checked(page_, 327));
  EXPECT_TRUE(ui::Checked(page_, 329));
  EXPECT_EQ("bottom", Narrow(ui::Text(page_, 330)));
  EXPECT_TRUE(ui::Checked(page_, 331));
  EXPECT_EQ("Y", Narrow(ui::Text(page_, 332)));
  EXPECT_FALSE(ui::Checked(page_, 328));
  EXPECT_FALSE(ui::Checked(page_, 333)) << "on hide: no fade";
  EXPECT_TRUE(ui::Checked(page_, 335));
  EXPECT_EQ("right", Narrow(ui::Text(page_, 336)));
  EXPECT_TRUE(ui::Checked(page_, 334));
  // "blur" without a suffix means both axes, so the selector shows XY.
  EXPECT_EQ("XY", Narrow(ui::Text(page_, 346)));

  ASSERT_TRUE(ui::Select(page_, 330, u"left"));
  // A change in a selector reaches the item at once, without "Apply Changes".
  EXPECT_EQ("fade, left, squeeze-y", Key(u"a", u"on-show"));
  ASSERT_TRUE(ui::Click(page_, 328));
  ASSERT_TRUE(ui::Select(page_, 345, u"Y"));
  // The words come in a fixed order and not in the order of the clicks: blur was added last but
  // stands before squeeze-y.
  EXPECT_EQ("fade, left, blur-y, squeeze-y", Key(u"a", u"on-show"));
  EXPECT_NE(std::string::npos, Narrow(ui::Text(page_, 236)).find("on-show='fade, left, blur-y, squeeze-y'"));
  // No box left: the description loses the key and the item gets it empty.
  for (INT id : {327, 328, 329, 331}) ASSERT_TRUE(ui::SetChecked(page_, id, false));
  EXPECT_EQ(std::string::npos, Narrow(ui::Text(page_, 236)).find("on-show")) << Narrow(ui::Text(page_, 236));
  const std::string empty = Key(u"a", u"on-show");
  // An emptied key may read back as an empty string or as absent, and either counts as no
  // transition.
  EXPECT_TRUE(empty == "" || empty == "(none)") << empty;
}

TEST_F(CharGenPageTest, EffectsKeepTheirValuesAddTheDefaultsAndStayWhenUnchecked) {
  AddGraphics(u"a");
  // The three boxes cover three cases: a shadow without 'enabled', a glow switched off by 'no',
  // and for box 340 an element that is missing.
  SetKey(u"a", nullptr, u"<effects><shadow blur='2'/><glow enabled='no'/></effects>");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  EXPECT_TRUE(ui::Checked(page_, 339)) << "a shadow without 'enabled' counts as on";
  EXPECT_FALSE(ui::Checked(page_, 341));
  EXPECT_FALSE(ui::Checked(page_, 340));
  ASSERT_TRUE(ui::Click(page_, 339));  // off
  // Switching back on fills in only the attributes that are missing: blur keeps its 2, while alpha
  // 200 and offset-y 3 are added as defaults.
  ASSERT_TRUE(ui::Click(page_, 339));  // on again
  const std::string text = Narrow(ui::Text(page_, 236));
  EXPECT_NE(std::string::npos, text.find("blur='2'")) << text;
  EXPECT_NE(std::string::npos, text.find("alpha='200'")) << text;
  EXPECT_NE(std::string::npos, text.find("offset-y='3'")) << text;
  EXPECT_EQ("2", Key(u"a", u"effects::shadow::blur"));
  EXPECT_EQ("yes", Key(u"a", u"effects::shadow::enabled"));
  ASSERT_TRUE(ui::Click(page_, 339));
  EXPECT_EQ("no", Key(u"a", u"effects::shadow::enabled")) << "unchecked keeps the element";
  EXPECT_EQ("2", Key(u"a", u"effects::shadow::blur"));
  // Loads the editors from the generator again, so the unchecked box shows the stored value and
  // not the state left by the click.
  Reselect(u"a");
  EXPECT_FALSE(ui::Checked(page_, 339));
}

TEST_F(CharGenPageTest, DoubleClicksOnCellsStepTheValuesThroughTheirCycles) {
  AddGraphics(u"a");
  Open();
  struct Case {
    INT column;
    LONG from, to;
  };
  // Each case gives column, start and expected value. The steps are not always one: Align goes
  // from 2 to 4 and from 6 to 8, and Smooth from 7 to 9. The cases ending in 0 show where a cycle
  // starts over.
  for (const Case& c : {Case{9, 10, 0}, Case{9, 2, 4}, Case{9, 6, 8}, Case{13, 6, 7}, Case{13, 7, 9}, Case{13, 15, 0},
                        Case{3, 2, 0}, Case{8, 6, 0}}) {
    CG_ITEM_PROPS props = Props(u"a");
    if (c.column == 9) props.eAlign = static_cast<eCG_Align>(c.from);
    if (c.column == 13) props.nEdgesSmooth = c.from;
    if (c.column == 3) props.ePlayingMode = static_cast<eCG_PlayingMode>(c.from);
    if (c.column == 8) props.eScale = static_cast<eCG_Scale>(c.from);
    // The start value is written before every double-click, so no case depends on the result of
    // the one before.
    ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"a"), &props, 0));
    ASSERT_TRUE(ui::DoubleClickCell(page_, kItems, 0, c.column));
    const CG_ITEM_PROPS after = Props(u"a");
    const LONG got = c.column == 9    ? static_cast<LONG>(after.eAlign)
                     : c.column == 13 ? after.nEdgesSmooth
                     : c.column == 3  ? static_cast<LONG>(after.ePlayingMode)
                                      : static_cast<LONG>(after.eScale);
    EXPECT_EQ(c.to, got) << "column " << c.column << " from " << c.from;
  }
  // The item anchor runs to "auto" and on from 0; the screen anchor wraps to 0.
  for (const auto& [from, to] : {std::pair<LONG, LONG>{10, 15}, {15, 0}, {2, 4}}) {
    ASSERT_HR(S_OK, cg_->SetItemAnchorPos(CComBSTR(u"a"), static_cast<eCG_Align>(from), static_cast<eCG_Align>(10)));
    ASSERT_TRUE(ui::DoubleClickCell(page_, kItems, 0, 11));
    eCG_Align item{}, screen{};
    ASSERT_HR(S_OK, cg_->GetItemAnchorPos(CComBSTR(u"a"), &item, &screen));
    EXPECT_EQ(to, item) << from;
    EXPECT_EQ(10, screen);
  }
  // The screen anchor still stands at 10 from the last pass of the loop, so one step takes it to
  // 0.
  ASSERT_TRUE(ui::DoubleClickCell(page_, kItems, 0, 12));
  eCG_Align item{}, screen{};
  ASSERT_HR(S_OK, cg_->GetItemAnchorPos(CComBSTR(u"a"), &item, &screen));
  EXPECT_EQ(0, screen);
  // Show toggles, and the row shows it.
  ASSERT_TRUE(ui::DoubleClickCell(page_, kItems, 0, 1));
  EXPECT_EQ(0, Props(u"a").bShowItem);
  EXPECT_EQ("", Narrow(Cell(u"a", 1)));
  EXPECT_FALSE(ui::Checked(page_, 208));
}

TEST_F(CharGenPageTest, DelaysSpeedAndKeysWriteTheValuesTheFieldsShow) {
  AddGraphics(u"a");
  SetKey(u"a", u"exit-time", u"1.5");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  // The key holds seconds and the field milliseconds, so 1.5 is shown as 1500. On the way back 250
  // becomes 0.25, and 2000 becomes "2.0" with its decimal kept.
  EXPECT_EQ("1500", Narrow(ui::Text(page_, 279)));
  EXPECT_EQ("1.0", Narrow(ui::Text(page_, 321)));
  // Typed delays go to the keys shown, in seconds.
  ASSERT_TRUE(ui::Type(page_, 280, u"250"));
  EXPECT_EQ("0.25", Key(u"a", u"intro-delay"));
  ASSERT_TRUE(ui::Type(page_, 281, u"2000"));
  EXPECT_EQ("2.0", Key(u"a", u"exit-delay"));
  // Selecting again proves the round trip: the 250 now comes from the stored 0.25.
  Reselect(u"a");
  EXPECT_EQ("250", Narrow(ui::Text(page_, 280)));
  // A key typed into the property box, then set.
  ASSERT_TRUE(ui::Type(page_, 353, u"ref-id"));
  ASSERT_TRUE(ui::Type(page_, 348, u"other"));
  // Field 353 names the key and 348 holds its value; button 282 writes the pair to the item.
  ASSERT_TRUE(ui::Click(page_, 282));
  EXPECT_EQ("other", Key(u"a", u"ref-id"));
  EXPECT_EQ("other", Narrow(ui::Text(page_, 348)));
  // The speed written back as typed.
  ASSERT_TRUE(ui::Type(page_, 321, u"0.5"));
  ASSERT_TRUE(ui::Click(page_, 320));
  double speed = 0;
  cg_->GetItemRate(CComBSTR(u"a"), nullptr, &speed);
  // 0.5 has an exact binary form, so no rounding is involved in the comparison.
  EXPECT_DOUBLE_EQ(0.5, speed);
}

TEST_F(CharGenPageTest, CompositionsAreBuiltFromTheCheckedItemsAndRemoved) {
  AddGraphics(u"a");
  AddGraphics(u"b");
  AddGraphics(u"c");
  Open();
  EXPECT_EQ(0, ui::ListRows(page_, 246));
  ASSERT_TRUE(ui::CheckRow(page_, kItems, 0, true));
  ASSERT_TRUE(ui::CheckRow(page_, kItems, 2, true));
  // Builds one composition from the checked rows a and c. The unchecked b serves as the
  // counter-check in the saved file.
  ASSERT_TRUE(ui::Click(page_, 266));
  ASSERT_EQ(1, ui::ListRows(page_, 246));
  EXPECT_EQ(0, ui::ListSelection(page_, 246)) << "the last row selected";
  LONG count = 0;
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&count));
  EXPECT_EQ(1, count);
  CComBSTR name, comment;
  ASSERT_HR(S_OK, cg_->CompositionsGetByIndex(0, &name, &comment));
  EXPECT_EQ(Narrow(name.m_str), Narrow(ui::ListCell(page_, 246, 0, 0)));
  EXPECT_EQ(1, ui::ListImage(page_, 246, 0));
  // Both items in it: saved alone, the file holds the two.
  const std::string saved = (Dir() / "one.zr-cgs").string();
  // The name is queued without an extension, and the file is then looked for as one.zr-cgs, so the
  // page must have added it.
  ui::QueueSaveFile(corvane::win::ToUtf16((Dir() / "one").string()), 1);
  ASSERT_TRUE(ui::Click(page_, 277));
  std::string text;
  // The file is UTF-16, so it is converted before the search. The command also fails when no file
  // exists under that name.
  ASSERT_TRUE(corvane::test::RunCommand("iconv -f UTF-16LE -t UTF-8 '" + saved + "'", &text)) << "the default extension added";
  EXPECT_NE(std::string::npos, text.find("id='a'"));
  EXPECT_NE(std::string::npos, text.find("id='c'"));
  EXPECT_EQ(std::string::npos, text.find("id='b'"));
  const ui::FileDialogRecord save = ui::FileDialogs().back();
  EXPECT_TRUE(save.save);
  EXPECT_EQ("zr-cgs", Narrow(save.defaultExt));
  ASSERT_EQ(2u, save.filters.size());
  EXPECT_EQ("*.zr-cgs;", Narrow(save.filters[0].second));

  // Removing the only composition leaves an empty list.
  ASSERT_TRUE(ui::ClickRow(page_, 246, 0));
  ASSERT_TRUE(ui::Click(page_, 254));
  EXPECT_EQ(0, ui::ListRows(page_, 246));
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&count));
  EXPECT_EQ(0, count);
  // This generator is in no graph with a keying renderer, so the keying box has nothing to switch
  // and stays off.
  EXPECT_FALSE(ui::Enabled(page_, 356)) << "no keyer downstream";
}

// Load with a composition selected brings the file's composition in under the selected one's name.
TEST_F(CharGenPageTest, LoadWithACompositionSelectedReloadsThatComposition) {
  AddGraphics(u"a");
  AddGraphics(u"b");
  CComBSTR keep(u"keep"), source(u"source");
  ASSERT_HR(S_OK, cg_->CompositionsAddItems(CComBSTR(u"a"), 0, nullptr, &keep));
  ASSERT_HR(S_OK, cg_->CompositionsAddItems(CComBSTR(u"b"), 0, nullptr, &source));
  const std::u16string file = corvane::win::ToUtf16((Dir() / "pair.zr-cgs").string());
  // The file is made from a composition holding only b, which is then removed. What remains is
  // "keep" with a, so a b found in it later can have come only from the file.
  ASSERT_HR(S_OK, cg_->CompositionsSaveToFile(source, CComBSTR(file.c_str())));
  ASSERT_HR(S_OK, cg_->CompositionsRemove(source));
  Open();
  ASSERT_EQ(1, ui::ListRows(page_, 246));
  // The selected row decides where the loaded items go.
  ASSERT_TRUE(ui::ClickRow(page_, 246, 0));
  ui::QueueOpenFile({file});
  ASSERT_TRUE(ui::Click(page_, 278));
  EXPECT_EQ((Cells{u"keep"}), ui::ListColumn(page_, 246, 0)) << "no composition named after the file";
  const std::string saved = (Dir() / "keep.zr-cgs").string();
  // The list shows names and descriptions but not items, so the composition is saved again to see
  // what it now holds.
  ASSERT_HR(S_OK, cg_->CompositionsSaveToFile(keep, CComBSTR(corvane::win::ToUtf16(saved).c_str())));
  std::string text;
  ASSERT_TRUE(corvane::test::RunCommand("iconv -f UTF-16LE -t UTF-8 '" + saved + "'", &text));
  EXPECT_NE(std::string::npos, text.find("id='b'")) << "the file's items";
}

TEST_F(CharGenPageTest, SaveImageAsksForTheChosenTypeAndTheFilesAreRead) {
  AddGraphics(u"a");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  // The filter numbers count from 1, so 3 asks for the entry at filters[2], which is TIFF, and 5
  // for the last one.
  for (const auto& [filter, name, codec] : {std::tuple<DWORD, const char*, const char*>{3, "shot.tiff", "tiff"}, {5, "shot.gif", "gif"}}) {
    const std::string file = (Dir() / name).string();
    ui::QueueSaveFile(corvane::win::ToUtf16(file), filter);
    ASSERT_TRUE(ui::Click(page_, 275));
    std::string probe;
    // Reads the codec out of the file, so a file with the right extension but other contents would
    // fail.
    ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'", &probe))
        << file;
    EXPECT_NE(std::string::npos, probe.find(codec)) << probe;
  }
  EXPECT_TRUE(Boxes().empty());
  const ui::FileDialogRecord asked = ui::FileDialogs().back();
  ASSERT_EQ(5u, asked.filters.size());
  EXPECT_EQ("TIFF Files (with alpha) (*.tiff)", Narrow(asked.filters[2].first));
  EXPECT_EQ("bmp", Narrow(asked.defaultExt));
  EXPECT_EQ(66560u, asked.nameBuffer);
}

TEST_F(CharGenPageTest, SaveConfigWritesAFileThatLoadConfigBringsIntoAnotherGenerator) {
  AddGraphics(u"a");
  Add(u"<text>Hello</text>", u"t1");
  Open();
  const std::string file = (Dir() / "setup.zr-cgc").string();
  ui::QueueSaveFile(corvane::win::ToUtf16(file), 1);
  ASSERT_TRUE(ui::Click(page_, 273));
  // The configuration is written in UTF-16 without a byte-order mark.
  ASSERT_TRUE(corvane::test::RunCommand("iconv -f UTF-16LE -t UTF-8 '" + file + "' | xmllint --noout -"));
  // Must come before cg_ is exchanged, because the page's thread makes its call through that
  // member.
  Close();

  // Keeps the first generator alive for the comparison at the end. cg_ itself has to be empty
  // before CoCreateInstance fills it again.
  CComPtr<IZrCharGen> first = cg_;
  cg_.Release();
  ASSERT_HR(S_OK, cg_.CoCreateInstance(CLSID_CoZrCharGen));
  CComBSTR uyvy(u"UYVY");
  CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
  // The second generator gets the same video format as the first, so that a difference in the
  // saved XML can come only from the loaded configuration.
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  Open();
  ui::QueueOpenFile({corvane::win::ToUtf16(file)});
  ASSERT_TRUE(ui::Click(page_, 274));
  EXPECT_EQ((Cells{u"a", u"t1"}), Names()) << "the list rebuilt";
  const ui::FileDialogRecord load = ui::FileDialogs().back();
  EXPECT_EQ("*.zr-cgc;*.zr-cgs;", Narrow(load.filters.at(0).second));
  EXPECT_TRUE(load.flags & OFN_FILEMUSTEXIST);
  CComQIPtr<IZrXMLPersist> before(first), after(cg_);
  CComBSTR one, two;
  // Both generators write out their whole state, which compares more than the two names in the
  // list.
  ASSERT_HR(S_OK, before->SaveToXMLString(&one, 0));
  ASSERT_HR(S_OK, after->SaveToXMLString(&two, 0));
  EXPECT_EQ(Narrow(one.m_str), Narrow(two.m_str));
}

TEST_F(CharGenPageTest, AFlashVariableTypedOnTwoLinesReachesTheLiveItemWithoutCarriageReturns) {
  const std::string swf = (Dir() / "live.swf").string();
  const std::vector<uint8_t> movie = corvane::test::PlainMovie(64, 32, 50);
  std::ofstream(swf, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  Add(corvane::win::ToUtf16(swf), u"clip");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  EXPECT_EQ(0, ui::ListImage(page_, kItems, 0)) << "a Flash item";
  ASSERT_TRUE(ui::Type(page_, 227, u"title"));
  // A multi-line edit control separates lines with CR LF. The page has to drop the CR, so the
  // variable arrives with a bare line feed.
  ASSERT_TRUE(ui::Type(page_, 239, u"first\r\nsecond"));
  ASSERT_TRUE(ui::Click(page_, 229));
  CComBSTR value;
  ASSERT_HR(S_OK, cg_->FlashGetVariable(CComBSTR(u"clip"), CComBSTR(u"title"), &value));
  EXPECT_EQ("first\nsecond", Narrow(value.m_str));
  EXPECT_EQ((Cells{u"title"}), ui::Entries(page_, 227)) << "the name is kept once";
  // The value field is emptied first, so the text seen after Lookup must have been read from the
  // item.
  ASSERT_TRUE(ui::Type(page_, 239, u""));
  ASSERT_TRUE(ui::Click(page_, 242));
  EXPECT_EQ("first\nsecond", Narrow(ui::Text(page_, 239))) << "read back with Lookup";
  // A second Lookup of the same name must not add another entry to the selector.
  ASSERT_TRUE(ui::Click(page_, 242));
  EXPECT_EQ(1u, ui::Entries(page_, 227).size());
}

TEST_F(CharGenPageTest, ThePageClassDescribesItselfAndOpensInAFrameOfItsOwn) {
  CComPtr<IPropertyPage> page;
  ASSERT_HR(S_OK, page.CoCreateInstance(CLSID_ZrCharGenPage));
  PROPPAGEINFO info{};
  ASSERT_HR(S_OK, page->GetPageInfo(&info));
  EXPECT_EQ("Character Generator", Narrow(info.pszTitle));
  // The size in dialog units is turned into pixels with a base unit of 6 by 13: 543 * 6 / 4 gives
  // 814 and 380 * 13 / 8 gives 617, both cut to whole numbers.
  EXPECT_EQ(543 * 6 / 4, info.size.cx);
  EXPECT_EQ(380 * 13 / 8, info.size.cy);
  EXPECT_EQ(S_FALSE, page->IsPageDirty());
  // The strings returned by GetPageInfo belong to the caller. CoTaskMemFree accepts null for those
  // a page leaves out.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  AddGraphics(u"a");
  IUnknown* objects[] = {cg_.p};
  // An object count of 0 is refused before a window opens, so this call can run on the test thread
  // without blocking it.
  EXPECT_HR(E_INVALIDARG, OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, objects, 1, &CLSID_ZrCharGenPage, 0, 0, nullptr));
  HRESULT result = E_PENDING;
  std::thread frame([&] {
    corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
    result = OleCreatePropertyFrame(nullptr, 0, 0, u"Titles", 1, objects, 1, &CLSID_ZrCharGenPage, 0, 0, nullptr);
  });
  // The frame adds " Properties" to the caption it is given.
  const HWND frameWindow = ui::WaitForDialog(u"Titles Properties");
  ASSERT_NE(nullptr, frameWindow);
  const HWND shown = ui::WaitForDialogResource(107);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(frameWindow, GetParent(shown));
  EXPECT_EQ((Cells{u"a"}), ui::ListColumn(shown, kItems, 0));
  EXPECT_FALSE(ui::Enabled(frameWindow, PROPFRAME_IDAPPLY));
  ui::Click(frameWindow, IDCANCEL);
  frame.join();
  // result is written by the frame's thread and is therefore read after the join.
  EXPECT_HR(S_OK, result);
  EXPECT_FALSE(IsWindow(shown)) << "the page's dialog went with the frame";
}

TEST_F(CharGenPageTest, CloneBackgroundAndViewAreaWorkOnTheSelectedOrCheckedRows) {
  AddGraphics(u"a");
  AddGraphics(u"b");
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(u"a")));
  ASSERT_TRUE(ui::Type(page_, 201, u"a2"));
  // Clone works on the selected row and takes the new identifier from field 201.
  ASSERT_TRUE(ui::Click(page_, 265));
  EXPECT_GE(RowOf(u"a2"), 0) << "cloned under the field's identifier";
  EXPECT_EQ(3, Count());

  // A background for the checked row: the dialog's description, shown, holding the row's item.
  ASSERT_TRUE(ui::ClickRow(page_, kItems, -1));
  ASSERT_TRUE(ui::CheckRow(page_, kItems, RowOf(u"b"), true));
  ASSERT_TRUE(ui::Type(page_, 201, u"back"));
  InDialog(312, u"Specify background for selected item (items)", IDOK);
  EXPECT_TRUE(Boxes().empty());
  std::u16string back;
  for (const std::u16string& name : Names())
    if (name.starts_with(u"back")) back = name;
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(1, Props(back.c_str()).bShowItem);
  LONG members = 0;
  ASSERT_HR(S_OK, cg_->GroupItemsCount(CComBSTR(back.c_str()), &members));
  // The background item becomes a group itself, with b as its one member, so b disappears from the
  // top level.
  EXPECT_EQ(1, members);
  EXPECT_EQ(-1, RowOf(u"b")) << "b went into the background's group";

  // A view area for the selected row when none is checked.
  ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(u"a2")));
  ASSERT_TRUE(ui::Type(page_, 201, u"view"));
  ASSERT_TRUE(ui::CheckRow(page_, kItems, RowOf(u"a2"), true));
  // Checking and unchecking leaves no row checked, so the view area falls back on the selected row
  // a2. That row then moves into the new item and leaves the list.
  ASSERT_TRUE(ui::CheckRow(page_, kItems, RowOf(u"a2"), false));
  ASSERT_TRUE(ui::Click(page_, 314));
  EXPECT_EQ(-1, RowOf(u"a2"));
  EXPECT_GE(RowOf(u"a"), 0);
}

TEST_F(CharGenPageTest, AddTextAndAddGraphicsAddWhatTheirDialogsHoldAndTheFirstCellReopensThem) {
  Open();
  // A text typed into the dialog, under the field's identifier.
  ASSERT_TRUE(ui::Type(page_, 201, u"title"));
  // Control numbers are local to a dialog: 221 is the text here but the change time on the page.
  // The callback must therefore use the window it is given and not page_.
  InDialog(225, u"Add new text item", IDOK, [](HWND d) { ASSERT_TRUE(ui::Type(d, 221, u"Hello")); });
  ASSERT_EQ(1, Count());
  EXPECT_EQ("Hello", TextOf(u"title"));
  EXPECT_GE(RowOf(u"title"), 0) << "refreshed after the add";
  // A graphics item from the description typed into its dialog.
  ASSERT_TRUE(ui::Type(page_, 201, u"shape"));
  const char16_t* ellipse = u"<graphics type='ellipse' color='red' width='100' height='50'/>";
  InDialog(243, u"Add New Graphics Item", IDOK, [&](HWND d) { ASSERT_TRUE(ui::Type(d, 290, ellipse)); });
  ASSERT_EQ(2, Count());
  EXPECT_EQ(Narrow(ellipse), Narrow(Description(u"shape")));
  EXPECT_GE(RowOf(u"shape"), 0);
  // A taken identifier: the warning naming it and nothing added; a cancelled dialog adds nothing.
  InDialog(243, u"Add New Graphics Item", IDOK);
  EXPECT_EQ((std::vector<std::string>{"Error add new graphics\r\n- Item with same cookie ('shape') already exist"}), Boxes());
  ASSERT_TRUE(ui::Type(page_, 201, u"other"));
  InDialog(225, u"Add new text item", IDCANCEL);
  EXPECT_EQ(2, Count());

  // The first cell of a row opens the item's own dialog on its values; OK changes the item.
  InItemDialog(u"title", u"Edit text item", IDOK, [](HWND d) {
    EXPECT_EQ("Hello", Narrow(ui::Text(d, 221)));
    ASSERT_TRUE(ui::Type(d, 221, u"Changed"));
  });
  EXPECT_EQ("Changed", TextOf(u"title"));
  // The text is changed before the dialog is cancelled, so the check below shows that the edit was
  // dropped.
  InItemDialog(u"title", u"Edit text item", IDCANCEL, [](HWND d) { ASSERT_TRUE(ui::Type(d, 221, u"Not this")); });
  EXPECT_EQ("Changed", TextOf(u"title"));
  const char16_t* box = u"<graphics type='rect' color='blue' width='30' height='20'/>";
  InItemDialog(u"shape", u"Update Graphics Item", IDOK, [&](HWND d) {
    // The dialog shows the description exactly as it was typed, not a form rebuilt from the item's
    // values.
    EXPECT_EQ(Narrow(ellipse), Narrow(ui::Text(d, 290)));
    ASSERT_TRUE(ui::Type(d, 290, box));
  });
  EXPECT_EQ(Narrow(box), Narrow(Description(u"shape")));
  EXPECT_EQ(2, Count());
}

TEST_F(CharGenPageTest, TickerTextAndFileContentGoToTheSelectedTicker) {
  CComBSTR id(u"news");
  ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(u"<ticker type='crawl'/>"), 0, 0.8, 1, 0.1, TRUE, TRUE, &id));
  const std::string lines = (Dir() / "lines.txt").string();
  std::ofstream(lines) << "from the file\n";
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, RowOf(u"news")));
  // Number 331 is the text field of this dialog, although on the page it is the squeeze box.
  InDialog(267, u"Add New Text Ticker item", IDOK, [](HWND d) { ASSERT_TRUE(ui::Type(d, 331, u"Breaking line")); });
  EXPECT_NE(std::string::npos, Key(u"news", u"cg-full").find("Breaking line")) << Key(u"news", u"cg-full");
  InDialog(267, u"Add New Text Ticker item", IDCANCEL, [](HWND d) { ASSERT_TRUE(ui::Type(d, 331, u"Cancelled line")); });
  EXPECT_EQ(std::string::npos, Key(u"news", u"cg-full").find("Cancelled line"));

  ui::QueueOpenFile({corvane::win::ToUtf16(lines)});
  ASSERT_TRUE(ui::Click(page_, 276));
  // The ticker keeps the path of the file as an attribute, so the search is for the path and not
  // for the file's text.
  EXPECT_NE(std::string::npos, Key(u"news", u"cg-full").find("path='" + lines + "'")) << Key(u"news", u"cg-full");
  const ui::FileDialogRecord asked = ui::FileDialogs().back();
  EXPECT_FALSE(asked.save);
  ASSERT_FALSE(asked.filters.empty());
  EXPECT_EQ("*.txt;*.csv", Narrow(asked.filters[0].second));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CharGenPageTest, ASpeedOfZeroShowsAsOne) {
  Add(u"<cg-item><rate speed='0'/><graphics type='rect' color='red'/></cg-item>", u"still");
  double speed = -1;
  ASSERT_HR(S_OK, cg_->GetItemRate(CComBSTR(u"still"), nullptr, &speed));
  // Secures the premise: if the generator changed the 0 itself, the check of the field below would
  // say nothing about the page.
  ASSERT_EQ(0.0, speed) << "the generator keeps a speed of 0 read from the description";
  Open();
  ASSERT_TRUE(ui::ClickRow(page_, kItems, 0));
  // The item's speed is 0, and the field shows 1.0 in its place.
  EXPECT_EQ("1.0", Narrow(ui::Text(page_, 321)));
}

}  // namespace
