/*
 * Holds one journal for the whole module, in which the fakes write their calls and find scripted
 * results and delays. CFakeRecorder::Call records the line first, then looks up the answer and, if
 * a delay is scripted, sleeps while counted as running. One mutex guards the journal and is never
 * held during the sleep, so other threads can record and query meanwhile.
 */
#include "FakeRecorder.h"

#include <chrono>
#include <map>
#include <thread>

#include "win/utf.h"

namespace fake_journal {
namespace {

struct Scripted {
  HRESULT hr;
  LONG delayMs;
};

struct Journal {
  std::mutex lock;
  std::u16string lines;
  std::map<std::u16string, Scripted> script;
  std::map<std::u16string, LONG> running;
  std::map<std::u16string, unsigned> serials;
};

Journal& TheJournal() {
  static Journal* journal = new Journal;  // lives as long as the module, used by destructors at exit
  return *journal;
}

}  // namespace

void Record(std::u16string line) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  j.lines += line + u"\n";
}

std::u16string Lines() {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  return j.lines;
}

// The running counts stay: a call still asleep will subtract its 1 later, and a cleared count
// would then fall to -1.
void Reset() {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  j.lines.clear();
  j.script.clear();
  j.serials.clear();
}

void Script(std::u16string key, HRESULT hr, LONG delayMs) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  j.script[std::move(key)] = {hr, delayMs};
}

bool Answer(std::u16string_view name, std::u16string_view method, HRESULT* hr, LONG* delayMs) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  auto found = j.script.find(std::u16string(name) + u"." + std::u16string(method));
  // A script for one object, such as "item#0.FileNameSet", wins over one for the method on every
  // object.
  if (found == j.script.end()) found = j.script.find(std::u16string(method));
  if (found == j.script.end()) return false;
  *hr = found->second.hr;
  *delayMs = found->second.delayMs;
  return true;
}

LONG Running(std::u16string_view key) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  const auto found = j.running.find(std::u16string(key));
  return found == j.running.end() ? 0 : found->second;
}

void RunningAdd(std::u16string_view name, std::u16string_view method, int delta) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  j.running[std::u16string(method)] += delta;
  j.running[std::u16string(name) + u"." + std::u16string(method)] += delta;
}

unsigned NextSerial(std::u16string_view className) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.lock);
  // Numbers count from 0 per class name, so the first item is "item#0" again after Reset.
  return j.serials[std::u16string(className)]++;
}

}  // namespace fake_journal

CFakeRecorder::CFakeRecorder(std::u16string_view className)
    : m_name(std::u16string(className) + u"#" +
             corvane::win::ToUtf16(std::to_string(fake_journal::NextSerial(className)))) {}

CFakeRecorder::~CFakeRecorder() { fake_journal::Record(Name() + u".~()"); }

void CFakeRecorder::NameSet(std::u16string_view name) {
  std::lock_guard lock(m_lock);
  m_name = name;
}

std::u16string CFakeRecorder::Name() const {
  std::lock_guard lock(m_lock);
  return m_name;
}

HRESULT CFakeRecorder::Call(std::u16string_view method, std::u16string_view arguments, HRESULT fallback) {
  // One copy of the name serves the whole call, so both RunningAdd calls reach the same key even
  // if the object is renamed during the sleep.
  const std::u16string name = Name();
  fake_journal::Record(name + u"." + std::u16string(method) + u"(" + std::u16string(arguments) + u")");
  HRESULT hr = fallback;
  LONG delayMs = 0;
  if (!fake_journal::Answer(name, method, &hr, &delayMs)) return fallback;
  if (delayMs > 0) {
    fake_journal::RunningAdd(name, method, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    fake_journal::RunningAdd(name, method, -1);
  }
  return hr;
}
