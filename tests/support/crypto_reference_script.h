#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "node_script.h"

namespace testsupport {

// Runs the node-opcua-crypto reference script (TERVALO_CRYPTO_REFERENCE_SCRIPT) with args; its
// output lines split at blanks. The script writes "-" for no bytes, so that every line keeps
// its fields; such a field comes back empty, as toHex writes no bytes.
// nodeOptions go to node before the script.
inline std::vector<std::vector<std::string>> referenceLines(
    const std::vector<std::string>& args, const std::vector<std::string>& nodeOptions = {}) {
  std::istringstream text(
      runNodeScript(TERVALO_CRYPTO_REFERENCE_SCRIPT, args, std::chrono::minutes(2), nodeOptions));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w == "-" ? std::string() : w);
    if (!fields.empty()) lines.push_back(std::move(fields));
  }
  return lines;
}

}  // namespace testsupport
