#include "Devices/VxPullImpl.h"

namespace VxPullImpl {

CPullCore::CPullCore() { InitializeCriticalSection(&m_csPull); }

CPullCore::~CPullCore() {
  SourceClear();
  DeleteCriticalSection(&m_csPull);
}

CComBSTR CPullCore::ReaderNameGet() {
  CAutoCS lock(&m_csPull);
  return m_bsReader;
}

CComBSTR CPullCore::SourceNameGet() {
  CAutoCS lock(&m_csPull);
  return m_bsName;
}

bool CPullCore::HasSource() {
  CAutoCS lock(&m_csPull);
  return m_pSource != nullptr;
}

void CPullCore::StreamRelease() {
  if (!m_pStream) return;
  const LARGE_INTEGER start{};
  m_pStream->Seek(start, STREAM_SEEK_SET, nullptr);
  CoReleaseMarshalData(m_pStream);
  m_pStream.Release();
}

void CPullCore::SourceSet(IUnknown* source, BSTR name) {
  CComQIPtr<IVxSource> pull(source);
  CComPtr<IVxSource> old;  // released after the lock
  CAutoCS lock(&m_csPull);
  old.Attach(m_pSource.Detach());
  m_pSource = pull;
  m_bsReader = name;
  StreamRelease();
  CComPtr<IUnknown> identity;
  if (source) source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (identity) CoMarshalInterThreadInterfaceInStream(IID_IUnknown, identity, &m_pStream);
}

void CPullCore::SourceClear() {
  CComPtr<IVxSource> old;
  CAutoCS lock(&m_csPull);
  old.Attach(m_pSource.Detach());
  StreamRelease();
}

CPullCore::Cycle CPullCore::CycleGet() {
  CAutoCS lock(&m_csPull);
  return Cycle{m_pSource, m_bsReader, m_bsName};
}

void CPullCore::SourceHold(IVxSource* source) {
  CComPtr<IVxSource> old;
  CAutoCS lock(&m_csPull);
  old.Attach(m_pSource.Detach());
  m_pSource = source;
}

void CPullCore::SourceFromStream() {
  CAutoCS lock(&m_csPull);
  if (!m_pStream) return;
  const LARGE_INTEGER start{};
  m_pStream->Seek(start, STREAM_SEEK_SET, nullptr);
  CComPtr<IUnknown> object;
  if (SUCCEEDED(CoUnmarshalInterface(m_pStream, IID_IUnknown, reinterpret_cast<void**>(&object))))
    m_pSource = CComQIPtr<IVxSource>(object);
  m_pStream.Release();  // the normal data is used up
}

}  // namespace VxPullImpl
