// Named pipes between the processes of one user, over Unix-domain stream sockets (include this
// header beside windows.h).
//
// CreateNamedPipeW makes one server instance of "\\.\pipe\<name>"; a client opens the pipe with
// CreateFileW on that name and talks through ReadFile, WriteFile and CloseHandle. The pipe's
// socket lies in ${XDG_RUNTIME_DIR:-/tmp}/corvane-pipes-<uid>/<namespace>/ (CORVANE_NAMESPACE, as
// for named kernel objects), so that private test namespaces never meet.
//
// - A client may open the pipe as soon as an instance exists; ConnectNamedPipe (blocking, the
//   OVERLAPPED is not used) then takes it at once and fails with ERROR_PIPE_CONNECTED. When every
//   instance has a client, or has one waiting, the open fails with ERROR_PIPE_BUSY; with no
//   instance at all, ERROR_FILE_NOT_FOUND. A client that got in just as the last free instance
//   was taken waits for the next free instance (it gets it at once, ERROR_PIPE_CONNECTED again).
// - Pipes are byte streams in both directions: PIPE_TYPE_MESSAGE and PIPE_READMODE_MESSAGE are
//   refused (ERROR_NOT_SUPPORTED), PIPE_NOWAIT too.
// - A read after the other end closed fails with ERROR_BROKEN_PIPE, a write with ERROR_NO_DATA
//   (never SIGPIPE); a read of an instance that has no client with ERROR_PIPE_LISTENING.
// - DisconnectNamedPipe drops the instance's client and makes it free for the next one; a read or
//   write of the instance waiting on another thread fails at once.
// - A ConnectNamedPipe waiting on another thread is ended by opening the pipe from this process
//   (the usual way for a server to stop its listening thread).
// - WaitNamedPipeW (client side) returns at once with ERROR_FILE_NOT_FOUND when no process serves
//   the pipe, TRUE as soon as an instance is free, ERROR_SEM_TIMEOUT when none became free in time.
// - PeekNamedPipe (client or server end) gives the bytes that a read would return at once; a
//   pipe whose other end closed and that holds nothing more fails with ERROR_BROKEN_PIPE.
#pragma once
#include "win/base.h"
#include "win/file.h"

#define ERROR_PIPE_LISTENING 536

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000u
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008u
#define PIPE_UNLIMITED_INSTANCES 255u
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

extern "C" {

// Buffer sizes and the default time-out are accepted and not used. FILE_FLAG_FIRST_PIPE_INSTANCE
// fails with ERROR_ACCESS_DENIED when the pipe exists already (here or in another process).
HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                        DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
BOOL DisconnectNamedPipe(HANDLE hNamedPipe);
// nTimeOut in ms; NMPWAIT_USE_DEFAULT_WAIT waits 50 ms, NMPWAIT_WAIT_FOREVER without limit.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut);
// Only the byte counts are given: lpBuffer must be null or nBufferSize 0 (nothing is copied);
// lpBytesLeftThisMessage is 0 for a byte pipe.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);

}  // extern "C"
