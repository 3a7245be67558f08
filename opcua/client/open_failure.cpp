#include "opcua/client/open_failure.h"

#include <string>

#include "opcua/client/client_error.h"

namespace opcua::client {

void throwOpenFailure(std::string_view url, const OpenStepError& e,
                      std::chrono::milliseconds connectTimeout) {
  if (e.status() == status::BadTimeout && !e.fromServer()) {
    // The socket's own timeout says nothing more; a slow name resolution does.
    const std::string detail = e.what();
    throw ClientError(
        e.status(),
        withStatus("Zeitüberschreitung bei der Verbindung zu " + std::string(url) + " (" +
                       e.step() + ") nach " + std::to_string(connectTimeout.count()) + " ms" +
                       (detail == transport::kTimeoutDetail ? "" : ": " + detail),
                   e.status()));
  }
  throw ClientError(e.status(), withStatus("Verbindung zu " + std::string(url) +
                                               " fehlgeschlagen (" + e.step() + "): " + e.what(),
                                           e.status()));
}

}  // namespace opcua::client
