// Read round-trip times of the engine against the node-opcua test server: prints median and
// 99th percentile over N reads (default 1000) of one Int32 node.
//   read_latency [N [URL]]
// Without URL it starts its own test server on 127.0.0.1; a URL given must be on loopback,
// so the figures can be taken beside another client against one running server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "local_items_server.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"

namespace {

bool isLoopback(const std::string& url) {
  for (const char* prefix : {"opc.tcp://127.0.0.1:", "opc.tcp://[::1]:", "opc.tcp://localhost:"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1'000'000) : 1000;
  std::string target = argc > 2 ? argv[2] : "";
  std::unique_ptr<testsupport::TestServer> server;
  if (target.empty()) {
    server = opcua::testing::startLocalItemsServer();
    target = server->url();
  } else if (!isLoopback(target)) {
    std::fprintf(stderr, "not a loopback URL: %s\n", target.c_str());
    return 2;
  }
  const std::u16string url = opcua::com::toUtf16(target);
  const std::u16string node = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

  opcua::com::TEasyUAClient client;
  client.Read(url, node);  // connect and warm up outside the figures
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    client.Read(url, node);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
  };
  std::printf("url: %s\nreads: %d\nmedian_us: %.1f\np99_us: %.1f\nmax_us: %.1f\n", target.c_str(),
              count, at(0.5), at(0.99), micros.back());
  return 0;
}
