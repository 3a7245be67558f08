#pragma once

#include <chrono>
#include <string>

namespace opcua::client {

// The text of a call that the hold-off after a slow failure turns away without trying: the
// earlier failure's text, then that no new attempt is made and until when, as the local wall
// clock shows it ("... (kein neuer Versuch bis 09:14:05)"). The time is rounded up to the full
// second, so that the hold-off is over once the clock shows it.
std::string heldOffText(const std::string& failure, std::chrono::system_clock::time_point until);

}  // namespace opcua::client
