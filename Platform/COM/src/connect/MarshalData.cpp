// Marshal data: a token in the stream for an entry of a process-wide table that holds the
// interface pointer with its reference. The table lets normal data be used once only and lets
// CoReleaseMarshalData find the reference of data that was never unmarshalled.
#include "connect/MarshalData.h"

#include <mutex>
#include <unordered_map>

namespace corvane::com {
namespace {

constexpr DWORD kSignature = 0x4D465643;  // "CVFM"

struct Record {
  DWORD signature;
  DWORD mshlflags;
  IID iid;
  ULONGLONG token;
};
static_assert(sizeof(Record) == 32);

struct Entry {
  IUnknown* itf;  // holds the reference of the marshal data
  DWORD mshlflags;
};

struct Table {
  std::mutex lock;
  std::unordered_map<ULONGLONG, Entry> entries;
  ULONGLONG next = 1;
};

// Never destroyed: marshal data may be released from static destructors at exit.
Table& Marshalled() {
  static Table* table = new Table;
  return *table;
}

HRESULT ReadRecord(IStream* stm, Record* record) {
  ULONG read = 0;
  const HRESULT hr = stm->Read(record, sizeof *record, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof *record) return STG_E_READFAULT;
  return record->signature == kSignature ? S_OK : RPC_E_INVALID_OBJREF;
}

}  // namespace

DWORD MarshalDataSize() { return sizeof(Record); }

HRESULT CheckMarshalContext(DWORD destContext) {
  return destContext == MSHCTX_INPROC || destContext == MSHCTX_CROSSCTX ? S_OK : E_NOTIMPL;
}

HRESULT WriteMarshalData(IStream* stm, REFIID riid, IUnknown* unk, DWORD destContext, DWORD mshlflags) {
  if (!stm || !unk) return E_INVALIDARG;
  if (mshlflags & ~static_cast<DWORD>(MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK | MSHLFLAGS_NOPING))
    return E_INVALIDARG;
  if (mshlflags & MSHLFLAGS_TABLEWEAK) return E_NOTIMPL;
  HRESULT hr = CheckMarshalContext(destContext);
  if (FAILED(hr)) return hr;
  IUnknown* itf = nullptr;
  hr = unk->QueryInterface(riid, reinterpret_cast<void**>(&itf));
  if (FAILED(hr)) return hr;

  Table& table = Marshalled();
  Record record{kSignature, mshlflags & MSHLFLAGS_TABLESTRONG, riid, 0};
  {
    std::lock_guard guard(table.lock);
    record.token = table.next++;
    table.entries.emplace(record.token, Entry{itf, record.mshlflags});
  }
  ULONG written = 0;
  hr = stm->Write(&record, sizeof record, &written);
  if (SUCCEEDED(hr) && written != sizeof record) hr = STG_E_MEDIUMFULL;
  if (FAILED(hr)) {
    {
      std::lock_guard guard(table.lock);
      table.entries.erase(record.token);
    }
    itf->Release();
  }
  return hr;
}

HRESULT ReadMarshalData(IStream* stm, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!stm) return E_INVALIDARG;
  Record record;
  HRESULT hr = ReadRecord(stm, &record);
  if (FAILED(hr)) return hr;

  IUnknown* itf = nullptr;
  {
    Table& table = Marshalled();
    std::lock_guard guard(table.lock);
    const auto it = table.entries.find(record.token);
    if (it == table.entries.end()) return CO_E_OBJNOTCONNECTED;
    itf = it->second.itf;
    if (it->second.mshlflags & MSHLFLAGS_TABLESTRONG)
      itf->AddRef();  // the table keeps its own
    else
      table.entries.erase(it);  // the reference goes to the caller
  }
  if (IsEqualIID(riid, IID_NULL) || IsEqualIID(riid, record.iid)) {
    *ppv = itf;
    return S_OK;
  }
  hr = itf->QueryInterface(riid, ppv);
  itf->Release();
  return hr;
}

HRESULT ReleaseMarshalData(IStream* stm) {
  if (!stm) return E_INVALIDARG;
  Record record;
  const HRESULT hr = ReadRecord(stm, &record);
  if (FAILED(hr)) return hr;
  IUnknown* itf = nullptr;
  {
    Table& table = Marshalled();
    std::lock_guard guard(table.lock);
    const auto it = table.entries.find(record.token);
    if (it == table.entries.end()) return CO_E_OBJNOTCONNECTED;
    itf = it->second.itf;
    table.entries.erase(it);
  }
  itf->Release();
  return S_OK;
}

}  // namespace corvane::com

extern "C" {

HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD dwDestContext, LPVOID, DWORD mshlflags) {
  return corvane::com::WriteMarshalData(pStm, riid, pUnk, dwDestContext, mshlflags);
}

HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv) {
  return corvane::com::ReadMarshalData(pStm, riid, ppv);
}

HRESULT CoReleaseMarshalData(LPSTREAM pStm) { return corvane::com::ReleaseMarshalData(pStm); }

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm) {
  if (!ppStm) return E_INVALIDARG;
  *ppStm = nullptr;
  if (!pUnk) return E_INVALIDARG;
  IStream* stm = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stm);
  if (FAILED(hr)) return hr;
  hr = corvane::com::WriteMarshalData(stm, riid, pUnk, MSHCTX_INPROC, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) {
    stm->Release();
    return hr;
  }
  LARGE_INTEGER start{};
  stm->Seek(start, STREAM_SEEK_SET, nullptr);  // a memory stream always seeks to its start
  *ppStm = stm;
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv) {
  if (!pStm) {
    if (ppv) *ppv = nullptr;
    return E_INVALIDARG;
  }
  const HRESULT hr = corvane::com::ReadMarshalData(pStm, iid, ppv);
  pStm->Release();
  return hr;
}

}  // extern "C"
