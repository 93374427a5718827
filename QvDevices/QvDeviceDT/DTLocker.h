// The cross-process lock of a DekTec output channel: a named auto-reset event whose existence says
// that some process plays out on the channel. The platform's names are per user and die with their
// holder, so a crashed holder frees the channel; the platform tells which process holds one.
#pragma once
#include "Base/VxAutoObj.h"
#include "windows.h"

// Owns two kernel handles and closes both when it is destroyed; the channel lock keeps its event in
// the first.
class DTLocker : public AutoObjBase<DTLocker, IUnknown> {
 public:
  DTLocker(HANDLE first, HANDLE second) : m_hFirst(first), m_hSecond(second) {}
  ~DTLocker() override;

 private:
  HANDLE m_hFirst;
  HANDLE m_hSecond;
};

namespace DTHelpers {

// "_DTLock_DT <serial>-Ch<index>".
std::u16string ChannelLockName(long long serial, int channelIndex);
// Who holds the channel's lock: "process <id> (<program>)"; empty while nobody holds it.
std::u16string ChannelHolder(long long serial, int channelIndex);
// Takes the channel: S_OK with the holder in `locker`; 0x800700AA (busy) when the channel's lock
// exists already, in this process or another; the system's error when the event cannot be made.
HRESULT ChannelLock(long long serial, int channelIndex, CAutoObj<DTLocker>* locker);

}  // namespace DTHelpers
