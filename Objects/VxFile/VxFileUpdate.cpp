// The decoding chains: rebuilding a chain for a path, preparing the opposite chain on a thread of
// its own, and the host processes of chains decoded out of process.
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPaths.h"
#include "Base/VxStrUtil.h"
#include "Base/VxUrlMask.h"
#include "CoVxFile.h"
#include "CoVxFileDS_I.h"
#include "CoVxFileSink_I.h"
#include "VxFileSources.h"
#include "XML/XMLProps.h"
#include "com/guid.h"

namespace {

constexpr const char* kSource = "Objects\\VxFile\\VxFileUpdate";
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);     // ERROR_BUSY
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // ERROR_TIMEOUT
// The outside decoder's file class, the "ffmpeg" back-end.
constexpr CLSID kDecoderClass = corvane::com::GuidFromText("D6FC798C-B43E-43EB-B135-5F87CF93B984");
constexpr int kExternAttempts = 8;

// For log lines only: on a 64-bit build the upper half of the pointer is cut off.
UINT Address(const void* object) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(object)); }

std::u16string Masked(LPCWSTR text) { return MaskUrl(text ? text : u""); }
std::u16string NamePart(const std::u16string& path) { return MaskUrlName(path); }

// An empty result covers a null object, a failed call and a chain without a path alike.
std::u16string PathOf(IVxFile* file) {
  CComBSTR path;
  if (file) file->FileNameGet(&path);
  return path.m_str ? path.m_str : u"";
}

// A missing object or a failed read counts as false, so a source that does not know the key needs
// no special handling.
bool PropTrue(IVxProps* props, LPCWSTR key) {
  CComBSTR value;
  return props && SUCCEEDED(props->PropsGet(CComBSTR(key), &value)) && StrIsTrue(value.m_str);
}

}  // namespace

// The update thread's parameters.
struct CCoVxFile::UpdateBlock {
  // Kept alive by the reference UpdateNext_I takes before it creates the thread; the thread gives
  // it back as its last step.
  CCoVxFile* file;
  INT counter;
  bool tryLock;
  bool rebuild;
};

// The nodes whose "file" settings a chain opening `path` receives: those of the waiting next file
// when it is that path, else the current file's.
VxFileNodes CCoVxFile::SettingsFor_I(const std::u16string& path) const {
  VxFileNodes nodes = m_nodes;
  XMLNodePtr next = VxFileNextNode(m_nodes, false);
  if (next.IsEmpty()) return nodes;
  CComBSTR nextPath;
  PropsGetStr(next.Peek(), u"path", nextPath);
  // Only the file node is exchanged in the copy; the object's other nodes and m_nodes itself stay
  // as they are. The paths must match exactly, including case.
  if (nextPath.m_str && path == nextPath.m_str) nodes.file = next;
  return nodes;
}

double CCoVxFile::PrerollIn() const { return PropsDoubleGet(m_nodes.file, u"preroll-in", 1.0); }

// Brings the chain of `counter` to `path`, or to the current file when it is null. The result is
// kBusy when the lock was tried and taken, kTimeout when the counter is no longer ahead of a
// playing object, S_FALSE when the chain was kept and only refreshed, and otherwise what the
// initialisation or creation gave.
HRESULT CCoVxFile::UpdateFile_I(INT counter, LPCWSTR path, bool rewind, double start, bool tryLock, LPCSTR caller,
                                bool rebuild) {
  void* const tag = const_cast<char16_t*>(u"UpdateFile_I");
  const std::u16string current = m_path.Copy();
  bool tried = false;
  if (tryLock) {
    if (!m_lockObject.WriteLock(false, tag)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::UpdateFile_I",
                  u"WARNING !!! CVxFile::UpdateFile_I(%d/%d(%ws)->%ws) %hs - [FILE] TryEnterCriticalSection() BUSY\n",
                  counter, ChainCurrent(), NamePart(PathOf(CComQIPtr<IVxFile>(ChainGet(counter)))).c_str(),
                  NamePart(current).c_str(), caller);
      return kBusy;
    }
    tried = true;
  }
  // While the object is above the stopped state only a chain ahead of the current one may be
  // touched: with chain 4 current, an update for 4 or less is given up and one for 5 goes on. The
  // check comes before the waiting lock, so a late update does not queue for it.
  if (StateRead() > eVxS_Stopped && counter <= ChainCurrent()) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::UpdateFile_I",
                u"WARNING !!! CVxFile::UpdateFile_I(%d/%d->%ws) %hs - [FILE] TIMEOUT\n", counter, ChainCurrent(),
                NamePart(current).c_str(), caller);
    if (tried) m_lockObject.WriteUnlock();
    return kTimeout;
  }
  const std::u16string target = path ? std::u16string(path) : current;
  // This lock waits. After a successful try the same thread takes a second level first and gives
  // the first one back afterwards, so the object is not unlocked in between.
  CRWSynchroLock lock(&m_lockObject, true, tag);
  if (tried) m_lockObject.WriteUnlock();  // one level is held from here
  if (target.empty()) return E_INVALIDARG;
  // A forced rebuild skips the comparison with the held path and opens the source anew even when
  // it is the same file.
  if (!rebuild) {
    CComQIPtr<IVxFile> chain(ChainGet(counter));
    if (chain) {
      if (const std::optional<HRESULT> kept = ChainShortcut_I(counter, chain, target, rewind, start, caller))
        return *kept;
    }
  }
  return ChainBuild_I(counter, target, start);
}

// Nothing when the chain holds another path (it is rebuilt); otherwise the chain is re-initialised
// (rewind, or a preparation under way: InitFile's result) or its information refreshed (S_FALSE).
std::optional<HRESULT> CCoVxFile::ChainShortcut_I(INT counter, IVxFile* chain, const std::u16string& path, bool rewind,
                                                  double start, LPCSTR caller) {
  const std::u16string held = PathOf(chain);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateFile_I", u"CVxFile::UpdateFile_I(%d/%d(%ws)->%ws) %hs Rewind:%d [FILE]\n",
              counter, ChainCurrent(), NamePart(held).c_str(), NamePart(path).c_str(), caller, rewind ? 1 : 0);
  if (VarBstrCmp(CComBSTR(held.c_str()), CComBSTR(path.c_str()), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) return std::nullopt;
  // A negative m_nUpdateOpposite marks a preparation under way; the chain must then start from its
  // beginning, as for a rewind.
  if (rewind || m_nUpdateOpposite.load() < 0) return InitFile(chain, PrerollIn(), start, PlayRateGet());
  CRWSynchroLock data(&m_lockProps, true);
  InfoUpdate_I(chain);
  // A success code, so callers testing with SUCCEEDED go on, yet it can be told from a fresh
  // initialisation.
  return S_FALSE;
}

// Creates the source for the path, opens it and initialises it; a failed initialisation goes on to
// the other back-end. UpdateFile_I calls it with the object's write lock held.
HRESULT CCoVxFile::ChainBuild_I(INT counter, const std::u16string& path, double start) {
  XMLNodePtr options;
  if (FAILED(CoXMLNode::CreateNamed(options, u"decode", nullptr))) return E_OUTOFMEMORY;
  const eVxFileSourceKind kind = VxFileSourceFor(path.c_str(), PropsBoolGet(m_nodes.file, u"image.force_ffmpeg", 0) != 0);
  std::u16string backEnd;
  XMLNodePtr row;
  CComBSTR line;
  HRESULT hr = S_OK;
  // Sender references and pictures have sources of their own and get no options line: `line` and
  // `backEnd` stay empty, and OpenFallback_I later reads the empty back-end name.
  if (kind == eVxFSK_ObjectRef || kind == eVxFSK_Image) {
    hr = InnerSourceCreate_I(counter, kind);
  } else {
    hr = DecoderCreate_I(counter, path, options.Peek(), backEnd, row);
    line = VxFileOptionsLine(SettingsFor_I(path), options.Peek());
  }
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxFile> file(ChainGet(counter));
  if (!file) return E_UNEXPECTED;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateFile_I", u"CVxFile::UpdateFile_I(%d) %ws FileNameSet(%ws, '%ws')\n",
              counter, backEnd.c_str(), Masked(path.c_str()).c_str(), MaskUrlsInLine(line.m_str ? line.m_str : u"").c_str());
  ChainOpen_I(file, path, line, backEnd);
  hr = InitFile(file, PrerollIn(), start, PlayRateGet());
  // The path alone may not show that a source is live or comes from a network, so an apparent file
  // is asked after its initialisation and reclassified as a stream when it says so.
  if (m_eSourceKind.load() == eVxFSK_File) {
    CComQIPtr<IVxProps> props(file);
    if (PropTrue(props, u"live") || PropTrue(props, u"info::network")) m_eSourceKind = eVxFSK_Stream;
  }
  if (SUCCEEDED(hr)) return hr;
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::UpdateFile_I",
              u"###Err### CVxFile::UpdateFile_I(%d)- pFileItem->InitFile(%ws,%ws) FAILED hr = %08X\n", counter,
              backEnd.c_str(), Masked(path.c_str()).c_str(), static_cast<UINT>(hr));
  return OpenFallback_I(counter, path, backEnd, row, line, start, hr);
}

// Hands the path and options to the chain's source (its result is not used: the initialisation
// tells). The DirectShow source keeps the options as its settings, so it is named again after them.
void CCoVxFile::ChainOpen_I(IVxFile* file, const std::u16string& path, BSTR line, const std::u16string& backEnd) {
  file->FileNameSet(CComBSTR(path.c_str()), line);
  if (backEnd != u"dshow") return;
  if (CComQIPtr<IVxProps> props{file}) props->PropsSet(CComBSTR(u"decode"), CComBSTR(u"dshow"));
}

HRESULT CCoVxFile::InnerSourceCreate_I(INT counter, eVxFileSourceKind kind) {
  // The old chain goes before the new source is made, so a failed creation leaves the slot empty.
  ChainDrop_I(counter);
  CComPtr<IVxObject_I> made;
  const HRESULT hr = kind == eVxFSK_ObjectRef ? CreateVxFileSink_I(&made, m_pXMLProps, GetUnknown())
                                               : CreateVxFileImg_I(&made, m_pXMLProps);
  if (FAILED(hr)) return hr;
  ChainSet(counter, made);
  m_watchDog.StopRequest();  // nothing to watch
  m_eSourceKind = kind;
  return hr;
}

HRESULT CCoVxFile::DecoderCreate_I(INT counter, const std::u16string& path, CoXMLNode* options, std::u16string& backEnd,
                                   XMLNodePtr& row) {
  CComBSTR decode;
  PropsGetStr(m_nodes.file.Peek(), u"decode", decode);
  const eVxFileDecode choice = VxFileDecodeChoice(decode.m_str);
  // The file type table is consulted unless the file's settings ask for "ffmpeg" outright. The row
  // is handed back to the caller because the fallback needs it again.
  if (choice != eVxFD_FFmpeg && m_pDecodeParser) row = m_pDecodeParser->GetFileType_new(path.c_str());
  backEnd = VxFileDecodeOptionsFill(choice, row, m_nodes, options);
  const HRESULT hr = CreateVxFile_I(counter, backEnd.c_str());
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::UpdateFile_I",
                u"###Err### CVxFile::UpdateFile_I(%d)- CreateVxFile_I(%ws,%ws) FAILED hr = %08X\n", counter,
                backEnd.c_str(), Masked(path.c_str()).c_str(), static_cast<UINT>(hr));
    return hr;
  }
  m_eSourceKind = VxFileIsStreamPath(m_path.Copy().c_str()) ? eVxFSK_Stream : eVxFSK_File;
  // Read after the creation on purpose: DecoderInProcess_I may have switched "external_process"
  // off for this file, and then there is no host to watch.
  if (backEnd == u"ffmpeg" && PropsBoolGet(m_nodes.object, u"external_process", 0)) Start_WD();
  return hr;
}

// Second attempt with the other back-end: "ffmpeg" goes to "dshow", while "dshow" and the empty
// name of an inner source go to "ffmpeg". It runs when "decode.fallback" is set, and for pictures
// regardless of that setting. Without it the chain is dropped and the first failure is returned
// unchanged.
HRESULT CCoVxFile::OpenFallback_I(INT counter, const std::u16string& path, const std::u16string& backEnd,
                                  const XMLNodePtr& row, CComBSTR& line, double start, HRESULT failure) {
  const bool image = m_eSourceKind.load() == eVxFSK_Image;
  if (!PropsBoolGet(m_nodes.file, u"decode.fallback", 0) && !image) {
    ChainDrop_I(counter);
    return failure;
  }
  const bool toDShow = !backEnd.empty() && backEnd != u"dshow";
  HRESULT hr = CreateVxFile_I(counter, toDShow ? u"dshow" : u"ffmpeg");
  if (FAILED(hr)) return hr;
  XMLNodePtr options;
  if (FAILED(CoXMLNode::CreateNamed(options, u"decode", nullptr))) return E_OUTOFMEMORY;
  // With no row from the file type table, the DirectShow attempt keeps the options line of the
  // first one.
  if (toDShow && !row.IsEmpty()) {
    VxFileDecodeOptionsFill(eVxFD_DShow, row, m_nodes, options.Peek());
    line = VxFileOptionsLine(m_nodes, options.Peek());
  } else if (!toDShow) {
    line = VxFileOptionsLine(SettingsFor_I(path), options.Peek());  // the file's settings alone
  }
  CComQIPtr<IVxFile> file(ChainGet(counter));
  if (!file) return E_UNEXPECTED;
  ChainOpen_I(file, path, line, toDShow ? u"dshow" : u"ffmpeg");
  hr = InitFile(file, PrerollIn(), start, PlayRateGet());
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::UpdateFile_I",
                u"###Err### CVxFile::UpdateFile_I(%d)- pFileItem->InitFile(SWAP,%ws) FAILED hr = %08X\n", counter,
                Masked(path.c_str()).c_str(), static_cast<UINT>(hr));
    ChainDrop_I(counter);  // a chain that could not open is never left in the slot
    return hr;
  }
  CComBSTR duration;
  PropsGetStr(m_nodes.file.Peek(), u"img.default_duration", duration);
  // A picture opened by the decoder gets its "out" point from the default duration, when one is
  // set.
  if (image && duration.Length()) PropsStringSet(m_nodes.file.Peek(), u"out", duration.m_str, true, false);
  return hr;
}

// Closes the chain's object, empties the slot and ends its host.
void CCoVxFile::ChainDrop_I(INT counter) {
  CComPtr<IVxObject_I> old;
  // Ownership moves out of the slot without a change of the reference count, so the slot is
  // already empty while the object closes.
  old.Attach(m_arrFiles[static_cast<UINT>(counter) % 2].Detach());
  if (old) old->Close();
  // The reference goes before the host process does: closing and releasing a hosted object are
  // calls that need the process alive.
  old.Release();
  DestroyExtern(counter, 1000);
}

HRESULT CCoVxFile::CreateVxFile_I(INT chain, LPCWSTR backEnd) {
  // The slot's object is closed by the creation; its host goes first.
  DestroyExtern(chain, 1000);
  // The callback makes the object for the back-end that is settled on. Despite its name,
  // DecoderInProcess_I may give an object from a host process.
  return VxFileBackEndCreate(m_arrFiles[static_cast<UINT>(chain) % 2], backEnd, [&](bool dshow, IVxObject_I** out) {
    return dshow ? CreateVxFileDS_I(out) : DecoderInProcess_I(chain, out);
  });
}

// The "ffmpeg" back-end: hosted out of process when the object asks for it, else in process.
HRESULT CCoVxFile::DecoderInProcess_I(INT chain, IVxObject_I** out) {
  const std::u16string current = m_path.Copy();
  // The setting is changed in the object's node and not just for this call, so it stays off for
  // the files opened later until something sets it again. "clip.SBE" matches too.
  if (current.size() >= 4 && _wcsicmp(current.c_str() + current.size() - 4, u".sbe") == 0)
    PropsStringSet(m_nodes.object.Peek(), u"external_process", u"false", true, false);
  // Hosting also needs the path of the server program; without it the decoder is created in
  // process.
  if (PropsBoolGet(m_nodes.object, u"external_process", 0) && m_cbsVxServerPath.Length()) {
    HRESULT hr = E_FAIL;
    // Starting a host can fail for a moment, so it is tried up to eight times. When every attempt
    // fails, the file is still opened in process below.
    for (int attempt = 0; attempt < kExternAttempts; ++attempt) {
      hr = CreateExtern(chain, kDecoderClass, out);
      if (SUCCEEDED(hr) && *out) return hr;
    }
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::CreateVxFile_I",
                u"###Err### CCoVxFile::CreateVxFile_I() - CreateExtern() FAILED hr = %08x\n", static_cast<UINT>(hr));
  }
  CActCtxActivator context;
  // The context must be active before CoCreateInstance, which looks the class up in it.
  context.Activate();
  return CoCreateInstance(kDecoderClass, nullptr, CLSCTX_ALL, IID_IVxObject_I, reinterpret_cast<void**>(out));
}

// Starts the host process of the slot and takes the object it offers. The host stays in
// m_arrExtern under the same index as the chain, which is how DestroyExtern finds it.
HRESULT CCoVxFile::CreateExtern(INT chain, REFCLSID clsid, IVxObject_I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Two slots serve all counters by parity: chains 4 and 6 share slot 0, chain 5 uses slot 1. The
  // current chain and the next one therefore never collide.
  CComExternal<IVxFile>& host = m_arrExtern[static_cast<UINT>(chain) % 2];
  const HRESULT hr = host.CreateExternal(clsid, m_dwExternWaitMs);
  if (FAILED(hr)) return hr;
  CComPtr<IVxFile> object = host.ObjectGet();
  if (!object) return E_FAIL;
  return object->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(out));
}

DWORD CCoVxFile::DestroyExtern(INT chain, DWORD waitMs) {
  CComExternal<IVxFile>& host = m_arrExtern[static_cast<UINT>(chain) % 2];
  // Logged first, while the host still has its process id.
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::DestroyExtern", u"CCoVxFile(%08X)::DestroyExtern(%d) PID:%d - START\n",
              Address(this), chain, static_cast<int>(host.HostPid()));
  return host.Destroy(waitMs);
}

// ---- the opposite chain ----

bool CCoVxFile::IsUpdateBusy_I() {
  {
    std::lock_guard<std::mutex> guard(m_lockUpdateThread);
    // A zero wait that times out means the thread is still running; a finished one leaves its
    // handle behind until the next start.
    if (m_hUpdateThread && WaitForSingleObject(m_hUpdateThread, 0) == WAIT_TIMEOUT) return true;
  }
  // Catches an update done without a thread, which holds only this section.
  if (!TryEnterCriticalSection(&m_csUpdate)) return true;
  LeaveCriticalSection(&m_csUpdate);
  return false;
}

// Prepares the chain after the current one, either here or on a thread. False means that no thread
// was started; true says nothing about whether the file opened, since the update's result is not
// passed on.
bool CCoVxFile::UpdateNext_I(bool tryLock, bool thread, bool rebuild) {
  const INT counter = ChainCurrent() + 1;
  if (!thread) {
    CAutoCS guard(&m_csUpdate);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateNext_I", u"CCoVxFile(%08X)::UpdateNext_I() NO THREAD - [FILE] UPDATE NEXT:%ws (%d)\n",
                Address(this), NamePart(m_path.Copy()).c_str(), counter);
    UpdateFile_I(counter, nullptr, true, -1.0, tryLock, "UpdateNext_I", rebuild);
    INT preparing = -1;
    // Marks the preparation as finished only if it is still under way; a value another thread has
    // set meanwhile is kept.
    m_nUpdateOpposite.compare_exchange_strong(preparing, 0);
    return true;
  }
  std::lock_guard<std::mutex> guard(m_lockUpdateThread);
  const bool running = m_hUpdateThread && WaitForSingleObject(m_hUpdateThread, 0) == WAIT_TIMEOUT;
  // The section is only tested here; the new thread takes it for itself.
  const bool free = !running && TryEnterCriticalSection(&m_csUpdate);
  if (free) LeaveCriticalSection(&m_csUpdate);
  if (!free) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::UpdateNext_I", u"UpdateNext_I(%d,%d,%d) failed: the thread is already active",
                tryLock ? 1 : 0, thread ? 1 : 0, rebuild ? 1 : 0);
    return false;
  }
  auto* block = new UpdateBlock{this, counter, tryLock, rebuild};
  // The thread's own reference, taken before it exists: a fast thread could otherwise release the
  // object before it was counted.
  GetUnknown()->AddRef();
  // Reset before the creation, or the signal of a thread that starts at once would be wiped out.
  ResetEvent(m_hUpdateStarted);
  DWORD id = 0;
  HANDLE made = CreateThread(nullptr, 0, UpdateFile_Callback, block, 0, &id);
  if (!made) {
    GetUnknown()->Release();
    delete block;
    return false;
  }
  // The earlier thread has ended, as checked above, so only its handle is left to close.
  if (m_hUpdateThread) CloseHandle(m_hUpdateThread);
  m_hUpdateThread = made;
  m_dwUpdateThreadId = id;
  // The thread signals before it waits for m_csUpdate, so this wait does not depend on another
  // update finishing.
  WaitForSingleObject(m_hUpdateStarted, INFINITE);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateNext_I",
              u"CCoVxFile(%08X)::UpdateFile_Thread() START THREAD- [FILE] UPDATE NEXT:%ws (%d)\n", Address(this),
              NamePart(m_path.Copy()).c_str(), counter);
  return true;
}

DWORD WINAPI CCoVxFile::UpdateFile_Callback(LPVOID parameter) {
  std::unique_ptr<UpdateBlock> block(static_cast<UpdateBlock*>(parameter));
  CCoVxFile* const self = block->file;
  SetEvent(self->m_hUpdateStarted);
  {
    // The inner scope leaves the section before the release at the end, which may destroy the
    // object that owns it.
    CAutoCS guard(&self->m_csUpdate);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateFile_Callback", u"CCoVxFile(%08X)::UpdateFile_Thread(%04X) - START State:%ws\n",
                Address(self), static_cast<UINT>(GetCurrentThreadId()), StateName(self->StateRead()));
    // The object may have been closed while the thread waited for the section; then nothing is
    // opened.
    if (self->StateRead() > eVxS_Closed)
      self->UpdateFile_I(block->counter, nullptr, true, -1.0, false, "UpdateFile_Thread", block->rebuild);
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::UpdateFile_Callback", u"CCoVxFile(%08X)::UpdateFile_Thread(%04X) - DONE\n",
              Address(self), static_cast<UINT>(GetCurrentThreadId()));
  self->GetUnknown()->Release();  // may be the last reference: the close then skips this thread
  return 0;
}
