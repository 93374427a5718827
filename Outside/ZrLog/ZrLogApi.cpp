// The exported C interface of the trace module: clients (a writer with its files), channels on a
// client, module handles on a channel; clients and channels shared by name within the process.
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "P7_Client.h"
#include "ZrLogLine.h"
#include "ZrLogOptions.h"
#include "ZrLogWriter.h"
#include "win/modulestorage.h"
#include "windows.h"

#define ZRLOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace corvane::zrlog {
namespace {

// Handle tags: a wrong or stale handle is refused where it can be seen cheaply.
constexpr uint32_t kClientTag = 0x5A52434C;   // "ZRCL"
constexpr uint32_t kChannelTag = 0x5A524348;  // "ZRCH"
constexpr uint32_t kModuleTag = 0x5A524D44;   // "ZRMD"

struct Client {
  explicit Client(ClientOptions o) : options(std::move(o)), format(options.format), writer(options, format) {}
  ~Client() { tag = 0; }
  uint32_t tag = kClientTag;
  uint32_t holds = 1;  // under the registry lock
  std::u16string sharedName;
  const ClientOptions options;
  const LineFormat format;
  LogWriter writer;
};

struct Module {
  uint32_t tag = kModuleTag;
  std::string name;
  ~Module() { tag = 0; }
};

struct Channel {
  ~Channel() { tag = 0; }
  uint32_t tag = kChannelTag;
  uint32_t holds = 1;  // under the registry lock
  std::u16string sharedName;
  Client* client = nullptr;  // holds one hold of it
  int32_t verbosity = 0;
  std::shared_mutex lock;  // guards threads and modules
  std::unordered_map<uint32_t, std::string> threads;
  std::vector<std::unique_ptr<Module>> modules;
};

struct Registry {
  std::mutex lock;
  std::unordered_set<Client*> clients;
  std::unordered_set<Channel*> channels;
  std::unordered_map<std::u16string, Client*> sharedClients;
  std::unordered_map<std::u16string, Channel*> sharedChannels;
};

// Never destroyed: trace calls may come from threads that outlive static destructors. It lives in
// the module's own storage, so that unloading the module frees it.
Registry& Reg() {
  static corvane::win::ModuleStorage<Registry> storage;
  static Registry* registry = storage.Make();
  return *registry;
}

// The writers the crash handler flushes; slots are taken without locks so that a signal handler
// can read them.
constexpr size_t kCrashSlots = 64;
std::atomic<LogWriter*> g_crashWriters[kCrashSlots];

void ListForCrash(LogWriter* w) {
  for (auto& slot : g_crashWriters) {
    LogWriter* expected = nullptr;
    if (slot.compare_exchange_strong(expected, w)) return;
  }
}

void UnlistForCrash(LogWriter* w) {
  for (auto& slot : g_crashWriters) {
    LogWriter* expected = w;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
struct sigaction g_previous[kCrashSignalCount];
std::mutex g_crashLock;
bool g_crashInstalled = false;

void RestorePrevious() {
  for (size_t i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &g_previous[i], nullptr);
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
  for (auto& slot : g_crashWriters) {
    if (LogWriter* w = slot.load()) w->CrashFlush();
  }
  // The handlers we replaced take the signal: a fault happens again on return, a sent signal is
  // raised again (it stays blocked until this handler returns).
  RestorePrevious();
  if (!info || info->si_code <= 0) raise(sig);
}

void DestroyClient(Client* c) {
  UnlistForCrash(&c->writer);
  c->writer.Stop();
  delete c;
}

uint32_t ReleaseClient(Client* c) {
  Registry& r = Reg();
  uint32_t left;
  {
    std::lock_guard lock(r.lock);
    if (!r.clients.count(c)) return 0;
    left = --c->holds;
    if (left > 0) return left;
    r.clients.erase(c);
    if (!c->sharedName.empty()) r.sharedClients.erase(c->sharedName);
  }
  DestroyClient(c);
  return 0;
}

// A client or channel shared under `name`, with one more hold; null when none is. Under the
// registry lock.
template <class Item>
Item* TakeShared(std::unordered_map<std::u16string, Item*>& shared, const char16_t* name) {
  auto it = shared.find(name);
  if (it == shared.end()) return nullptr;
  ++it->second->holds;
  return it->second;
}

// Shares a listed client or channel under `name`: true when the name is now its (one name per
// item, a name for one item). Under the registry lock.
template <class Item>
tP7_BOOL ShareUnder(const std::unordered_set<Item*>& listed, std::unordered_map<std::u16string, Item*>& shared,
                    Item* item, const char16_t* name) {
  if (!listed.count(item)) return 0;
  auto it = shared.find(name);
  if (it != shared.end()) return it->second == item ? 1 : 0;
  if (!item->sharedName.empty()) return 0;
  item->sharedName = name;
  shared.emplace(item->sharedName, item);
  return 1;
}

Channel* AsChannel(hP7_Trace h) {
  Channel* ch = static_cast<Channel*>(h);
  return ch && ch->tag == kChannelTag ? ch : nullptr;
}

// The line and message buffers of a thread, reused from call to call. A thread's buffers are
// destroyed at its exit before the process's static destructors run, which may still log (the log
// client closes at unload): once they are gone, a call formats into buffers of its own.
struct ThreadBuffers {
  std::string line;
  std::u16string message;
};
thread_local bool t_buffersGone = false;
struct ThreadBuffersSlot {
  ThreadBuffers buffers;
  ~ThreadBuffersSlot() { t_buffersGone = true; }
};
thread_local ThreadBuffersSlot t_buffers;

// Stops the writers of clients still open when the module goes away (or the process ends); the
// handles stay valid, later lines are refused.
[[gnu::destructor]] void OnModuleUnload() {
  {
    std::lock_guard lock(g_crashLock);
    if (g_crashInstalled) {
      for (size_t i = 0; i < kCrashSignalCount; ++i) {
        struct sigaction current {};
        if (sigaction(kCrashSignals[i], nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &OnCrashSignal)
          sigaction(kCrashSignals[i], &g_previous[i], nullptr);
      }
      g_crashInstalled = false;
    }
  }
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  for (Client* c : r.clients) {
    UnlistForCrash(&c->writer);
    c->writer.Stop();
  }
  // With nothing left open, the tables give their memory back (empty tables allocate nothing), so
  // that an unloaded module leaves no heap behind; the registry itself still answers later calls.
  if (r.clients.empty() && r.channels.empty()) {
    std::unordered_set<Client*>().swap(r.clients);
    std::unordered_set<Channel*>().swap(r.channels);
    std::unordered_map<std::u16string, Client*>().swap(r.sharedClients);
    std::unordered_map<std::u16string, Channel*>().swap(r.sharedChannels);
  }
}

}  // namespace
}  // namespace corvane::zrlog

using namespace corvane::zrlog;

ZRLOG_EXPORT void P7_Set_Crash_Handler(void) {
  std::lock_guard lock(g_crashLock);
  if (g_crashInstalled) return;
  struct sigaction sa {};
  sa.sa_sigaction = &OnCrashSignal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &sa, &g_previous[i]);
  g_crashInstalled = true;
}

ZRLOG_EXPORT hP7_Client P7_Client_Create(const char16_t* i_pArgs) {
  ClientOptions options = ParseClientArgs(i_pArgs ? std::u16string_view(i_pArgs) : std::u16string_view());
  ResetLocalTimeCache();
  auto client = std::make_unique<Client>(std::move(options));
  if (!client->writer.Start()) return nullptr;
  Client* c = client.release();
  ListForCrash(&c->writer);
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  r.clients.insert(c);
  return c;
}

ZRLOG_EXPORT hP7_Client P7_Client_Get_Shared(const char16_t* i_pName) {
  if (!i_pName || !*i_pName) return nullptr;
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  return TakeShared(r.sharedClients, i_pName);
}

ZRLOG_EXPORT tP7_BOOL P7_Client_Share(hP7_Client i_hClient, const char16_t* i_pName) {
  if (!i_pName || !*i_pName) return 0;
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  return ShareUnder(r.clients, r.sharedClients, static_cast<Client*>(i_hClient), i_pName);
}

ZRLOG_EXPORT uint32_t P7_Client_Release(hP7_Client i_hClient) {
  return ReleaseClient(static_cast<Client*>(i_hClient));
}

ZRLOG_EXPORT hP7_Trace P7_Trace_Create(hP7_Client i_hClient, const char16_t* i_pName, const stTrace_Conf* i_pConf) {
  Client* c = static_cast<Client*>(i_hClient);
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  if (!r.clients.count(c)) return nullptr;
  auto ch = std::make_unique<Channel>();
  ch->client = c;
  ch->verbosity = c->options.verbosity;
  ++c->holds;
  r.channels.insert(ch.get());
  return ch.release();
}

ZRLOG_EXPORT hP7_Trace P7_Trace_Get_Shared(const char16_t* i_pName) {
  if (!i_pName || !*i_pName) return nullptr;
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  return TakeShared(r.sharedChannels, i_pName);
}

ZRLOG_EXPORT tP7_BOOL P7_Trace_Share(hP7_Trace i_hTrace, const char16_t* i_pName) {
  if (!i_pName || !*i_pName) return 0;
  Registry& r = Reg();
  std::lock_guard lock(r.lock);
  return ShareUnder(r.channels, r.sharedChannels, static_cast<Channel*>(i_hTrace), i_pName);
}

ZRLOG_EXPORT tP7_BOOL P7_Trace_Register_Thread(hP7_Trace i_hTrace, const char16_t* i_pName, uint32_t i_dwThreadId) {
  Channel* ch = AsChannel(i_hTrace);
  if (!ch) return 0;
  const uint32_t tid = i_dwThreadId ? i_dwThreadId : GetCurrentThreadId();
  std::string name;
  if (i_pName) AppendUtf8(name, i_pName);
  std::unique_lock lock(ch->lock);
  ch->threads[tid] = std::move(name);
  return 1;
}

ZRLOG_EXPORT tP7_BOOL P7_Trace_Unregister_Thread(hP7_Trace i_hTrace, uint32_t i_dwThreadId) {
  Channel* ch = AsChannel(i_hTrace);
  if (!ch) return 0;
  const uint32_t tid = i_dwThreadId ? i_dwThreadId : GetCurrentThreadId();
  std::unique_lock lock(ch->lock);
  return ch->threads.erase(tid) ? 1 : 0;
}

ZRLOG_EXPORT tP7_BOOL P7_Trace_Register_Module(hP7_Trace i_hTrace, const char16_t* i_pName,
                                               hP7_Trace_Module* o_hModule) {
  if (o_hModule) *o_hModule = nullptr;
  Channel* ch = AsChannel(i_hTrace);
  if (!ch || !i_pName || !o_hModule) return 0;
  std::string name;
  AppendUtf8(name, i_pName);
  std::unique_lock lock(ch->lock);
  for (const auto& m : ch->modules) {
    if (m->name == name) {
      *o_hModule = m.get();
      return 1;
    }
  }
  auto m = std::make_unique<Module>();
  m->name = std::move(name);
  *o_hModule = m.get();
  ch->modules.push_back(std::move(m));
  return 1;
}

ZRLOG_EXPORT tP7_BOOL P7_Trace_Add(hP7_Trace i_hTrace, uint16_t i_wTrace_ID, int32_t i_eLevel,
                                   hP7_Trace_Module i_hModule, uint16_t i_wLine, const char* i_pFile,
                                   const char* i_pFunction, const char16_t* i_pFormat, ...) {
  Channel* ch = AsChannel(i_hTrace);
  if (!ch || !i_pFormat || i_eLevel < ch->verbosity) return 0;

  // The message: most fit the stack buffer; longer ones are formatted again into a bigger one.
  ThreadBuffers own;
  ThreadBuffers& buffers = t_buffersGone ? own : t_buffers.buffers;
  constexpr size_t kStack = 512;
  char16_t stack[kStack];
  va_list args, again;
  va_start(args, i_pFormat);
  va_copy(again, args);
  const size_t length = corvane::win::VFormatW(stack, kStack, i_pFormat, args);
  va_end(args);
  LineFields f;
  if (length == corvane::win::kFormatFailed) {
    f.message = {};  // a format asking for a field beyond the formatter's bound
  } else if (length < kStack) {
    f.message = std::u16string_view(stack, length);
  } else {
    buffers.message.resize(length + 1);
    corvane::win::VFormatW(buffers.message.data(), length + 1, i_pFormat, again);
    f.message = std::u16string_view(buffers.message.data(), length);
  }
  va_end(again);

  // The wall clock for the text, the monotonic clock for the order of lines in the file.
  clock_gettime(CLOCK_REALTIME, &f.time);
  timespec order{};
  clock_gettime(CLOCK_MONOTONIC, &order);
  f.threadId = GetCurrentThreadId();
  f.level = i_eLevel;
  const Module* m = static_cast<const Module*>(i_hModule);
  if (m && m->tag == kModuleTag) f.module = m->name;
  f.file = i_pFile;
  f.line = i_wLine;
  f.function = i_pFunction;

  Client* c = ch->client;
  std::string& line = buffers.line;
  line.clear();
  if (c->format.UsesThreadName()) {
    std::shared_lock lock(ch->lock);
    auto it = ch->threads.find(f.threadId);
    if (it != ch->threads.end()) f.threadName = it->second;
    c->format.Append(line, f);
  } else {
    c->format.Append(line, f);
  }
  const bool queued =
      c->writer.Push(line, static_cast<uint64_t>(order.tv_sec) * 1000000000ull + static_cast<uint64_t>(order.tv_nsec));
  if (line.capacity() > (1u << 20)) line = std::string();  // a huge line does not stay allocated
  if (buffers.message.capacity() > (1u << 20)) buffers.message = std::u16string();
  return queued ? 1 : 0;
}

ZRLOG_EXPORT uint32_t P7_Trace_Release(hP7_Trace i_hTrace) {
  Channel* ch = static_cast<Channel*>(i_hTrace);
  Registry& r = Reg();
  {
    std::lock_guard lock(r.lock);
    if (!r.channels.count(ch)) return 0;
    const uint32_t left = --ch->holds;
    if (left > 0) return left;
    r.channels.erase(ch);
    if (!ch->sharedName.empty()) r.sharedChannels.erase(ch->sharedName);
  }
  Client* c = ch->client;
  delete ch;
  ReleaseClient(c);
  return 0;
}
