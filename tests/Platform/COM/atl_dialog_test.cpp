// Dialog objects with message maps: the map's handlers see the init parameter, the commands and the
// static-colour request, modal runs end with the value given to EndDialog, and a modeless dialog
// lets go of its window when destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "atlwin.h"
#include "win/uidriver.h"

namespace {

enum : WORD { kDialogId = 902, kLabel = 20, kAction = 21 };

const DialogItemTemplate kItems[] = {
    {kLabel, WC_STATICW, u"Label", 0, 5, 5, 40, 10, FALSE},
    {kAction, WC_BUTTONW, u"Act", WS_TABSTOP, 5, 20, 40, 14, FALSE},
    {IDOK, WC_BUTTONW, u"OK", WS_TABSTOP, 5, 40, 40, 14, FALSE},
};
// The last number is the length of kItems and must change with it. The style lacks WS_VISIBLE, so
// a dialog made by Create stays hidden.
const DialogTemplate kTemplate = {u"Map Test", u"MS Shell Dlg", 8, WS_POPUP, 0, 0, 100, 60, kItems, 3};

class CMapDialog : public CDialogImpl<CMapDialog> {
 public:
  // CDialogImpl finds its template through IDD, so this must be the id that Register uses.
  enum { IDD = kDialogId };
  LPARAM init = 0;
  int actions = 0;
  int skipped = 0;

  BEGIN_MSG_MAP(CMapDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    COMMAND_HANDLER(kAction, BN_CLICKED, OnSkipped)  // passes the command on to the next entry
    COMMAND_ID_HANDLER(kAction, OnAction)
    COMMAND_ID_HANDLER(IDOK, OnOk)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
    init = lParam;
    // The new title tells the modal test that the dialog is ready; `init` is stored before it is
    // set.
    SetWindowText(u"Map Test Renamed");
    return TRUE;
  }
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    // For another control this clears `handled`, so the value returned below is not used as the
    // answer and the sender gets 0.
    handled = reinterpret_cast<HWND>(lParam) == GetDlgItem(kLabel);
    return 0x5150;
  }
  LRESULT OnSkipped(WORD, WORD, HWND, BOOL& handled) {
    ++skipped;
    // Clearing `handled` lets the search go on to OnAction, so one click raises both counters.
    handled = FALSE;
    return 0;
  }
  LRESULT OnAction(WORD, WORD, HWND, BOOL&) {
    ++actions;
    return 0;
  }
  LRESULT OnOk(WORD, WORD id, HWND, BOOL&) {
    // IDOK is 1, so the run ends with 41, which shows that the command's id reached the handler.
    EndDialog(id + 40);
    return 0;
  }
};

void Register() {
  // The static initialiser registers the template once, however many tests call this.
  static const bool once = CorvaneAddDialogResource(nullptr, kDialogId, &kTemplate);
  (void)once;
}

TEST(AtlDialog, ModalRunGoesThroughTheMessageMap) {
  Register();
  CMapDialog dialog;
  std::atomic<INT_PTR> result{0};
  // DoModal blocks until the dialog ends, so it runs on a thread of its own while this one drives
  // it.
  std::thread ui([&] { result = dialog.DoModal(nullptr, 77); });
  const HWND hwnd = corvane::uidriver::WaitForDialog(u"Map Test Renamed");
  ASSERT_NE(hwnd, nullptr);
  const HWND label = GetDlgItem(hwnd, kLabel);
  EXPECT_EQ(SendMessageW(hwnd, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(label)), 0x5150);
  EXPECT_EQ(SendMessageW(hwnd, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(GetDlgItem(hwnd, kAction))), 0);
  EXPECT_TRUE(corvane::uidriver::Click(hwnd, kAction));
  EXPECT_TRUE(corvane::uidriver::Click(hwnd, kAction));
  EXPECT_TRUE(corvane::uidriver::Click(hwnd, IDOK));
  // The dialog's counters are plain fields written by the other thread, so they are read only
  // after the join.
  ui.join();
  EXPECT_EQ(result, IDOK + 40);
  EXPECT_EQ(dialog.init, 77);
  EXPECT_EQ(dialog.actions, 2);
  EXPECT_EQ(dialog.skipped, 2);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(AtlDialog, ModelessDialogLivesUntilDestroyed) {
  Register();
  CMapDialog dialog;
  const HWND hwnd = dialog.Create(nullptr, 5);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.m_hWnd, hwnd);
  EXPECT_EQ(dialog.init, 5);
  EXPECT_FALSE(IsWindowVisible(hwnd));  // the template is not visible
  // SendMessageW calls the handler directly on this thread, so no message loop is needed.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kAction, BN_CLICKED), 0);
  EXPECT_EQ(dialog.actions, 1);
  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

}  // namespace
