// Serves the remote test service until its standard input ends, for tests that speak the protocol
// from another program (the Python client, socat, TarvoClient).
//   remote_test_server [-p PORT] [-inflight N] [-handshake MS] [-frame BYTES]
// Prints "port N" once it listens (N is the port taken when PORT is 0, the default).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "TestService.h"
#include "remoting/Server.h"

int main(int argc, char** argv) {
  corvane::remoting::ServerOptions options;
  options.port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "-p") options.port = static_cast<uint16_t>(value);
    else if (flag == "-inflight") options.maxInFlight = static_cast<uint32_t>(value);
    else if (flag == "-handshake") options.handshakeTimeout = std::chrono::milliseconds(value);
    else if (flag == "-frame") options.maxFrameBytes = static_cast<uint32_t>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  corvane::remoting::RemoteServer server(corvane::test::MakeRemoteTestService(), options);
  if (const auto ec = server.Start()) return 3;
  std::printf("port %u\n", server.Port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  return 0;
}
