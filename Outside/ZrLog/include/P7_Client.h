/* The C interface of the trace module Corvane.ZrLog.x64 (libs/Corvane.ZrLog.x64.so).
 *
 * Clients are looked up by name (GetProcAddress); the fn* types below are the matching pointers.
 * Handles are opaque. Names and formats are UTF-16 (char16_t); file and function names are 8-bit
 * (UTF-8) text. Everything written ends up as UTF-8 text files.
 *
 * Client argument text (P7_Client_Create): options "/P7.<Key>=<value>" separated by blanks, keys
 * without regard to ASCII case, unknown keys ignored. A value in double quotes may hold blanks; an
 * unquoted value runs up to the next " /P7." (a stray leading or trailing quote is dropped). A
 * missing, empty or unreadable value takes its default:
 *   /P7.Pool=16384        queue of lines waiting for the disk, in KB (16 .. 1048576)
 *   /P7.Trc.Verb=0        lowest level written by the client's channels; lower levels are dropped
 *   /P7.Dir=<folder>      default: $CORVANE_LOGDIR, else the folder "logs" beside the executable;
 *                         created when missing
 *   /P7.FileName=<prefix> default: empty; '/', '\' and control characters become '_'
 *   /P7.Roll=100mb        size of one file: a number with b, kb, mb or gb (1024 based, no unit =
 *                         bytes); a line that would take the current file past it starts a new file
 *   /P7.Files=10          files kept per prefix and folder (the current one included); the oldest
 *                         are deleted; 0 reads as the default
 *   /P7.Sink=FileTxt      the only sink: text files (the value is accepted and not used)
 *   /P7.Format="[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms"
 *                         %tm local time "YYYY-MM-DD HH:MM:SS.mmm", %mn module name, %ti thread id
 *                         (decimal), %tn registered thread name, %lv level name (TRACE, DEBUG,
 *                         INFO, WARNING, ERROR, CRITICAL), %fs source file as given, %fl line,
 *                         %fn function, %ms message, %% a percent sign; other text is copied. Every
 *                         line ends with "\n".
 *
 * File names: <prefix>_YYYYMMDD-HHMMSS-mmm.log (local time of the file's creation; without the
 * "_" when the prefix is empty), and <prefix>_YYYYMMDD-HHMMSS-mmm_<n>.log (n = 1, 2, ...) when
 * that name exists. Counting files for /P7.Files sees only names of exactly this shape; files of
 * earlier runs count as older than those of this client.
 *
 * Writing: P7_Trace_Add formats the line on the calling thread and appends it to the client's
 * bounded queue (/P7.Pool bytes in all, split into a few shards so that threads seldom meet on a
 * lock); the client's own writer thread writes it, within about 2 ms, the lines of all threads in
 * the order of the calls. A full queue drops the line at once (the call gives 0) and counts it;
 * the writer then writes a WARNING line of module "ZrLog" with the number of lines lost (dropped,
 * or not written because the disk refused them). No call waits for the disk.
 *
 * Holds: Create and Get_Shared give one hold each, Release drops one and returns the holds left.
 * A channel holds its client. Sharing a handle under a name does not hold it; the name goes away
 * with the handle's last hold. Releasing the client's last hold writes every queued line, closes
 * the file and stops the writer thread. Unloading the module does the same for clients still open.
 *
 * P7_Set_Crash_Handler installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that
 * only write the lines still queued (best effort), then restore the handlers they replaced and let
 * the signal take its course.
 */
#pragma once
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* hP7_Client;
typedef void* hP7_Trace;
typedef void* hP7_Trace_Module;
typedef int32_t tP7_BOOL; /* 1 true, 0 false */

/* Options of a trace channel; none exist, pass a null pointer. */
typedef struct stTrace_Conf stTrace_Conf;

enum eP7Trace_Level {
  EP7TRACE_LEVEL_TRACE = 0,
  EP7TRACE_LEVEL_DEBUG = 1,
  EP7TRACE_LEVEL_INFO = 2,
  EP7TRACE_LEVEL_WARNING = 3,
  EP7TRACE_LEVEL_ERROR = 4,
  EP7TRACE_LEVEL_CRITICAL = 5
};

void P7_Set_Crash_Handler(void);

/* Null when the text cannot be used: the folder cannot be made or the first file not created. */
hP7_Client P7_Client_Create(const char16_t* i_pArgs);
/* The client shared under the name, with a new hold; null when there is none. */
hP7_Client P7_Client_Get_Shared(const char16_t* i_pName);
/* 0 when the name is empty or already names another client. */
tP7_BOOL P7_Client_Share(hP7_Client i_hClient, const char16_t* i_pName);
uint32_t P7_Client_Release(hP7_Client i_hClient);

/* A channel writing into the client; its verbosity is the client's /P7.Trc.Verb. */
hP7_Trace P7_Trace_Create(hP7_Client i_hClient, const char16_t* i_pName, const stTrace_Conf* i_pConf);
hP7_Trace P7_Trace_Get_Shared(const char16_t* i_pName);
tP7_BOOL P7_Trace_Share(hP7_Trace i_hTrace, const char16_t* i_pName);
/* Thread id 0 means the calling thread. The name is what %tn prints. */
tP7_BOOL P7_Trace_Register_Thread(hP7_Trace i_hTrace, const char16_t* i_pName, uint32_t i_dwThreadId);
tP7_BOOL P7_Trace_Unregister_Thread(hP7_Trace i_hTrace, uint32_t i_dwThreadId);
/* The channel's module handle for the name (the same handle for the same name); valid as long as
 * the channel. */
tP7_BOOL P7_Trace_Register_Module(hP7_Trace i_hTrace, const char16_t* i_pName, hP7_Trace_Module* o_hModule);
/* Queues one line when the level is at least the verbosity. The format is the platform's printf
 * dialect (%s and %ws char16_t*, %hs and %S char*, %I64d, ...). The module handle may be null.
 * 1 when the line was queued, 0 when it was filtered or dropped. */
tP7_BOOL P7_Trace_Add(hP7_Trace i_hTrace, uint16_t i_wTrace_ID, int32_t i_eLevel, hP7_Trace_Module i_hModule,
                      uint16_t i_wLine, const char* i_pFile, const char* i_pFunction, const char16_t* i_pFormat, ...);
uint32_t P7_Trace_Release(hP7_Trace i_hTrace);

typedef void (*fnP7_Set_Crash_Handler)(void);
typedef hP7_Client (*fnP7_Client_Create)(const char16_t*);
typedef hP7_Client (*fnP7_Client_Get_Shared)(const char16_t*);
typedef tP7_BOOL (*fnP7_Client_Share)(hP7_Client, const char16_t*);
typedef uint32_t (*fnP7_Client_Release)(hP7_Client);
typedef hP7_Trace (*fnP7_Trace_Create)(hP7_Client, const char16_t*, const stTrace_Conf*);
typedef hP7_Trace (*fnP7_Trace_Get_Shared)(const char16_t*);
typedef tP7_BOOL (*fnP7_Trace_Share)(hP7_Trace, const char16_t*);
typedef tP7_BOOL (*fnP7_Trace_Register_Thread)(hP7_Trace, const char16_t*, uint32_t);
typedef tP7_BOOL (*fnP7_Trace_Unregister_Thread)(hP7_Trace, uint32_t);
typedef tP7_BOOL (*fnP7_Trace_Register_Module)(hP7_Trace, const char16_t*, hP7_Trace_Module*);
typedef tP7_BOOL (*fnP7_Trace_Add)(hP7_Trace, uint16_t, int32_t, hP7_Trace_Module, uint16_t, const char*,
                                   const char*, const char16_t*, ...);
typedef uint32_t (*fnP7_Trace_Release)(hP7_Trace);

#ifdef __cplusplus
}
#endif
