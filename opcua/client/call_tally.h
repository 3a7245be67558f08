#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/channel/refused_answer.h"

namespace opcua::client {

// What the calls of one engine met on their way besides their results, for the tester to
// see: a call that went through only on its second attempt did not fail, and an answer our
// checks discarded was no value, but both say something about the server or the network.
struct CallCounts {
  // Calls that went through only on a second attempt, on a new connection (their session
  // re-activated there).
  std::uint64_t retried = 0;
  // Answers of the server our own checks discarded, by kind, whether the call then failed or
  // went through on its second attempt.
  channel::RefusalCounts refused{};
};

// What the calls met between an earlier look at the counts and a later one.
inline CallCounts operator-(const CallCounts& later, const CallCounts& earlier) {
  CallCounts since;
  since.retried = later.retried - earlier.retried;
  for (std::size_t kind = 0; kind < since.refused.size(); ++kind) {
    since.refused[kind] = later.refused[kind] - earlier.refused[kind];
  }
  return since;
}

struct CallTally {
  CallCounts counts;
  // Why the first attempt of the latest call counted as retried failed:
  // "Antwort verworfen (<kind>)" or the status name.
  std::string lastRetryCause;
};

}  // namespace opcua::client
