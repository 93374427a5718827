// Headless dialogs as a user meets them: a modal dialog from a module's template runs on a UI
// thread of its own while the test clicks, types and selects through the driver and reads back what
// the dialog procedure did.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "commdlg.h"
#include "windows.h"
#include "win/uidriver.h"

namespace ui = corvane::uidriver;

namespace {

// Ids start at 10 to stay clear of IDOK (1) and IDCANCEL (2), which the two push buttons use. kRed
// and kGreen have to stay neighbours, because CheckRadioButton takes them as a range.
enum : WORD {
  kTestDialog = 901,
  kName = 10,
  kNameSpin = 11,
  kKind = 12,
  kWidth = 13,
  kBold = 14,
  kRed = 15,
  kGreen = 16,
  kSwatch = 17,
  kNote = 18,
  kCount = 19,
};

// The order carries meaning. UDS_AUTOBUDDY pairs the spin with the control before it, so kNameSpin
// must follow kName; the first tab stop gets the initial focus; and WS_GROUP on kRed and kSwatch
// bounds the radio group. The last column hides a control, as for kCount.
const DialogItemTemplate kItems[] = {
    {kName, WC_EDITW, u"", WS_TABSTOP | ES_NUMBER, 10, 10, 40, 12, FALSE},
    {kNameSpin, UPDOWN_CLASSW, nullptr, UDS_AUTOBUDDY | UDS_SETBUDDYINT, 50, 10, 10, 12, FALSE},
    {kKind, WC_COMBOBOXW, nullptr, WS_TABSTOP | CBS_DROPDOWNLIST, 10, 30, 60, 80, FALSE},
    {kWidth, WC_COMBOBOXW, nullptr, WS_TABSTOP | CBS_DROPDOWN, 10, 50, 60, 80, FALSE},
    {kBold, WC_BUTTONW, u"Bold", WS_TABSTOP | BS_AUTOCHECKBOX, 10, 70, 60, 10, FALSE},
    {kRed, WC_BUTTONW, u"Red", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 10, 85, 40, 10, FALSE},
    {kGreen, WC_BUTTONW, u"Green", BS_AUTORADIOBUTTON, 50, 85, 40, 10, FALSE},
    {kSwatch, WC_STATICW, u"", SS_NOTIFY | WS_GROUP, 10, 100, 20, 10, FALSE},
    {kNote, WC_EDITW, u"", ES_MULTILINE | ES_READONLY, 10, 115, 80, 30, FALSE},
    {kCount, WC_STATICW, u"0", 0, 100, 115, 20, 10, TRUE},
    {IDOK, WC_BUTTONW, u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 150, 40, 14, FALSE},
    {IDCANCEL, WC_BUTTONW, u"Cancel", WS_TABSTOP, 60, 150, 40, 14, FALSE},
};
const DialogTemplate kTemplate = {u"Driver Test", u"Tahoma", 8, WS_POPUP | WS_CAPTION, 0, 0, 200, 170,
                                  kItems, sizeof(kItems) / sizeof(kItems[0])};

// What the dialog procedure saw; written on the UI thread, read after the run.
struct Seen {
  std::vector<std::u16string> events;  // "<id>:<code>" of user actions, "set" for program ones
  std::u16string name;
  // -1 equals CB_ERR, so a run that never reached OK or Cancel looks like one without a selection.
  INT kind = -1;
  std::u16string width;
  bool bold = false;
  bool green = false;
  COLORREF color = 0;
  LRESULT initParam = 0;
};

// Widens character by character, which is enough for digits and a colon: id 10 with EN_SETFOCUS
// (0x0100) gives "10:256".
std::u16string Event(WORD id, WORD code) {
  std::u16string text;
  for (char c : std::to_string(id) + ":" + std::to_string(code)) text += static_cast<char16_t>(c);
  return text;
}

// The static pointer carries the Seen passed at creation over to later WM_COMMAND messages, so one
// dialog at a time can use this procedure, and its lParam must point to a Seen that outlives the
// run.
INT_PTR CALLBACK TestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  static Seen* seen = nullptr;
  switch (message) {
    case WM_INITDIALOG: {
      seen = reinterpret_cast<Seen*>(lParam);
      seen->initParam = lParam;
      for (const char16_t* k : {u"Plain", u"Counter", u"Timer"})
        SendDlgItemMessageW(dialog, kKind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(k));
      SendDlgItemMessageW(dialog, kKind, CB_SETITEMDATA, 1, 7);
      SendDlgItemMessageW(dialog, kKind, CB_SETCURSEL, 0, 0);
      for (const char16_t* w : {u"1.00", u"2.00"})
        SendDlgItemMessageW(dialog, kWidth, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w));
      SendDlgItemMessageW(dialog, kNameSpin, UDM_SETRANGE32, 0, 5);
      SetDlgItemTextW(dialog, kNote, u"Note:\tfixed");  // a program change: focus is elsewhere
      // Checks kRed and clears the rest of the range, so the test starts with a known button for
      // kGreen to replace.
      CheckRadioButton(dialog, kRed, kGreen, kRed);
      // TRUE leaves the initial focus to the dialog manager, which picks the first tab stop,
      // kName; the first test relies on that.
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      const HWND focus = GetFocus();
      // A notification counts as a user action when its control has the focus. Text that the
      // program sets while the focus is elsewhere, such as the note at initialisation, is thus
      // left out.
      if (focus && GetDlgCtrlID(focus) == id) seen->events.push_back(Event(id, code));
      if (id == kSwatch && code == STN_CLICKED) {
        // ChooseColorW needs room for 16 custom colours; being static, the array also keeps them
        // between calls.
        static COLORREF custom[16] = {};
        CHOOSECOLORW cc{};
        cc.lStructSize = sizeof(cc);
        cc.hwndOwner = dialog;
        cc.rgbResult = seen->color;
        cc.lpCustColors = custom;
        cc.Flags = CC_RGBINIT | CC_FULLOPEN;
        // A cancelled picker leaves the colour as it was, which is also the colour the next picker
        // starts from.
        if (ChooseColorW(&cc)) seen->color = cc.rgbResult;
      }
      // Cancel collects the fields just as OK does, so a test may close either way and still check
      // them. They are read before EndDialog, while the controls still hold their contents.
      if (id == IDOK || id == IDCANCEL) {
        WCHAR text[64];
        GetDlgItemTextW(dialog, kName, text, 64);
        seen->name = text;
        seen->kind = static_cast<INT>(SendDlgItemMessageW(dialog, kKind, CB_GETCURSEL, 0, 0));
        GetDlgItemTextW(dialog, kWidth, text, 64);
        seen->width = text;
        seen->bold = IsDlgButtonChecked(dialog, kBold) == BST_CHECKED;
        seen->green = IsDlgButtonChecked(dialog, kGreen) == BST_CHECKED;
        EndDialog(dialog, id);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

// Registers the template under the null module, the same one DialogBoxParamW is given. Used as a
// function-local static, it runs once per place of use, whichever test comes first.
struct Registered {
  Registered() { CorvaneAddDialogResource(nullptr, kTestDialog, &kTemplate); }
};

// Runs the dialog modally on a thread of its own, as the property page's thread would.
struct UiThread {
  Seen seen;
  // 0 is none of the outcomes the tests expect: IDOK, IDCANCEL or -1.
  std::atomic<INT_PTR> result{0};
  std::thread thread;
  // The thread starts in the constructor body, when seen and result are already built. It keeps a
  // pointer to this object, which therefore has to stay in place until the join.
  UiThread() {
    static Registered once;
    thread = std::thread([this] {
      result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kTestDialog), nullptr, &TestProc,
                               reinterpret_cast<LPARAM>(&seen));
    });
  }
  // Covers a test that leaves early without Finish, since destroying a joinable std::thread ends
  // the program. The join lasts until the modal run returns, so the dialog has to be closed by
  // then.
  ~UiThread() {
    if (thread.joinable()) thread.join();
  }
  // The join orders the UI thread's writes before the caller's reads, so seen may be read after
  // this returns. Call it once: a second join would throw.
  INT_PTR Finish() {
    thread.join();
    return result;
  }
};

// The order of the actions below fixes the event list compared at the end; a step added here needs
// its events added there.
TEST(DialogDriver, UserActionsReachTheDialogAndItsFields) {
  UiThread ui;
  const HWND dialog = ui::WaitForDialog(u"Driver Test");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ui::WaitForDialogResource(kTestDialog), dialog);
  // The first tab stop has the focus; the program's text set at initialisation counted as no action.
  EXPECT_TRUE(ui::Focused(dialog, kName));
  EXPECT_EQ(ui::Text(dialog, kNote), u"Note:\tfixed");
  EXPECT_EQ(ui::Entries(dialog, kKind), (std::vector<std::u16string>{u"Plain", u"Counter", u"Timer"}));
  EXPECT_EQ(ui::SpinRange(dialog, kNameSpin), std::make_pair(0, 5));

  // Typing is not held to the spin's range of 0 to 5: "42" is still the name when OK is clicked.
  EXPECT_TRUE(ui::Type(dialog, kName, u"42"));
  EXPECT_FALSE(ui::Type(dialog, kName, u"4x"));  // a number edit refuses letters
  EXPECT_FALSE(ui::Type(dialog, kNote, u"other"));  // read-only
  EXPECT_TRUE(ui::Select(dialog, kKind, u"Counter"));
  EXPECT_FALSE(ui::Select(dialog, kKind, u"Missing"));
  EXPECT_FALSE(ui::Type(dialog, kKind, u"typed"));  // a drop-down list has no edit
  EXPECT_TRUE(ui::Type(dialog, kWidth, u"2.5"));
  // Typed text that matches no entry leaves the list without a selection, although the edit part
  // shows it.
  EXPECT_EQ(ui::Selection(dialog, kWidth), CB_ERR);
  EXPECT_TRUE(ui::Select(dialog, kWidth, u"2.00"));
  EXPECT_EQ(ui::Text(dialog, kWidth), u"2.00");
  // Typing again after the selection makes "2.5" the final width and adds a second CBN_EDITCHANGE
  // after the CBN_SELCHANGE.
  EXPECT_TRUE(ui::Type(dialog, kWidth, u"2.5"));
  EXPECT_TRUE(ui::SetChecked(dialog, kBold, true));
  EXPECT_TRUE(ui::SetChecked(dialog, kBold, true));  // already checked: no click
  EXPECT_TRUE(ui::Click(dialog, kGreen));
  EXPECT_FALSE(ui::Checked(dialog, kRed));  // the radio group cleared the other button
  EXPECT_FALSE(ui::Click(dialog, kCount));  // hidden
  EXPECT_TRUE(ui::Focused(dialog, kGreen));
  EXPECT_TRUE(ui::Click(dialog, IDOK));
  EXPECT_TRUE(ui::WaitForClose(dialog));
  EXPECT_EQ(ui.Finish(), IDOK);

  EXPECT_EQ(ui.seen.name, u"42");
  EXPECT_EQ(ui.seen.kind, 1);
  EXPECT_EQ(ui.seen.width, u"2.5");
  EXPECT_TRUE(ui.seen.bold);
  EXPECT_TRUE(ui.seen.green);
  // Focus notifications come first as the focus moves to a control, then the change itself.
  const std::vector<std::u16string> expected = {
      Event(kName, EN_SETFOCUS),     Event(kName, EN_CHANGE),      Event(kKind, CBN_SETFOCUS),
      Event(kKind, CBN_SELCHANGE),   Event(kWidth, CBN_SETFOCUS),  Event(kWidth, CBN_EDITCHANGE),
      Event(kWidth, CBN_SELCHANGE),  Event(kWidth, CBN_EDITCHANGE), Event(kBold, BN_CLICKED),
      Event(kGreen, BN_CLICKED),     Event(IDOK, BN_CLICKED)};
  // Comparing the whole list also proves that refused actions, and the second SetChecked, sent
  // nothing that was recorded.
  EXPECT_EQ(ui.seen.events, expected);
}

TEST(DialogDriver, SpinsAndDisabledControlsAndColourAnswers) {
  UiThread ui;
  const HWND dialog = ui::WaitForDialog(u"Driver Test");
  ASSERT_NE(dialog, nullptr);
  // The buddy shows the position, clamped to the range.
  EXPECT_TRUE(ui::Spin(dialog, kNameSpin, 3));
  EXPECT_EQ(ui::Text(dialog, kName), u"3");
  // 10 lies past the upper end of 5 set in WM_INITDIALOG, so the buddy stops at "5".
  EXPECT_TRUE(ui::Spin(dialog, kNameSpin, 10));
  EXPECT_EQ(ui::Text(dialog, kName), u"5");

  EnableWindow(GetDlgItem(dialog, kBold), FALSE);
  EXPECT_FALSE(ui::Enabled(dialog, kBold));
  EXPECT_FALSE(ui::Click(dialog, kBold));
  EXPECT_FALSE(ui::Checked(dialog, kBold));

  // A colour picker with no answer queued is cancelled; a queued answer drops the alpha.
  EXPECT_TRUE(ui::Click(dialog, kSwatch));
  // Queued before the click, because the picker opens inside the handler of that click. The result
  // is 0x80112233 without its top byte, 0x00112233.
  ui::QueueColor(0x80112233u);
  EXPECT_TRUE(ui::Click(dialog, kSwatch));
  EXPECT_TRUE(ui::Click(dialog, IDCANCEL));
  EXPECT_EQ(ui.Finish(), IDCANCEL);
  EXPECT_EQ(ui.seen.color, 0x00112233u);
  EXPECT_EQ(ui.seen.name, u"5");
}

TEST(DialogDriver, ItemIntegersAndLayoutReadAsTheDialogCallsDo) {
  UiThread ui;
  const HWND dialog = ui::WaitForDialog(u"Driver Test");
  ASSERT_NE(dialog, nullptr);
  const HWND note = GetDlgItem(dialog, kNote);
  // The two large numbers sit one past their limits: 4294967296 is 2^32, too big for a UINT, and
  // 2147483648 is 2^31, too big for a signed INT. A failed translation gives 0, so the flag is
  // what tells it from a real zero.
  struct Case {
    const char16_t* text;
    BOOL isSigned;
    BOOL translated;
    UINT value;
  } cases[] = {
      {u"17", FALSE, TRUE, 17},       {u" -45 ", TRUE, TRUE, static_cast<UINT>(-45)},
      {u"-45", FALSE, FALSE, 0},      {u"abc", TRUE, FALSE, 0},
      {u"", TRUE, FALSE, 0},          {u"4294967296", FALSE, FALSE, 0},
      {u"2147483648", TRUE, FALSE, 0}, {u"+7", TRUE, TRUE, 7},
  };
  for (const Case& c : cases) {
    SetWindowTextW(note, c.text);
    // 2 is neither TRUE nor FALSE, so a call that left the flag unwritten would fail the
    // comparison.
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, kNote, &translated, c.isSigned), c.value);
    EXPECT_EQ(translated, c.translated);
  }
  // Dialog units: 6 pixels across and 13 down per 4 and 8 units.
  RECT r{};
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, kName), &r));
  // 10 * 6 / 4 = 15 across, 10 * 13 / 8 = 16.25, cut to 16, down, and a width of 40 * 6 / 4 = 60.
  // The dialog lies at 0, 0, so screen and client x agree.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 16);
  EXPECT_EQ(r.right - r.left, 60);
  POINT p{r.left, r.top};
  ASSERT_TRUE(ScreenToClient(dialog, &p));
  EXPECT_EQ(p.x, 15);
  std::vector<INT> ids;
  EnumChildWindows(
      dialog, [](HWND child, LPARAM list) { reinterpret_cast<std::vector<INT>*>(list)->push_back(GetDlgCtrlID(child)); return TRUE; },
      reinterpret_cast<LPARAM>(&ids));
  // The hidden kCount is enumerated too, and the combo boxes add no child windows of their own to
  // the count.
  ASSERT_EQ(ids.size(), sizeof(kItems) / sizeof(kItems[0]));
  EXPECT_EQ(ids.front(), kName);  // in template order
  EXPECT_EQ(ids.back(), IDCANCEL);
  EXPECT_EQ(GetDlgItem(dialog, 4444), nullptr);
  WCHAR className[32];
  // The return value is the length of the name without its terminator.
  EXPECT_EQ(GetClassNameW(GetDlgItem(dialog, kNameSpin), className, 32), 15);
  EXPECT_EQ(std::u16string(className), UPDOWN_CLASSW);

  // The layout drawn to a picture as large as the dialog (ffprobe reads its size).
  const std::string png = ::testing::TempDir() + "dialog_layout.png";
  ASSERT_TRUE(ui::DrawToPng(dialog, png.c_str()));
  const std::string probe = "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + png;
  FILE* pipe = popen(probe.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char size[64] = {};
  // The outcome is kept so that the pipe is closed and the picture removed before an assertion can
  // leave the test.
  const bool read = fgets(size, sizeof(size), pipe) != nullptr;
  pclose(pipe);
  std::remove(png.c_str());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(size), "300,276\n");  // 200 x 170 dialog units
  // With the signed flag the value is written as -12; unsigned, the same bits would read
  // 4294967284.
  SetDlgItemInt(dialog, kNote, static_cast<UINT>(-12), TRUE);
  EXPECT_EQ(ui::Text(dialog, kNote), u"-12");
  // The call fails before a window exists, so TestProc never gets the null lParam that it would
  // take for a Seen.
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, &TestProc, 0), -1);  // no such resource
  ui::Click(dialog, IDCANCEL);
  EXPECT_EQ(ui.Finish(), IDCANCEL);
}

// A handler that destroys its own modal dialog ends the run as cancelled.
INT_PTR CALLBACK SelfDestroyingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && LOWORD(wParam) == kBold) {
    // Destroys the window without EndDialog, so no result is set and the modal loop has to notice
    // by itself that its dialog is gone.
    DestroyWindow(dialog);
    return TRUE;
  }
  return FALSE;
}

// UiThread always runs TestProc, so this test starts its own thread and registers the template
// itself, which also lets it run alone.
TEST(DialogDriver, DialogDestroyedByItsHandlerEndsTheModalRun) {
  static Registered once;
  std::atomic<INT_PTR> result{0};
  std::thread thread([&] {
    result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kTestDialog), nullptr, &SelfDestroyingProc, 0);
  });
  const HWND dialog = ui::WaitForDialog(u"Driver Test");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(ui::Click(dialog, kBold));
  thread.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(IsWindow(dialog));
}

TEST(DialogDriver, FileAndFontAnswersAndMessageBoxes) {
  // The first call below expects an empty queue, so answers left by an earlier test must go.
  ui::ClearAnswers();
  WCHAR buffer[256] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = 256;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // nothing queued: cancelled
  // 0 marks a cancel, as opposed to a failure such as the small buffer further down.
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  ofn.Flags = OFN_FILEMUSTEXIST;
  ui::QueueOpenFile({u"/nonexistent/a.png"});
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  // An existing folder is enough to pass OFN_FILEMUSTEXIST.
  ui::QueueOpenFile({u"/tmp"});
  EXPECT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(buffer), u"/tmp");

  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  ui::QueueOpenFile({u"/media/a.png", u"/media/b.jpg"});
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  // The folder comes first, then each name, each ended by a NUL, with one more NUL to close the
  // list: 7 + 6 + 6 + 1 = 20 characters. The first name thus starts at offset 7.
  EXPECT_EQ(std::u16string(buffer, 24), std::u16string(u"/media\0a.png\0b.jpg\0\0", 20) + std::u16string(4, u'\0'));
  EXPECT_EQ(ofn.nFileOffset, 7);
  // Overwrites the old zeros, so the second NUL after the single name must come from the call
  // itself.
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  ui::QueueOpenFile({u"/media/a.png"});
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(buffer, 14), std::u16string(u"/media/a.png\0\0", 14));  // one name: the list still ends

  // The path has 12 characters and needs a terminator, so 4 cannot hold it.
  ofn.nMaxFile = 4;
  ui::QueueOpenFile({u"/media/a.png"});
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);

  ofn.nMaxFile = 256;
  ofn.Flags = 0;
  ofn.lpstrDefExt = u"xml";
  // The name has no extension and gets the default one, while "config.cfg" below keeps its own.
  // The second argument comes back as the filter index.
  ui::QueueSaveFile(u"/out/config", 2);
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(buffer), u"/out/config.xml");
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  ui::QueueSaveFile(u"/out/config.cfg", 0);
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(buffer), u"/out/config.cfg");

  LOGFONTW chosen{};
  chosen.lfHeight = -48;
  chosen.lfWeight = 700;
  // 5 characters take the terminator along with "Face".
  std::copy_n(u"Face", 5, chosen.lfFaceName);
  ui::QueueFont(chosen, 0x0000FF);
  LOGFONTW font{};
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof(cf);
  cf.lpLogFont = &font;
  ASSERT_TRUE(ChooseFontW(&cf));
  EXPECT_EQ(std::u16string(font.lfFaceName), u"Face");
  EXPECT_EQ(font.lfWeight, 700);
  // 48 * 72 / 96 = 36 points, given in tenths of a point.
  EXPECT_EQ(cf.iPointSize, 360);  // 48 px at 96 dpi
  EXPECT_EQ(cf.rgbColors, 0x0000FFu);
  ui::QueueCancelFont();
  EXPECT_FALSE(ChooseFontW(&cf));

  // Empties the record, so that the count of 2 covers just the two calls below. Both return IDOK
  // without a user, and the narrow one is recorded as UTF-16 like the other.
  ui::ClearMessageBoxes();
  EXPECT_EQ(MessageBoxW(nullptr, u"Error add text", u"Character Generator", MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "narrow", "Title", MB_OK), IDOK);
  const auto boxes = ui::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, u"Character Generator");
  EXPECT_EQ(boxes[0].text, u"Error add text");
  EXPECT_EQ(boxes[0].flags, MB_ICONERROR);
  EXPECT_EQ(boxes[1].caption, u"Title");
  EXPECT_EQ(boxes[1].text, u"narrow");
}

}  // namespace
