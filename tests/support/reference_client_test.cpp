// node-opcua's own client (bench/node/read_latency.js) against the test server: the
// "Local Items" node ids resolve through the namespace array and read Good, and the
// benchmark prints its figures in the form the comparison scripts parse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_server.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The order matters: the test waits for the lines in this order and compares the first four values
// by index.
const char* const kFigures[] = {"median_us", "p90_us", "p99_us", "max_us", "cpu_us_per_read"};

// The figure's value from a line "name: value us"; negative when the line has another form.
double figure(const std::string& line, const std::string& name) {
  // For "median_us: 12.5 us" the head takes 11 characters and the tail 3 of the 18, leaving the 4
  // of "12.5".
  const std::string head = name + ": ";
  const std::string tail = " us";
  if (!line.starts_with(head) || !line.ends_with(tail)) {
    return -1;
  }
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // strtod stops at the first character it cannot use, so requiring it to reach the end rejects
  // text such as "12x".
  return end == number.c_str() + number.size() ? value : -1;
}

// GoogleTest runs the two static functions once around the whole suite, so its tests share one
// running server, and each test must leave it usable for the next.
class ReferenceClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer();
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer* server_;
};

TestServer* ReferenceClient::server_ = nullptr;

TEST_F(ReferenceClient, ReadsEveryLocalItemAndReportsFigures) {
  const fs::path script = fs::path(TERVALO_SOURCE_DIR) / "bench" / "node" / "read_latency.js";
  const fs::path errors = fs::temp_directory_path() / "tervalo-reference-client.err";
  for (const char* item :
       {"QMR_Testwert1_I4", "QMR_Testwert2_I4", "QMR_Testwert3_R4", "QMR_Testwert4_R4"}) {
    SCOPED_TRACE(item);
    const std::string node = std::string("nsu=Local Items;s=Local Items.QMR_Test1.") + item;
    // Each item gets a client process of its own, which must report all figures and exit before
    // the next one starts.
    ChildProcess client({"node", script.string(), server_->url(), node, "20"}, errors.string());
    std::vector<double> values;
    for (const char* name : kFigures) {
      // The 30 seconds start anew for each figure.
      const auto line = client.waitForLine(name, ChildProcess::Clock::now() + 30s);
      // ASSERT leaves the test here, because the lines below dereference the optional.
      ASSERT_TRUE(line.has_value()) << "no " << name << " line; " << client.exitDescription();
      values.push_back(figure(*line, name));
      // A line of another form came back as -1 and fails here, with the line itself in the
      // message.
      EXPECT_GT(values.back(), 0) << *line;
    }
    // Median, p90, p99 and maximum of the same samples cannot decrease; the CPU figure is no part
    // of that order.
    EXPECT_LE(values[0], values[1]);
    EXPECT_LE(values[1], values[2]);
    EXPECT_LE(values[2], values[3]);
    EXPECT_TRUE(client.waitForExit(10s));
    EXPECT_EQ(client.exitDescription(), "exit code 0");
  }
  fs::remove(errors);
}

TEST_F(ReferenceClient, FailsOnAnUnknownNamespace) {
  const fs::path script = fs::path(TERVALO_SOURCE_DIR) / "bench" / "node" / "read_latency.js";
  const fs::path errors = fs::temp_directory_path() / "tervalo-reference-client-unknown.err";
  ChildProcess client({"node", script.string(), server_->url(), "nsu=No Such Items;s=x", "1"},
                      errors.string());
  // No line may mean that stdout ended or that the deadline passed; the exit checks below tell a
  // client that gave up by itself from one that hung.
  EXPECT_FALSE(client.waitForLine("median_us", ChildProcess::Clock::now() + 30s).has_value());
  EXPECT_TRUE(client.waitForExit(10s));
  EXPECT_EQ(client.exitDescription(), "exit code 1");
  // Read only after the wait for the exit, when the client has written its whole message.
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("namespace \"No Such Items\" is not in the server's namespace array"),
            std::string::npos)
      << text;
  fs::remove(errors);
}

}  // namespace
}  // namespace testsupport
