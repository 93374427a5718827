// The recording base of the engine's fakes: a name, the journal line of each call and the
// scripted answer. A fake class derives from it and calls Call() first in each method.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "win/base.h"

class CFakeRecorder {
 public:
  explicit CFakeRecorder(std::u16string_view className);
  virtual ~CFakeRecorder();  // records "<name>.~()"
  CFakeRecorder(const CFakeRecorder&) = delete;
  CFakeRecorder& operator=(const CFakeRecorder&) = delete;

  // Records the call, waits its scripted delay and returns its scripted result (`fallback`
  // when the script names none).
  HRESULT Call(std::u16string_view method, std::u16string_view arguments = {}, HRESULT fallback = S_OK);
  void NameSet(std::u16string_view name);
  std::u16string Name() const;

 private:
  mutable std::mutex m_lock;
  std::u16string m_name;
};

// The journal of the process.
namespace fake_journal {
void Record(std::u16string line);
std::u16string Lines();
void Reset();
void Script(std::u16string key, HRESULT hr, LONG delayMs);
// The answer for "<name>.<method>" or else "<method>": true with it when scripted.
bool Answer(std::u16string_view name, std::u16string_view method, HRESULT* hr, LONG* delayMs);
// The calls running now of the key; counted by Call().
LONG Running(std::u16string_view key);
void RunningAdd(std::u16string_view name, std::u16string_view method, int delta);
unsigned NextSerial(std::u16string_view className);
}  // namespace fake_journal

// A BSTR argument as text ("" for null).
inline std::u16string FakeText(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }
