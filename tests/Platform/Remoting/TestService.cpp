#include "TestService.h"

#include <charconv>
#include <stdexcept>
#include <thread>

#include "win/utf.h"

namespace corvane::test {

std::atomic<int> RemoteTestService::made{0};
std::atomic<int> RemoteTestService::alive{0};

RemoteTestService::RemoteTestService() {
  ++made;
  ++alive;
}
RemoteTestService::~RemoteTestService() { --alive; }

static std::u16string U16(const std::string& s) { return win::ToUtf16(s); }

remoting::TextList RemoteTestService::Mix(int32_t count, int64_t total, bool flag, double ratio, std::u16string name,
                                          remoting::TextList items) {
  char number[32];
  auto end = std::to_chars(number, number + sizeof number, ratio).ptr;
  remoting::TextList out = {U16(std::to_string(count)), U16(std::to_string(total)), flag ? u"true" : u"false",
                            U16(std::string(number, end)), name};
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

int32_t RemoteTestService::Sleep(int32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ms;
}

void RemoteTestService::Fail(std::u16string message) { throw std::runtime_error(win::ToUtf8(message)); }

std::shared_ptr<remoting::ServiceDefinition> MakeRemoteTestService() {
  auto service = std::make_shared<remoting::ServiceDefinition>(remoting::TarvoServiceIdentity());
  using S = RemoteTestService;
  remoting::ServiceClass<S>(*service)
      .Operation("EchoInt32", &S::EchoInt32, {"Value"})
      .Operation("EchoInt64", &S::EchoInt64, {"Value"})
      .Operation("EchoBool", &S::EchoBool, {"Value"})
      .Operation("EchoDouble", &S::EchoDouble, {"Value"})
      .Operation("EchoText", &S::EchoText, {"Value"})
      .Operation("EchoList", &S::EchoList, {"Value"})
      .Operation("Mix", &S::Mix, {"Count", "Total", "Flag", "Ratio", "Name", "Items"})
      .Operation("Sleep", &S::Sleep, {"Ms"})
      .Operation("Fail", &S::Fail, {"Message"})
      .Operation("Nothing", &S::Nothing, {});
  return service;
}

}  // namespace corvane::test
