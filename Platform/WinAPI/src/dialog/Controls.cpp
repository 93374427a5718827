// The standard controls without pixels: each keeps its state (check, entries, selection, range) and
// answers its messages and the driver's user actions as a user's input would.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dialog/DialogCore.h"

namespace corvane::win {

namespace {

struct ComboEntry {
  std::u16string text;
  LRESULT data = 0;
};

// One struct serves all the control classes here, and each procedure uses only the fields it
// needs. `selection` is CB_ERR or a valid index into `entries`, so code that changes the entries
// must adjust it too.
struct ControlState {
  UINT check = BST_UNCHECKED;
  LPARAM image = 0;
  std::vector<ComboEntry> entries;
  INT selection = CB_ERR;
  INT low = 100, high = 0, position = 0;  // up-down: the control's default range is 100 down to 0
  HWND buddy = nullptr;
};

WindowStates<ControlState>& States() {
  static auto* states = new WindowStates<ControlState>;  // never destroyed
  return *states;
}

ControlState& State(HWND hwnd) { return States()[hwnd]; }
void DropState(HWND hwnd) { States().Drop(hwnd); }

// Guards the driver's actions only: a user cannot reach a disabled or hidden control, while the
// program's own messages still work on it.
bool CanAct(HWND hwnd) { return IsWindowEnabled(hwnd) && IsWindowVisible(hwnd); }

// Control procedures share the end of life: state dropped with the window.
LRESULT Finish(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCDESTROY) DropState(hwnd);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

UINT ButtonType(HWND hwnd) { return WindowStyle(hwnd) & BS_TYPEMASK; }

// Manual radio buttons count as well, so an automatic one clears them when they share its group.
bool IsRadio(HWND hwnd) {
  const UINT type = ButtonType(hwnd);
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// The children of the control's parent, the control among them, in the order they were made.
std::vector<HWND> Siblings(HWND control) {
  std::vector<HWND> siblings;
  EnumChildWindows(
      GetParent(control), [](HWND child, LPARAM list) { reinterpret_cast<std::vector<HWND>*>(list)->push_back(child); return TRUE; },
      reinterpret_cast<LPARAM>(&siblings));
  return siblings;
}

// An automatic radio button clears the others of its group: the siblings from the previous
// WS_GROUP button up to the next one.
void ClearRadioGroup(HWND button) {
  const std::vector<HWND> siblings = Siblings(button);
  const auto self = std::find(siblings.begin(), siblings.end(), button);
  if (self == siblings.end()) return;
  auto first = self;
  while (first != siblings.begin() && !(WindowStyle(*first) & WS_GROUP)) --first;
  // With A (WS_GROUP), B, C and D (WS_GROUP), a click on C walks back to A, clears A and B and
  // stops at D. The start is exempt from the stop test, as its own WS_GROUP opens the group.
  // BM_SETCHECK does not notify the parent, so only the clicked button reports.
  for (auto it = first; it != siblings.end(); ++it) {
    if (it != first && (WindowStyle(*it) & WS_GROUP)) break;
    if (*it != button && IsRadio(*it)) SendMessageW(*it, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Serves both the driver's click and BM_CLICK. The state changes before the parent hears of it, so
// a BN_CLICKED handler that asks for the check gets the new value. Types without a case only
// notify and leave their check to the program.
void ClickButton(HWND hwnd) {
  ControlState& s = State(hwnd);
  switch (ButtonType(hwnd)) {
    case BS_AUTOCHECKBOX: s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    case BS_AUTORADIOBUTTON:
      s.check = BST_CHECKED;
      ClearRadioGroup(hwnd);
      break;
    default: break;
  }
  NotifyParent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The action message gets its number at run time, so it cannot be a case label and is tested
  // ahead of the switch. The answer tells the driver whether the control took the action.
  if (message == UiActionMessage()) {
    const auto* request = reinterpret_cast<const UiRequest*>(lParam);
    if (request->action != UiAction::Click || !CanAct(hwnd)) return FALSE;
    SetFocus(hwnd);
    ClickButton(hwnd);
    return TRUE;
  }
  switch (message) {
    case BM_GETCHECK: return State(hwnd).check;
    case BM_SETCHECK: State(hwnd).check = static_cast<UINT>(wParam); return 0;
    case BM_CLICK: ClickButton(hwnd); return 0;
    case BM_SETIMAGE: return std::exchange(State(hwnd).image, lParam);
    case BM_GETIMAGE: return State(hwnd).image;
    default: return Finish(hwnd, message, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UiActionMessage()) {
    const auto* request = reinterpret_cast<const UiRequest*>(lParam);
    // Without SS_NOTIFY a static control reports no clicks, so the driver's click is refused.
    if (request->action != UiAction::Click || !(WindowStyle(hwnd) & SS_NOTIFY) || !CanAct(hwnd)) return FALSE;
    SetFocus(hwnd);
    NotifyParent(hwnd, STN_CLICKED);
    return TRUE;
  }
  switch (message) {
    case STM_SETIMAGE: return std::exchange(State(hwnd).image, lParam);
    case STM_GETIMAGE: return State(hwnd).image;
    default: return Finish(hwnd, message, wParam, lParam);
  }
}

// An edit notifies EN_CHANGE for every change of its text, the program's as well as the user's;
// dialogs tell them apart by the focus.
LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UiActionMessage()) {
    const auto* request = reinterpret_cast<const UiRequest*>(lParam);
    // All refusals come before the focus moves, so a refused action leaves focus and text as they
    // were.
    if (request->action != UiAction::Type || !CanAct(hwnd) || (WindowStyle(hwnd) & ES_READONLY)) return FALSE;
    if (WindowStyle(hwnd) & ES_NUMBER)
      for (char16_t c : request->text)
        if (c < u'0' || c > u'9') return FALSE;  // a number edit refuses other keys
    // The focus must move first: the EN_CHANGE sent by WM_SETTEXT then reaches the dialog while
    // the edit has the focus, which marks the change as the user's. The typed text replaces the
    // whole content.
    SetFocus(hwnd);
    SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(request->text.c_str()));
    return TRUE;
  }
  switch (message) {
    case WM_SETTEXT: {
      // Store the text before notifying, since a handler of EN_CHANGE will usually read it back.
      const LRESULT done = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyParent(hwnd, EN_CHANGE);
      return done;
    }
    case EM_SETREADONLY: {
      const DWORD style = WindowStyle(hwnd);
      // The style bit is the only record of the read-only state, and the typing action above tests
      // that same bit.
      SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      return TRUE;
    }
    case EM_SETSEL:
    case EM_LIMITTEXT: return 0;
    case WM_SETFOCUS: NotifyParent(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(hwnd, EN_KILLFOCUS); return 0;
    default: return Finish(hwnd, message, wParam, lParam);
  }
}

// The two low style bits hold the combo box's kind as a number, and CBS_DROPDOWNLIST sets both.
// The whole field must be compared, as testing one bit would match other kinds.
bool IsDropList(HWND hwnd) { return (WindowStyle(hwnd) & 0x3u) == CBS_DROPDOWNLIST; }

// Compares the first `length` units, folding only A to Z, so other letters must match exactly. A
// text shorter than `length` does not match.
bool SameText(std::u16string_view a, std::u16string_view b, size_t length) {
  if (a.size() < length || b.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// CB_FINDSTRING(EXACT): the first entry after `start` (-1: from the top), wrapping, whose text starts
// with (or equals) `text` without regard to case.
LRESULT FindEntry(const ControlState& s, WPARAM start, LPCWSTR text, bool exact) {
  if (!text) return CB_ERR;
  const std::u16string_view wanted(text);
  const size_t n = s.entries.size();
  // The search begins after `start` and reaches that entry last: with three entries, start 0
  // visits 1, 2, 0. Start 2 makes `first` 3, which the modulo below brings back to 0.
  const size_t first = static_cast<INT>(start) < 0 || start >= n ? 0 : start + 1;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (first + k) % n;
    const std::u16string& t = s.entries[i].text;
    if ((!exact || t.size() == wanted.size()) && SameText(t, wanted, wanted.size())) return static_cast<LRESULT>(i);
  }
  return CB_ERR;
}

// The selection shows in the combo box's text (its edit, or the list box's face).
void SetSelection(HWND hwnd, ControlState& s, LRESULT index) {
  s.selection = index >= 0 && static_cast<size_t>(index) < s.entries.size() ? static_cast<INT>(index) : CB_ERR;
  const std::u16string text = s.selection == CB_ERR ? std::u16string() : s.entries[s.selection].text;
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT ComboUserAction(HWND hwnd, const UiRequest& request) {
  if (!CanAct(hwnd)) return FALSE;
  ControlState& s = State(hwnd);
  if (request.action == UiAction::Select) {
    // The driver must name an entry in full, apart from case; a mere beginning is refused. Of
    // equal entries the first is taken.
    const LRESULT index = FindEntry(s, static_cast<WPARAM>(-1), request.text.c_str(), true);
    if (index == CB_ERR) return FALSE;
    SetFocus(hwnd);
    SetSelection(hwnd, s, index);
    NotifyParent(hwnd, CBN_SELCHANGE);
    return TRUE;
  }
  if (request.action == UiAction::Type && !IsDropList(hwnd)) {
    SetFocus(hwnd);
    s.selection = CB_ERR;  // typed text selects nothing
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(request.text.c_str()));
    NotifyParent(hwnd, CBN_EDITCHANGE);
    return TRUE;
  }
  return FALSE;
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UiActionMessage()) return ComboUserAction(hwnd, *reinterpret_cast<const UiRequest*>(lParam));
  ControlState& s = State(hwnd);
  // Counted before the message acts, so CB_ADDSTRING returns it as the index of the new last entry
  // and CB_DELETESTRING returns one less as the number left.
  const INT count = static_cast<INT>(s.entries.size());
  const auto valid = [&](WPARAM i) { return static_cast<INT>(i) >= 0 && static_cast<INT>(i) < count; };
  switch (message) {
    case CB_ADDSTRING:
      s.entries.push_back({lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"", 0});
      return count;
    case CB_INSERTSTRING: {
      // A negative index or one past the end appends.
      const INT at = static_cast<INT>(wParam) < 0 || static_cast<INT>(wParam) > count ? count : static_cast<INT>(wParam);
      s.entries.insert(s.entries.begin() + at, {lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"", 0});
      // Keeps the selection on the same entry: with entry 1 selected, an insert at 1 moves it to
      // 2. CB_ERR is negative and `at` is not, so no selection stays no selection.
      if (s.selection >= at) ++s.selection;
      return at;
    }
    case CB_DELETESTRING:
      if (!valid(wParam)) return CB_ERR;
      s.entries.erase(s.entries.begin() + static_cast<INT>(wParam));
      if (s.selection == static_cast<INT>(wParam)) s.selection = CB_ERR;
      else if (s.selection > static_cast<INT>(wParam)) --s.selection;
      return count - 1;
    case CB_RESETCONTENT:
      s.entries.clear();
      SetSelection(hwnd, s, CB_ERR);
      return 0;
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return s.selection;
    case CB_SETCURSEL:
      // Any invalid index, such as -1, clears the selection, and the CB_ERR returned is then the
      // expected result.
      SetSelection(hwnd, s, valid(wParam) ? static_cast<LRESULT>(wParam) : CB_ERR);
      return s.selection;
    case CB_GETLBTEXTLEN: return valid(wParam) ? static_cast<LRESULT>(s.entries[wParam].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
      if (!valid(wParam) || !lParam) return CB_ERR;
      const std::u16string& t = s.entries[wParam].text;
      // The message carries no buffer size. The caller must provide room for the length from
      // CB_GETLBTEXTLEN plus one for the zero.
      std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(lParam));
      reinterpret_cast<LPWSTR>(lParam)[t.size()] = 0;
      return static_cast<LRESULT>(t.size());
    }
    case CB_GETITEMDATA: return valid(wParam) ? s.entries[wParam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid(wParam)) return CB_ERR;
      s.entries[wParam].data = lParam;
      return TRUE;
    case CB_FINDSTRING: return FindEntry(s, wParam, reinterpret_cast<LPCWSTR>(lParam), false);
    case CB_FINDSTRINGEXACT: return FindEntry(s, wParam, reinterpret_cast<LPCWSTR>(lParam), true);
    case CB_SELECTSTRING: {
      const LRESULT index = FindEntry(s, wParam, reinterpret_cast<LPCWSTR>(lParam), false);
      // Without a match the present selection and text stay.
      if (index != CB_ERR) SetSelection(hwnd, s, index);
      return index;
    }
    case WM_SETTEXT:
      if (IsDropList(hwnd)) return CB_ERR;  // a list's face shows only its selection
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETFOCUS: NotifyParent(hwnd, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(hwnd, CBN_KILLFOCUS); return 0;
    default: return Finish(hwnd, message, wParam, lParam);
  }
}

// The up-down control's buddy: the control made just before it, with UDS_AUTOBUDDY.
HWND PreviousSibling(HWND hwnd) {
  const std::vector<HWND> siblings = Siblings(hwnd);
  const auto self = std::find(siblings.begin(), siblings.end(), hwnd);
  return self == siblings.end() || self == siblings.begin() ? nullptr : *(self - 1);
}

// Writes the position into the buddy as decimal text, if the control has a buddy and
// UDS_SETBUDDYINT. An edit as buddy then sends EN_CHANGE to its own parent.
void ShowPosition(HWND hwnd, const ControlState& s) {
  if (!s.buddy || !(WindowStyle(hwnd) & UDS_SETBUDDYINT)) return;
  const std::u16string text = DecimalText(s.position);
  SendMessageW(s.buddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The range may run downwards, as the default does, but std::clamp requires its lower bound first,
// so the ends are sorted here.
INT Clamp(const ControlState& s, INT v) {
  const INT lo = std::min(s.low, s.high), hi = std::max(s.low, s.high);
  return std::clamp(v, lo, hi);
}

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UiActionMessage()) {
    const auto* request = reinterpret_cast<const UiRequest*>(lParam);
    if (request->action != UiAction::Spin || !CanAct(hwnd)) return FALSE;
    ControlState& s = State(hwnd);
    const INT direction = s.low <= s.high ? 1 : -1;  // a range given high-to-low counts the other way
    // In the default range of 100 down to 0, three steps from 10 lead to 7. A spin past an end
    // stops there and does not wrap.
    s.position = Clamp(s, s.position + direction * request->steps);
    // The buddy gets the focus before its text changes, so that its EN_CHANGE counts as the
    // user's, as with typed text.
    if (s.buddy) SetFocus(s.buddy);
    ShowPosition(hwnd, s);
    return TRUE;
  }
  ControlState& s = State(hwnd);
  switch (message) {
    case WM_CREATE:
      if (WindowStyle(hwnd) & UDS_AUTOBUDDY) s.buddy = PreviousSibling(hwnd);
      return 0;
    case UDM_SETRANGE:
      // The packed form holds the lower end in the high word and the upper end in the low word.
      // The casts to SHORT restore the sign, so 0xFFFF reads as -1.
      s.low = static_cast<SHORT>(HIWORD(lParam));
      s.high = static_cast<SHORT>(LOWORD(lParam));
      return 0;
    case UDM_GETRANGE: return static_cast<LRESULT>(MAKEWPARAM(s.high, s.low));
    case UDM_SETRANGE32:
      s.low = static_cast<INT>(wParam);
      s.high = static_cast<INT>(lParam);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<INT*>(wParam) = s.low;
      if (lParam) *reinterpret_cast<INT*>(lParam) = s.high;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const INT previous = s.position;
      // UDM_SETPOS carries a signed 16-bit position in the low word, UDM_SETPOS32 a full INT.
      // Either is held to the range: 80 in a range of 0 to 50 is stored as 50.
      s.position = Clamp(s, message == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lParam)) : static_cast<INT>(lParam));
      ShowPosition(hwnd, s);
      return previous;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: return s.position;
    case UDM_SETBUDDY: return reinterpret_cast<LRESULT>(std::exchange(s.buddy, reinterpret_cast<HWND>(wParam)));
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(s.buddy);
    default: return Finish(hwnd, message, wParam, lParam);
  }
}

void RegisterControl(LPCWSTR name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

}  // namespace

UINT UiActionMessage() {
  static const UINT message = RegisterWindowMessageW(u"CorvaneUiAction");
  return message;
}

std::u16string DecimalText(LONGLONG value) {
  // Negating as unsigned also works for the smallest LONGLONG, whose magnitude does not fit the
  // signed type.
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::u16string text;
  // Digits come out last first and are put in front: 305 grows as "5", "05", "305". The loop runs
  // at least once, so zero gives "0".
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) text.insert(text.begin(), u'-');
  return text;
}

UINT UiFocusMessage() {
  static const UINT message = RegisterWindowMessageW(u"CorvaneUiFocus");
  return message;
}

// Sends WM_COMMAND with the control's id in the low word, the code in the high word and the
// control's handle in lParam. SendMessageW returns only after the parent has handled it, so
// callers must finish their state changes first. Without a live parent nothing is sent.
void NotifyParent(HWND control, UINT code) {
  const HWND parent = GetParent(control);
  if (parent && IsWindow(parent))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

// May be called repeatedly and from several threads: call_once registers the classes a single
// time, and the other callers wait until that is done. It must run before a window of one of these
// classes is created.
void EnsureControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterControl(WC_STATICW, &StaticProc);
    RegisterControl(WC_BUTTONW, &ButtonProc);
    RegisterControl(WC_EDITW, &EditProc);
    RegisterControl(WC_COMBOBOXW, &ComboProc);
    RegisterControl(UPDOWN_CLASSW, &UpDownProc);
    RegisterListViewClass();
  });
}

}  // namespace corvane::win

extern "C" void InitCommonControls() { corvane::win::EnsureControlClasses(); }
