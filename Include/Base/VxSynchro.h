// Locks and scope guards of the core.
#pragma once
#include "objbase.h"

// The slim reader/writer lock embedded in an object (its member m_srwLock): exclusive when the
// flag is set, shared otherwise.
template <class T>
inline void SRWLockByMode(T* object, bool write) {
  if (write)
    AcquireSRWLockExclusive(&object->m_srwLock);
  else
    AcquireSRWLockShared(&object->m_srwLock);
}
template <class T>
inline void SRWUnlockByMode(T* object, bool write) {
  if (write)
    ReleaseSRWLockExclusive(&object->m_srwLock);
  else
    ReleaseSRWLockShared(&object->m_srwLock);
}
