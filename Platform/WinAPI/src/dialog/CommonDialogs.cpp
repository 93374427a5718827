// The common dialogs answered from queues the test driver fills, and the list of open dialogs.
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "commdlg.h"
#include "dialog/OpenDialogs.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace corvane::win {

namespace {

struct FileAnswer {
  std::vector<std::u16string> paths;  // empty: cancelled
  DWORD filterIndex = 0;
};
struct FontAnswer {
  LOGFONTW font;
  COLORREF color;
};

// Everything the dialogs and the driver share, guarded by `lock`. The mutex is not recursive: a
// function holding it must not call Take or RecordFileDialog, which lock it themselves.
struct Answers {
  std::mutex lock;
  std::vector<corvane::uidriver::FileDialogRecord> asked;
  std::deque<FileAnswer> files;
  std::deque<std::optional<COLORREF>> colors;
  std::deque<std::optional<FontAnswer>> fonts;
  std::vector<OpenDialog> open;
};

Answers& State() {
  static auto* answers = new Answers;  // never destroyed
  return *answers;
}

// Each thread sees only the error of its own last dialog. Every dialog call resets it first, so
// after a FALSE a zero means cancelled or refused, and nonzero a real error.
thread_local DWORD lastError = 0;

// Moves the oldest answer out of the queue. An empty queue gives nullopt, which the dialogs treat
// like a cancel instead of waiting for an answer.
template <class T>
std::optional<T> Take(std::deque<T>& queue) {
  std::lock_guard lock(State().lock);
  if (queue.empty()) return std::nullopt;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

bool Exists(const std::u16string& path) {
  struct stat st {};
  return stat(corvane::win::PathToNative(path).c_str(), &st) == 0;
}

// Index of the file name within the path, just after the last slash of either kind: 3 for
// "/a/x.txt", and 0 when there is no folder.
size_t NameStart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? 0 : slash + 1;
}

// The buffer text of an answer: one path, or the folder and the names each ended by a zero.
std::u16string FileText(const FileAnswer& answer, bool multiple) {
  if (!multiple) return answer.paths.front() + u'\0';
  // A list of names ends with an empty one, also when only one file was chosen.
  if (answer.paths.size() == 1) return answer.paths.front() + u'\0' + u'\0';
  // "/a/x" and "/a/y" become "/a", "x", "y" and an empty name, each ended by a zero. Only the
  // first path's folder is written, so the paths of one answer must share it.
  const std::u16string& first = answer.paths.front();
  std::u16string text = first.substr(0, NameStart(first) ? NameStart(first) - 1 : 0) + u'\0';
  for (const std::u16string& p : answer.paths) text += p.substr(NameStart(p)) + u'\0';
  return text + u'\0';
}

void RecordFileDialog(const OPENFILENAMEW& ofn, bool save) {
  corvane::uidriver::FileDialogRecord record{save, ofn.lpstrTitle ? ofn.lpstrTitle : u"", {},
                                             ofn.lpstrDefExt ? ofn.lpstrDefExt : u"", ofn.Flags, ofn.nMaxFile};
  // The filter is a run of name and pattern strings, each ended by a zero, and an empty name ends
  // the run. Each step of size() + 1 skips a string with its zero.
  for (LPCWSTR p = ofn.lpstrFilter; p && *p;) {
    std::u16string name(p);
    p += name.size() + 1;
    std::u16string patterns(p);
    p += patterns.size() + 1;
    record.filters.emplace_back(std::move(name), std::move(patterns));
  }
  std::lock_guard lock(State().lock);
  State().asked.push_back(std::move(record));
}

// Shared body of the open and save dialogs. The request is recorded before an answer is taken, so
// cancelled and failed dialogs appear in the record too. An answer is used up even when the call
// then returns FALSE.
BOOL AnswerFile(LPOPENFILENAMEW ofn, bool save) {
  lastError = 0;
  if (!ofn || !ofn->lpstrFile) return FALSE;
  RecordFileDialog(*ofn, save);
  const std::optional<FileAnswer> answer = Take(State().files);
  if (!answer || answer->paths.empty()) return FALSE;
  FileAnswer given = *answer;
  if (save && ofn->lpstrDefExt && *ofn->lpstrDefExt) {
    std::u16string& path = given.paths.front();
    // The search starts at the name, so a dot in a folder does not count as an extension:
    // "/v1.2/report" with "txt" becomes "/v1.2/report.txt".
    if (path.find(u'.', NameStart(path)) == std::u16string::npos) path += u'.' + std::u16string(ofn->lpstrDefExt);
  }
  if (!save && (ofn->Flags & OFN_FILEMUSTEXIST))
    for (const std::u16string& p : given.paths)
      if (!Exists(p)) return FALSE;  // the dialog would not have closed on a missing file
  const bool multiple = !save && (ofn->Flags & OFN_ALLOWMULTISELECT) && (ofn->Flags & OFN_EXPLORER);
  const std::u16string text = FileText(given, multiple);
  // The text's size already counts its closing zeros, so an exact fit is accepted: "/a/b.txt"
  // needs nMaxFile of at least 9.
  if (text.size() > ofn->nMaxFile) {
    lastError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::copy(text.begin(), text.end(), ofn->lpstrFile);
  const std::u16string& first = given.paths.front();
  // In a list the zero after the folder stands where the slash was, so the offset is the same in
  // both forms: 3 for "/a/x", and for "/a", zero, "x".
  ofn->nFileOffset = static_cast<WORD>(multiple && given.paths.size() > 1 ? first.substr(0, NameStart(first)).size()
                                                                          : NameStart(first));
  const size_t dot = first.find_last_of(u'.');
  ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos || dot < NameStart(first) ? 0 : dot + 1);
  if (given.filterIndex) ofn->nFilterIndex = given.filterIndex;
  return TRUE;
}

}  // namespace

void AddOpenDialog(HWND dialog, WORD resourceId) {
  std::lock_guard lock(State().lock);
  State().open.push_back({dialog, resourceId});
}

void RemoveOpenDialog(HWND dialog) {
  std::lock_guard lock(State().lock);
  std::erase_if(State().open, [&](const OpenDialog& d) { return d.hwnd == dialog; });
}

// Returns a copy, so the caller can walk it without the lock while dialogs open and close.
std::vector<OpenDialog> OpenDialogs() {
  std::lock_guard lock(State().lock);
  return State().open;
}

}  // namespace corvane::win

using namespace corvane::win;

namespace corvane::uidriver {

void QueueOpenFile(std::vector<std::u16string> paths) {
  std::lock_guard lock(State().lock);
  State().files.push_back({std::move(paths), 0});
}
void QueueSaveFile(std::u16string path, DWORD filterIndex) {
  std::lock_guard lock(State().lock);
  State().files.push_back({{std::move(path)}, filterIndex});
}
void QueueColor(COLORREF color) {
  std::lock_guard lock(State().lock);
  State().colors.emplace_back(color);
}
void QueueFont(const LOGFONTW& font, COLORREF color) {
  std::lock_guard lock(State().lock);
  State().fonts.emplace_back(FontAnswer{font, color});
}
// An answer without paths is a cancel. It keeps its place in the queue, so a test can cancel one
// dialog and answer the next.
void QueueCancelFile() {
  std::lock_guard lock(State().lock);
  State().files.push_back({});
}
void QueueCancelColor() {
  std::lock_guard lock(State().lock);
  State().colors.emplace_back(std::nullopt);
}
void QueueCancelFont() {
  std::lock_guard lock(State().lock);
  State().fonts.emplace_back(std::nullopt);
}
std::vector<FileDialogRecord> FileDialogs() {
  std::lock_guard lock(State().lock);
  return State().asked;
}

// Drops the records and the unused answers but keeps the list of open dialogs, which follows live
// windows and not the test's script.
void ClearAnswers() {
  std::lock_guard lock(State().lock);
  State().asked.clear();
  State().files.clear();
  State().colors.clear();
  State().fonts.clear();
}

}  // namespace corvane::uidriver

extern "C" {

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return AnswerFile(ofn, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return AnswerFile(ofn, true); }

BOOL ChooseColorW(LPCHOOSECOLORW cc) {
  lastError = 0;
  if (!cc) return FALSE;
  const auto answer = Take(State().colors);
  // Two levels of optional: the outer is empty when nothing was queued, the inner when a cancel
  // was queued.
  if (!answer || !*answer) return FALSE;
  cc->rgbResult = **answer & 0x00FFFFFFu;  // the picker knows no alpha
  return TRUE;
}

BOOL ChooseFontW(LPCHOOSEFONTW cf) {
  lastError = 0;
  if (!cf || !cf->lpLogFont) return FALSE;
  const auto answer = Take(State().fonts);
  if (!answer || !*answer) return FALSE;
  *cf->lpLogFont = (*answer)->font;
  // lfHeight may be negative, which in a LOGFONT marks a character height instead of a cell
  // height; the point size needs only its magnitude. Adding 48, half the divisor, rounds to
  // nearest: 13 pixels give (9360 + 48) / 96 = 98, or 9.8 points.
  const LONG height = std::abs((*answer)->font.lfHeight);
  cf->iPointSize = static_cast<INT>((height * 720 + 48) / 96);  // tenths of a point at 96 dpi
  cf->rgbColors = (*answer)->color;
  return TRUE;
}

DWORD CommDlgExtendedError() { return lastError; }

}  // extern "C"
