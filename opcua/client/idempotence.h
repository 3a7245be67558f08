#pragma once

namespace opcua::client {

// Whether an operation may be sent once more on a new connection when the connection broke
// under it, although its first request may have reached the server. A read may; a write may
// when writing the value twice does no harm, which only its caller knows.
enum class Idempotence { Idempotent, NotIdempotent };

}  // namespace opcua::client
