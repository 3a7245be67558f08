// The man in the middle on its own, for running the program through a spoiling link:
//   mitm_link SERVER_PORT TAMPER EVERY
// listens on a free port of 127.0.0.1, prints "READY <port>", forwards to 127.0.0.1:SERVER_PORT
// and spoils every EVERY-th answer chunk (TAMPER: flip, cut, replay, swap, duplicate, foreign,
// withhold, hangup, none) until standard input ends.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "mitm_proxy.h"

int main(int argc, char** argv) {
  using testsupport::Tamper;
  const std::map<std::string, Tamper> tampers = {
      {"none", Tamper::None},          {"flip", Tamper::FlipByte},
      {"cut", Tamper::CutShort},       {"replay", Tamper::Replay},
      {"swap", Tamper::Swap},          {"duplicate", Tamper::Duplicate},
      {"foreign", Tamper::ForeignKey}, {"withhold", Tamper::Withhold},
      {"hangup", Tamper::HangUp}};
  const auto tamper = argc == 4 ? tampers.find(argv[2]) : tampers.end();
  if (tamper == tampers.end()) {
    std::fprintf(stderr,
                 "usage: mitm_link SERVER_PORT "
                 "none|flip|cut|replay|swap|duplicate|foreign|withhold|hangup EVERY\n");
    return 2;
  }
  testsupport::MitmProxy proxy(static_cast<std::uint16_t>(std::stoi(argv[1])));
  proxy.spoil(tamper->second, std::stoi(argv[3]));
  std::printf("READY %u\n", proxy.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fprintf(stderr, "%d Verbindungen, %d Chunks verdorben\n", proxy.connections(),
               proxy.spoiled());
  return 0;
}
