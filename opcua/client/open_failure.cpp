/*
 * Builds the German message for a connection that failed while opening and throws it as a
 * ClientError, with the status and a hint added to the text.
 */
#include "opcua/client/open_failure.h"

#include <string>

#include "opcua/client/client_error.h"
#include "opcua/client/failure_hint.h"

namespace opcua::client {

void throwOpenFailure(std::string_view url, const OpenStepError& e,
                      std::chrono::milliseconds connectTimeout) {
  std::string text;
  // A BadTimeout sent by the server goes to the other branch, as connectTimeout is not what ran
  // out then.
  if (e.status() == status::BadTimeout && !e.fromServer()) {
    // The socket's own timeout says nothing more; a slow name resolution does.
    const std::string detail = e.what();
    text = "Zeitüberschreitung bei der Verbindung zu " + std::string(url) + " (" + e.step() +
           ") nach " + std::to_string(connectTimeout.count()) + " ms" +
           (detail == transport::kTimeoutDetail ? "" : ": " + detail);
  } else {
    text = "Verbindung zu " + std::string(url) + " fehlgeschlagen (" + e.step() + "): " + e.what();
  }
  throw ClientError(e.status(),
                    withHint(withStatus(std::move(text), e.status()), e.status(), e.step()));
}

}  // namespace opcua::client
