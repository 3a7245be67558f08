#pragma once

namespace testsupport {

// The name the tests give the engine: the program's own, so that certificates, application
// URIs and sessions look as the program's do.
inline constexpr char kApplicationName[] = "TervaloOPCClient";

}  // namespace testsupport
