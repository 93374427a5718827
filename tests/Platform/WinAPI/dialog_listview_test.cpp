// The list view of the headless dialogs as a user and a program meet it: rows and cells, the
// notifications of clicks, check boxes and double-clicks, sorting by a comparison, and the image
// lists, icons and strings a module holds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "windows.h"
#include "win/uidriver.h"

namespace ui = corvane::uidriver;

namespace {

// Runs a dialog with a list view on a second thread and drives it from the test thread, by list
// messages and by the clicks of the ui driver. The dialog procedure turns the notifications it
// gets into lines in g_heard, which the tests compare with what they expect. The fixture clears
// g_heard before that thread starts, gives the list two columns, and afterwards clicks OK so that
// the thread can be joined. The last test opens no dialog and calls the icon, image list and
// string functions directly.
enum : WORD { kListDialog = 902, kList = 10, kOther = 11 };

const DialogItemTemplate kItems[] = {
    {kList, WC_LISTVIEWW, nullptr, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL, 4, 4, 200, 100, FALSE},
    {kOther, WC_BUTTONW, u"Other", WS_TABSTOP, 4, 110, 40, 14, FALSE},
    {IDOK, WC_BUTTONW, u"OK", WS_TABSTOP, 150, 110, 40, 14, FALSE},
};
const DialogTemplate kTemplate = {u"List Test", u"Tahoma", 8, WS_POPUP | WS_CAPTION, 0, 0, 210, 130,
                                  kItems, sizeof(kItems) / sizeof(kItems[0])};

// The notifications of the list, as "<code> row state-before state-after" lines.
std::vector<std::string> g_heard;

// States are printed in decimal. A row going from nothing to focused (1) and selected (2) gives
// "changed 1 0 3" for row 1.
std::string Line(const char* code, INT row, UINT before, UINT after) {
  return std::string(code) + " " + std::to_string(row) + " " + std::to_string(before) + " " + std::to_string(after);
}

// Runs on the dialog's thread. A WM_COMMAND from any control but OK falls through to the FALSE
// below and leaves no line.
INT_PTR CALLBACK ListProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(dialog, IDOK);
    return TRUE;
  }
  if (message != WM_NOTIFY) return FALSE;
  // Each notification structure begins with an NMHDR, so the code can be read before the full type
  // is known.
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->code == LVN_ITEMCHANGED) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    g_heard.push_back(Line("changed", change->iItem, change->uOldState, change->uNewState));
  } else if (header->code == NM_DBLCLK) {
    const auto* hit = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
    LVHITTESTINFO test{};
    test.pt = hit->ptAction;
    // The cell is looked up again from the click point. The line then holds both the cell the
    // notification names and the one under the point, and a test can see that they agree.
    ListView_SubItemHitTest(header->hwndFrom, &test);
    g_heard.push_back("dblclk " + std::to_string(hit->iItem) + " " + std::to_string(hit->iSubItem) + " hit " +
                      std::to_string(test.iItem) + " " + std::to_string(test.iSubItem));
  }
  return TRUE;
}

// The address of a static serves as a module handle that nothing else in the process shares.
// Adding the template and opening the dialog must both use this same value.
HINSTANCE Module() {
  static const char anchor = 0;
  return reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test, but the static adds the template just once in the program.
    static const bool registered = CorvaneAddDialogResource(Module(), kListDialog, &kTemplate);
    (void)registered;
    g_heard.clear();
    // DialogBoxParamW returns only when EndDialog is called, so it needs a thread of its own.
    thread_ = std::thread([] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(kListDialog), nullptr, &ListProc, 0); });
    dialog_ = ui::WaitForDialog(u"List Test");
    ASSERT_NE(nullptr, dialog_);
    list_ = GetDlgItem(dialog_, kList);
    for (const char16_t* header : {u"Name", u"Value"}) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT;
      column.pszText = const_cast<LPWSTR>(header);
      // An index past the end appends, so Name becomes column 0 and Value column 1.
      ListView_InsertColumn(list_, 99, &column);
    }
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when dialog_ may still be null.
    if (dialog_) ui::Click(dialog_, IDOK);
    ui::WaitForClose(dialog_);
    thread_.join();
  }
  // Appends by using the row count as the index. The data value is what a sort comparison later
  // receives.
  INT AddRow(const char16_t* name, LPARAM data) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = ListView_GetItemCount(list_);
    item.pszText = const_cast<LPWSTR>(name);
    item.lParam = data;
    return ListView_InsertItem(list_, &item);
  }

  HWND dialog_ = nullptr;
  HWND list_ = nullptr;
  std::thread thread_;
};

// Gives 0 both for less and for equal: Greater(3, 1) is 1, while Greater(1, 3) and Greater(1, 1)
// are 0. A sort may rely on nothing but a positive result.
INT CALLBACK Greater(LPARAM a, LPARAM b, LPARAM) { return a > b ? 1 : 0; }

TEST_F(ListViewTest, SortsByAComparisonThatOnlySaysGreaterKeepingEqualRowsInOrder) {
  AddRow(u"c", 3);
  AddRow(u"a1", 1);
  AddRow(u"b", 2);
  AddRow(u"a2", 1);
  // Row 0 is "c" here. It has the largest data value, so its second cell is looked for in row 3
  // after the sort.
  ListView_SetItemText(list_, 0, 1, u"three");
  ASSERT_TRUE(ListView_SortItems(list_, &Greater, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"a1", u"a2", u"b", u"c"}), ui::ListColumn(dialog_, kList, 0));
  EXPECT_EQ(u"three", ui::ListCell(dialog_, kList, 3, 1)) << "cells go with their rows";
  EXPECT_EQ((std::vector<std::u16string>{u"Name", u"Value"}), ui::ListHeaders(dialog_, kList));
  EXPECT_TRUE(g_heard.empty()) << "inserting and sorting tell nothing";
}

TEST_F(ListViewTest, ClicksSelectOneRowAndTellTheParentWhatChanged) {
  AddRow(u"a", 0);
  AddRow(u"b", 1);
  ASSERT_TRUE(ui::ClickRow(dialog_, kList, 1));
  ASSERT_TRUE(ui::ClickRow(dialog_, kList, 0));
  const UINT on = LVIS_SELECTED | LVIS_FOCUSED;
  // The list is single-selection, so the second click makes two changes: row 1 loses its state
  // before row 0 gains it.
  EXPECT_EQ((std::vector<std::string>{Line("changed", 1, 0, on), Line("changed", 1, on, 0), Line("changed", 0, 0, on)}),
            g_heard);
  EXPECT_EQ(0, ui::ListSelection(dialog_, kList));
  g_heard.clear();
  // Row -1 stands for a click beside the rows. The selected bit goes and the focused one is left,
  // so the state falls from 3 to 1.
  ASSERT_TRUE(ui::ClickRow(dialog_, kList, -1));
  EXPECT_EQ(-1, ui::ListSelection(dialog_, kList));
  EXPECT_EQ((std::vector<std::string>{Line("changed", 0, on, LVIS_FOCUSED)}), g_heard) << "the focus stays";
  // A program setting the same state again tells nothing.
  g_heard.clear();
  // No row is selected at this point, so the first call changes row 1 alone and the second changes
  // nothing: one line in all.
  ListView_SetItemState(list_, 1, LVIS_SELECTED, LVIS_SELECTED);
  ListView_SetItemState(list_, 1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(1u, g_heard.size());
  EXPECT_FALSE(ui::CheckRow(dialog_, kList, 0, true)) << "no check boxes without the style";
}

TEST_F(ListViewTest, CheckBoxesAndDoubleClicksReachTheRowAndCellHit) {
  ListView_SetExtendedListViewStyle(list_, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  AddRow(u"a", 0);
  AddRow(u"b", 1);
  EXPECT_FALSE(ui::RowChecked(dialog_, kList, 1));
  ASSERT_TRUE(ui::CheckRow(dialog_, kList, 1, true));
  EXPECT_TRUE(ui::RowChecked(dialog_, kList, 1));
  EXPECT_TRUE(ListView_GetCheckState(list_, 1));
  // State image 1 is the empty box and 2 the checked one. The macro shifts the index left by 12
  // bits, so the states are 4096 and 8192.
  EXPECT_EQ((std::vector<std::string>{Line("changed", 1, INDEXTOSTATEIMAGEMASK(1), INDEXTOSTATEIMAGEMASK(2))}), g_heard);
  EXPECT_EQ(-1, ui::ListSelection(dialog_, kList)) << "checking does not select";
  ASSERT_TRUE(ui::CheckRow(dialog_, kList, 1, true)) << "already checked: nothing to do";
  EXPECT_EQ(1u, g_heard.size());

  // The columns were inserted without a width. They are sized here so that the double-click has a
  // cell in column 1 to hit.
  for (INT c = 0; c < 2; ++c) ListView_SetColumnWidth(list_, c, LVSCW_AUTOSIZE_USEHEADER);
  EXPECT_GE(ListView_GetColumnWidth(list_, 1), 5 * 6) << "as wide as its header";
  g_heard.clear();
  ASSERT_TRUE(ui::DoubleClickCell(dialog_, kList, 1, 1));
  ASSERT_EQ(2u, g_heard.size());
  EXPECT_EQ("dblclk 1 1 hit 1 1", g_heard[1]);
  EXPECT_EQ(1, ui::ListSelection(dialog_, kList)) << "the first click selects";
  EXPECT_FALSE(ui::DoubleClickCell(dialog_, kList, 1, 2)) << "no such column";
}

TEST_F(ListViewTest, EnsureVisibleScrollsJustEnoughToShowTheRow) {
  for (int i = 0; i < 40; ++i) AddRow(u"row", i);
  // The page size depends on the layout, so it is asked for. The two assertions after it make sure
  // that 40 rows need scrolling.
  const INT perPage = static_cast<INT>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(perPage, 1);
  ASSERT_LT(perPage, 40);
  ListView_EnsureVisible(list_, 39, FALSE);
  // Scrolling down stops once row 39 is the last one shown: with 10 rows a page the top would be
  // 30. Scrolling up to row 3 makes it the top row.
  EXPECT_EQ(40 - perPage, ListView_GetTopIndex(list_));
  ListView_EnsureVisible(list_, 3, FALSE);
  EXPECT_EQ(3, ListView_GetTopIndex(list_));
  ListView_EnsureVisible(list_, 4, FALSE);
  EXPECT_EQ(3, ListView_GetTopIndex(list_)) << "already shown";
}

TEST(ModuleResources, IconsGoIntoImageListsAndStringsAreLoadedById) {
  static const char anchor = 0;
  const auto module = reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
  const DWORD pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0};
  ASSERT_TRUE(CorvaneAddIconResource(module, 7, 2, 2, pixels));
  EXPECT_FALSE(CorvaneAddIconResource(module, 7, 2, 2, pixels)) << "the id is taken";
  const HICON icon = LoadIconW(module, MAKEINTRESOURCEW(7));
  ASSERT_NE(nullptr, icon);
  EXPECT_EQ(icon, LoadIconW(nullptr, MAKEINTRESOURCEW(7))) << "shared: one handle";
  EXPECT_EQ(nullptr, LoadIconW(module, MAKEINTRESOURCEW(8)));

  const HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 5, 1);
  ASSERT_NE(nullptr, images);
  EXPECT_EQ(0, ImageList_AddIcon(images, icon));
  EXPECT_EQ(1, ImageList_AddIcon(images, icon));
  // A null icon is refused and takes no place, so the count below stays at 2.
  EXPECT_EQ(-1, ImageList_AddIcon(images, nullptr));
  EXPECT_EQ(2, ImageList_GetImageCount(images));
  ImageList_SetBkColor(images, 0x00FFFFFFu);
  EXPECT_EQ(0x00FFFFFFu, ImageList_GetBkColor(images));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(2, ImageList_GetImageCount(images)) << "the list holds copies";
  EXPECT_TRUE(ImageList_Destroy(images));
  EXPECT_FALSE(ImageList_Destroy(images));

  ASSERT_TRUE(CorvaneAddStringResource(module, 5102, u"Character Generator"));
  WCHAR text[8];
  // Eight characters hold seven of the text and the terminator.
  EXPECT_EQ(7, LoadStringW(module, 5102, text, 8));
  EXPECT_EQ(u"Charact", std::u16string(text)) << "cut to the buffer";
  LPCWSTR held = nullptr;
  // With a size of 0, LoadStringW stores a pointer to the string itself in the buffer argument,
  // hence the cast. The result is the full length, 19.
  EXPECT_EQ(19, LoadStringW(module, 5102, reinterpret_cast<LPWSTR>(&held), 0));
  EXPECT_EQ(u"Character Generator", std::u16string(held));
  EXPECT_EQ(0, LoadStringW(module, 5103, text, 8));
}

}  // namespace
