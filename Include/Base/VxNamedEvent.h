// Object names reserved among all processes through named events: an object holds a named event
// for as long as it holds its name.
#pragma once
#include "Base/VxHandles.h"
#include "objbase.h"

// Reserves a name: the registered name `*name` when not empty, else `defaultName`, else "VxObject";
// a trailing "-ddd" is dropped from the stem. Mode 0 tries the name itself, then stem-001 to
// stem-999; a positive mode numbers from stem-000; a negative mode accepts only the name itself.
// The winner's event (lower case, '\\' and '/' as '|', manual-reset, signalled) goes into `event`,
// the winner becomes `*name` and is returned. Null when nothing could be reserved (with a
// negative mode `*name` is then freed and null).
BSTR NamedEventCreate(BSTR* name, INT mode, CAutoHandle* event, LPCWSTR defaultName);

// An owned named event and the name it reserves.
struct VX_NAMED_EVENT {
  CAutoHandle m_hEvent;
  BSTR m_bstrName = nullptr;

  VX_NAMED_EVENT() = default;
  VX_NAMED_EVENT(const VX_NAMED_EVENT&) = delete;
  VX_NAMED_EVENT& operator=(const VX_NAMED_EVENT&) = delete;
  ~VX_NAMED_EVENT() { Close(); }

  bool IsOpen() const { return m_bstrName && m_bstrName[0] && m_hEvent.IsValid(); }
  void Close();
};

// Closes the holder, then reserves a fresh name from `defaultName` (mode 0).
BSTR NamedEventRecreate(VX_NAMED_EVENT* holder, LPCWSTR defaultName);
