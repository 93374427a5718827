// The dialogs open in the process, by window and resource id, for the test driver to find.
#pragma once
#include <vector>

#include "win/dialog.h"

namespace corvane::win {

void AddOpenDialog(HWND dialog, WORD resourceId);
void RemoveOpenDialog(HWND dialog);

struct OpenDialog {
  HWND hwnd;
  WORD resourceId;
};
std::vector<OpenDialog> OpenDialogs();

}  // namespace corvane::win
