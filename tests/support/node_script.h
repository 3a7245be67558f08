#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Runs `node nodeOptions... script args...` (no shell between) to its end and returns what it
// wrote on stdout. Throws std::runtime_error with the command, how it ended and the end of its
// stderr when it cannot start, is not done within timeout or exits with anything but 0.
std::string runNodeScript(const std::string& script, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::minutes(2),
                          const std::vector<std::string>& nodeOptions = {});

// Node 20 decrypts RSA PKCS#1 v1.5 (Basic128Rsa15) only with this option (the Marvin attack on
// a server's decryption); only what decrypts such cipher texts is started with it.
inline const std::string kNodePkcs1v15Decryption = "--security-revert=CVE-2023-46809";

}  // namespace testsupport
