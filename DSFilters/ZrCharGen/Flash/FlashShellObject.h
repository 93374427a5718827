// The Flash shell CFlashShell: one Shockwave Flash control hosted windowless by the Flash site on
// a worker thread of the shell's own (a single-threaded apartment with a message loop). Callers
// post numbered commands to the worker and wait for each at most 3000 ms; cheap queries go to the
// site or the sound object directly. Calls out of the movie come back through CFlashExternalCall.
#pragma once
#include <atomic>
#include <functional>
#include <vector>

#include "Base/VxThreads.h"
#include "Flash/FlashAudio.h"
#include "Flash/FlashBrowser.h"
#include "Flash/FlashHeader.h"
#include "Flash/FlashHost.h"
#include "Flash/FlashShell.h"
#include "atlcom.h"

// The shell's worker: a single-threaded apartment with a message loop over [stop event, owner
// handle 1, owner handle 2]; stopping it waits with a plain wait, pumping no messages of the caller.
template <class T>
class CFlashThread : public CComWinThread<T, COINIT_APARTMENTTHREADED> {
 public:
  CFlashThread() { this->m_bPump = false; }
  ~CFlashThread() override { this->StopForDestruction(); }
};

// A positive code of a step that must succeed fully becomes E_FAIL.
inline HRESULT FlashStrictResult(HRESULT hr) { return hr > 0 ? E_FAIL : hr; }

// The commands posted to the worker.
enum eFlashCommand : int {
  FCMD_None = 0,
  FCMD_Load = 1,
  FCMD_Size = 2,
  FCMD_State = 3,
  FCMD_Audio = 4,
  FCMD_TotalFrames = 5,
  FCMD_Seek = 6,
  FCMD_Frame = 7,
  FCMD_Picture = 8,
  FCMD_SetProperty = 9,
  FCMD_GetProperty = 10,
  FCMD_SetVariable = 11,
  FCMD_GetVariable = 12,
  FCMD_Call = 13,
  FCMD_GotoFrame = 14,
  FCMD_GotoLabel = 15,
  FCMD_External = 16,
  FCMD_Tick = 18,  // a tick is being rendered
};

class ATL_NO_VTABLE CFlashShell : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IFlashShell,
                                  public IFlashProperties,
                                  public CFlashExternalCall {
 public:
  BEGIN_COM_MAP(CFlashShell)
  COM_INTERFACE_ENTRY(IFlashShell)
  COM_INTERFACE_ENTRY(IFlashProperties)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CFlashShell();
  ~CFlashShell();
  HRESULT FinalConstruct();
  void FinalRelease();
  const char* DebugName() const { return "[FlashShell]"; }

  // ---- IFlashShell ----
  STDMETHOD(CreateFlash)(BSTR path, BOOL audio) override;
  STDMETHOD(CreateFlashFromMemory)(const BYTE* data, DWORD size, BOOL audio) override;
  STDMETHOD(SetMode)(DWORD mode, IReferenceClock* clock) override;
  STDMETHOD(EnableAudio)(BOOL enable) override;
  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Run)() override;
  STDMETHOD(GetState)(int* state) override;
  STDMETHOD(SetVideoNotify)(DWORD frameEvent, DWORD endEvent) override;
  STDMETHOD(SetVideoNotifyWindow)(HWND window, UINT frameMsg, UINT endMsg) override;
  STDMETHOD(SetAudioNotify)(DWORD threshold, DWORD readyEvent, DWORD endEvent) override;
  STDMETHOD(SetAudioNotifyWindow)(DWORD threshold, HWND window, UINT readyMsg, UINT endMsg) override;
  STDMETHOD(SetKeepPremultiplied)(BOOL keep) override;
  STDMETHOD(GetVideo)(BYTE* buffer, DWORD size, DWORD format, LONG stride) override;
  STDMETHOD(GetAudio)(BYTE* buffer, DWORD size, DWORD* filled, BOOL partial) override;

  // ---- IFlashProperties ----
  STDMETHOD(SetSize)(int width, int height) override;
  STDMETHOD(GetSize)(BOOL original, int* width, int* height) override;
  STDMETHOD(GetFrameDuration)(LONGLONG* duration) override;
  STDMETHOD(GetAudioMediaType)(void** type) override;
  STDMETHOD(GetTotalFrames)(int* frames) override;
  STDMETHOD(SetCurrentFrame)(int frame) override;
  STDMETHOD(GetCurrentFrame)(int* frame) override;
  STDMETHOD(SetProperty)(int code, int value) override;
  STDMETHOD(GetProperty)(int code, int* value) override;
  STDMETHOD(SetVariable)(BSTR name, BSTR value) override;
  STDMETHOD(GetVariable)(BSTR name, BSTR* value) override;
  STDMETHOD(CallFunction)(BSTR request, BSTR* response) override;
  STDMETHOD(GotoFrame)(BSTR target, int frame) override;
  STDMETHOD(GotoLabel)(BSTR target, BSTR label) override;
  STDMETHOD(SetExternal)(IFlashExternal* callback, BSTR itemId) override;
  STDMETHOD(SetReturnValue)(BSTR value) override;
  STDMETHOD(SetRate)(double rate) override;
  STDMETHOD(GetRate)(double* rate) override;

  // ---- CFlashExternalCall (worker thread) ----
  STDMETHOD(RunScript)(BSTR script) override;

  // The worker's handler: 0 the command event, 1 the tick semaphore, -1 the end of the thread.
  void OnThreadEvent(int index);

 private:
  using ObjectGuard = CComCritSecLock<CComAutoCriticalSection>;

  // ---- caller's side ----
  HRESULT Open(BOOL audio);
  void Close();
  HRESULT PostCommand(eFlashCommand command, const std::function<void()>& stage = {});
  HRESULT PostState(eFlashState target);
  BYTE* PictureStage(const BYTE* buffer, DWORD size, DWORD format, LONG stride);
  HRESULT Answered(eFlashCommand command, BSTR name, BSTR* value);
  void EndWindowSet(HWND window, UINT message, HWND* endWindow, UINT* endMessage);
  void EndCheck(HRESULT result);
  bool EndReached();
  void EndSignal();
  void EndDisarm();

  // ---- worker's side ----
  HRESULT RunCommand(int command);
  void RenderTick();
  void ReleaseObjects();
  HRESULT LoadCommand();
  HRESULT Load();
  HRESULT LoadFromPath();
  HRESULT LoadFromMemory();
  HRESULT MakeSoundAndSite();
  HRESULT CreateControl(IUnknown* init);
  HRESULT BuildPropertyBag(BSTR path, bool video, IPropertyBag** bag);
  HRESULT ChangeState(eFlashState target);
  HRESULT CountFrames();
  HRESULT Seek();
  HRESULT SetControlProperty();
  HRESULT GetControlProperty();
  HRESULT InstallExternal();
  void GiveTickListener(bool enabled);

  CComPtr<IUnknown> m_marshaler;
  CComPtr<IFlashHost> m_pHost;
  CComPtr<IFlashAudioGet> m_pAudio;
  CComPtr<IShockwaveFlash> m_pFlash;
  FlashMovieHeader m_header;
  CFlashThread<CFlashShell> m_worker;
  CComAutoCriticalSection m_csObject;
  CRITICAL_SECTION m_csCommand;
  int m_nCommand = FCMD_None;
  HRESULT m_hrCommand = S_OK;
  HANDLE m_hCommandEvent = nullptr;
  HANDLE m_hDoneEvent = nullptr;
  HANDLE m_hTickSemaphore = nullptr;
  bool m_bTickPending = false;
  DWORD m_dwClockMode = FMODE_NoClock;
  std::atomic<int> m_nState{FSTATE_Closed};
  bool m_bLoop = false;
  CComPtr<IFlashExternal> m_pExternal;
  CComBSTR m_bsItemId;
  CRITICAL_SECTION m_csReturn;
  bool m_bReturnSet = false;
  CComBSTR m_bsReturn;
  CRITICAL_SECTION m_csNotify;
  HANDLE m_hEndEvent1 = nullptr;
  HWND m_hEndWindow1 = nullptr;
  UINT m_uEndMessage1 = 0;
  HANDLE m_hEndEvent2 = nullptr;
  HWND m_hEndWindow2 = nullptr;
  UINT m_uEndMessage2 = 0;
  bool m_bEndArmed = false;
  bool m_bEndSignalled = false;
  DWORD m_dwArmedTime = 0;
  int m_nPlayingCount = 0;
  CComBSTR m_bsPath;
  const BYTE* m_pData = nullptr;
  DWORD m_cbData = 0;
  bool m_bStream = false;
  bool m_bAudio = false;
  int m_nWidth = 0, m_nHeight = 0;
  eFlashState m_eTarget = FSTATE_Closed;
  int m_nTotalFrames = 0;
  int m_nFrame = 0;
  BYTE* m_pVideo = nullptr;
  std::vector<BYTE> m_vPicture;  // pictures drawn by the worker, copied out by GetVideo
  DWORD m_dwPictureFormat = 0;
  LONG m_lPictureStride = 0;
  DWORD m_dwFormat = 0;
  LONG m_lStride = 0;
  int m_nPropertyCode = 0, m_nPropertyValue = 0;
  CComBSTR m_bsName, m_bsValue;
  IFlashExternal* m_pPendingExternal = nullptr;
  CComBSTR m_bsPendingId;
  double m_dblRate = 1.0;
};

// The module folder's player movies: "flv.swf" (resource TEMPLATE 202, plays the Flash video file
// of play_file) and "rtmp.swf" (TEMPLATE 208, plays rtmp_server/rtmp_path), written as hidden
// files, or deleted.
HRESULT FlashPlayerFileWrite(LPCWSTR name, WORD resource, bool write);
HRESULT FlashPlayerFilesWrite();
// The folder of this module with its trailing separator ("" when unknown).
std::u16string FlashModuleFolder();
// The persisted-state stream of a movie in memory: the control's saved state `state` spliced
// around the `length` bytes of `movie` (position 0).
HRESULT FlashMemoryStreamBuild(const BYTE* state, DWORD stateSize, const BYTE* movie, DWORD length, IStream** stream);
// The split of an RTMP address ("rtmp://" or "rtmpt://", any case) into server and stream parts;
// false for any other text.
bool FlashRtmpSplit(const std::u16string& address, std::u16string* server, std::u16string* stream);
