// A stand-in for the out-of-process host program in tests: it never serves an object. With
// VXSERVER_TEST_HOST=exit it ends at once; otherwise it stays silent (never announces itself)
// until it is ended.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main() {
  const char* mode = std::getenv("VXSERVER_TEST_HOST");
  if (mode && std::strcmp(mode, "exit") == 0) return 3;
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
}
