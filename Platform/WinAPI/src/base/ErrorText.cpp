// FormatMessageW over the system's table of message texts (English, as documented for each code).
#include <cstring>
#include <string>

#include "win/errortext.h"
#include "win/memory.h"

namespace {

// Looks up a fixed English message for an error code and hands it to the caller as UTF-16 text
// ending in CR LF. FormatMessageW checks its flags, passes the code to FindText, sizes or
// allocates the output and copies the text into it. FindText binary-searches kMessages, so the
// table must stay in ascending order of code or existing entries stop being found. The table is
// constant and the functions share no mutable state; failures are reported through the thread's
// last error and a return of 0.
struct MessageText {
  // Compared as an unsigned number, which is why the 0x8000xxxx HRESULTs sort after the small
  // Win32 codes. Each code should appear once, since the search returns whichever match it meets
  // first.
  DWORD code;
  // Stored without a trailing line break, because FormatMessageW appends one to every message.
  const char16_t* text;
};

// Win32 error codes, and HRESULTs that are not FACILITY_WIN32 codes, in ascending order.
constexpr MessageText kMessages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {15, u"The system cannot find the drive specified."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {25, u"The drive cannot locate a specific area or track on the disk."},
    {29, u"The system cannot write to the specified device."},
    {30, u"The system cannot read from the specified device."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {82, u"The directory or file cannot be created."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {111, u"The file name is too long."},
    {112, u"There is not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {121, u"The semaphore timeout period has expired."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {128, u"There are no child processes to wait for."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {160, u"One or more arguments are not correct."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"%1 is not a valid Win32 application."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {230, u"The pipe state is invalid."},
    {231, u"All pipe instances are busy."},
    {232, u"The pipe is being closed."},
    {233, u"No process is on the other end of the pipe."},
    {234, u"More data is available."},
    {258, u"The wait operation timed out."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {288, u"Attempt to release mutex not owned by caller."},
    {298, u"Too many posts were made to a semaphore."},
    {299, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, u"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, u"Attempt to access invalid address."},
    {534, u"Arithmetic result exceeded 32 bits."},
    {535, u"There is a process on other end of the pipe."},
    {536, u"Waiting for a process to open the other end of the pipe."},
    {574, u"{Application Error}\r\nThe exception %s (0x%08lx) occurred in the application at location 0x%08lx."},
    {735, u"{Abandoned}\r\nThe wait was abandoned."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, u"Overlapped I/O event is not in a signaled state."},
    {997, u"Overlapped I/O operation is in progress."},
    {998, u"Invalid access to memory location."},
    {1004, u"Invalid flags."},
    {1011, u"The configuration registry key could not be opened."},
    {1012, u"The configuration registry key could not be read."},
    {1013, u"The configuration registry key could not be written."},
    {1015, u"The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
            u"or the system's memory image of the file is corrupted, or the file could not be recovered because "
            u"the alternate copy or log was absent or corrupted."},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1056, u"An instance of the service is already running."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, u"A dynamic link library (DLL) initialization routine failed."},
    {1131, u"A potential deadlock condition has been detected."},
    {1168, u"Element not found."},
    {1223, u"The operation was canceled by the user."},
    {1225, u"The remote computer refused the network connection."},
    {1400, u"Invalid window handle."},
    {1407, u"Cannot find window class."},
    {1410, u"Class already exists."},
    {1411, u"Class does not exist."},
    {1412, u"Class still has open windows."},
    {1413, u"Invalid index."},
    {1444, u"The thread identifier is invalid."},
    {1460, u"This operation returned because the timeout period expired."},
    {1629, u"Data supplied is of wrong type."},
    {1630, u"Data of this type is not supported."},
    {1812, u"The specified image file did not contain a resource section."},
    {1813, u"The specified resource type cannot be found in the image file."},
    {1814, u"The specified resource name cannot be found in the image file."},
    {1815, u"The specified resource language ID cannot be found in the image file."},
    {4317, u"The operation identifier is not valid."},
    {5010, u"The object already exists."},
    {5023, u"The group or resource is not in the correct state to perform the requested operation."},
    {14001, u"The application has failed to start because its side-by-side configuration is incorrect. Please see "
             u"the application event log or use the command-line sxstrace.exe tool for more detail."},
    {14007, u"The requested lookup key was not found in any active activation context."},
    {0x80004001u, u"Not implemented"},
    {0x80004002u, u"No such interface supported"},
    {0x80004003u, u"Invalid pointer"},
    {0x80004004u, u"Operation aborted"},
    {0x80004005u, u"Unspecified error"},
    {0x8000FFFFu, u"Catastrophic failure"},
};

// Accepts a plain Win32 code or an HRESULT. 0x80070005 has the high word 0x8007, so it is cut down
// to 5 and gives "Access is denied."; 0x80004005 has another high word and is searched for whole.
// The result points at a static literal, so it needs no release.
const char16_t* FindText(DWORD code) {
  // A FACILITY_WIN32 HRESULT carries the Win32 code in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  // The candidates are the half-open range [lo, hi), so hi starts one past the last entry, and its
  // value follows the table when entries are added.
  size_t lo = 0, hi = sizeof(kMessages) / sizeof(kMessages[0]);
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kMessages[mid].code == code) return kMessages[mid].text;
    // mid has already been compared, so lo moves past it. With lo = mid the loop would never end
    // once a single candidate is left, as mid then equals lo.
    if (kMessages[mid].code < code) lo = mid + 1;
    else hi = mid;
  }
  // The range is empty, so the code is not listed; 7, for example, falls between the entries 6 and
  // 8. The caller turns null into ERROR_MR_MID_NOT_FOUND.
  return nullptr;
}

}  // namespace

// Returns the number of UTF-16 units written without the terminating null, or 0 on failure. Every
// message has at least its CR LF, so 0 cannot be mistaken for a success. The last error is set on
// the failure paths and left alone on success.
extern "C" DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  constexpr DWORD kOtherSources = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
  // The system table must be asked for and must be the sole source: adding the string or module
  // flag fails the call even when the system flag is present. A null lpBuffer is refused in both
  // buffer modes, which the pointer store in the allocating branch relies on.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & kOtherSources) || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* found = FindText(dwMessageId);
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const size_t textLength = std::char_traits<char16_t>::length(found);
  // "Access is denied." has 17 units, so length is 19 and the buffer needs 20 units with the null.
  const DWORD length = static_cast<DWORD>(textLength + 2);  // with "\r\n"
  char16_t* out = nullptr;
  // In this mode lpBuffer is really the address of the caller's pointer, hence the cast when the
  // result is stored. The caller then owns the block and releases it with LocalFree.
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // nSize is then the least size to allocate.
    const size_t units = (length + 1 > nSize ? length + 1 : nSize);
    // Flags of 0 ask for fixed memory, whose handle is the address itself, so the result can be
    // used as a pointer. LocalAlloc takes bytes, hence the multiplication. The block is not
    // zeroed; units beyond the terminator stay undefined when nSize asked for more.
    out = static_cast<char16_t*>(LocalAlloc(0, units * sizeof(char16_t)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<char16_t**>(lpBuffer) = out;
  } else {
    // nSize counts UTF-16 units, not bytes, and must cover the null too. For a length of 19, 19 is
    // refused and 20 accepted. A short buffer is left untouched rather than given a truncated
    // message.
    if (nSize < length + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    out = lpBuffer;
  }
  memcpy(out, found, textLength * sizeof(char16_t));
  out[textLength] = u'\r';
  out[textLength + 1] = u'\n';
  // This is index length, the last of the length + 1 units that both branches guarantee.
  out[textLength + 2] = 0;
  return length;
}
