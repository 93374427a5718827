/*
 * Locks a channel across processes through the existence of a named event; the event is never
 * signalled or waited on here. ChannelLock and ChannelHolder build the same name, so its format
 * must stay identical in both.
 */
#include "DTLocker.h"

#include <string>

#include "Base/VxLog.h"
#include "Devices/VxDeviceWorkers.h"

namespace {
constexpr const char* kSource = "QvDevices\\QvDeviceDT\\DTLocker";
}

DTLocker::~DTLocker() {
  if (m_hFirst) CloseHandle(m_hFirst);
  if (m_hSecond) CloseHandle(m_hSecond);
}

namespace DTHelpers {

std::u16string ChannelLockName(long long serial, int channelIndex) {
  char kitName[32];
  std::snprintf(kitName, sizeof(kitName), "DT %lld", serial);
  char16_t name[MAX_PATH];
  swprintf_s(name, MAX_PATH, u"_DTLock_%hs-%ws%d", kitName, u"Ch", channelIndex);
  return name;
}

std::u16string ChannelHolder(long long serial, int channelIndex) {
  return ChannelLockHolder(ChannelLockName(serial, channelIndex).c_str());
}

HRESULT ChannelLock(long long serial, int channelIndex, CAutoObj<DTLocker>* locker) {
  if (!locker) return E_POINTER;
  const std::u16string name = ChannelLockName(serial, channelIndex);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  // Read at once, before another call can overwrite it; it tells a new event from an existing one.
  const DWORD error = GetLastError();
  VX_ASSERT_AT(kSource, event);
  if (!event) return HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_HANDLE);
  if (error == ERROR_ALREADY_EXISTS) {
    // Opening an existing event also yields a handle, and keeping it would hold the name alive
    // after its real holder has gone.
    CloseHandle(event);
    return HRESULT_FROM_WIN32(ERROR_BUSY);
  }
  locker->Set(new DTLocker(event, nullptr));
  return S_OK;
}

}  // namespace DTHelpers
