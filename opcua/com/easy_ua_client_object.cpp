/*
 * Puts a COM face on the UA client engine: UTF-16 texts go in as UTF-8, and values and timestamps
 * come back as OLE variants and dates. Reads, writes, browsing, discovery and subscribing run
 * inside asComCall, which turns engine exceptions into errors with a code and a text. Reads and
 * writes keep their converted texts in members, so that repeated calls reuse them. A bad status in
 * an answer is not an exception: read hands it to the caller, while readValue and the two writes
 * throw it.
 */
#include "opcua/com/easy_ua_client_object.h"

#include "opcua/client/failure_hint.h"
#include "opcua/com/ole_date.h"
#include "opcua/com/utf16.h"
#include "opcua/com/value_conversion.h"

namespace opcua::com {
namespace {

// A missing timestamp becomes 0.0, the OLE date 1899-12-30 00:00, so a caller sees that date
// rather than an absence.
OleDate oleDateOf(const std::optional<DateTime>& t) { return t ? toOleDate(*t) : 0.0; }

// Runs an engine call; whatever it throws leaves as ComError with the final text.
template <class Call>
[[gnu::hot]] auto asComCall(Call call) {
  try {
    return call();
  } catch (const ComError&) {
    // A ComError, such as the type mismatch toUaVariant throws, already carries its own code, so
    // it passes unchanged.
    throw;
  } catch (const client::ClientError& e) {
    throw operationError(e.status(), e.what());
  } catch (const std::exception& e) {
    // No UA status comes with these exceptions, so E_FAIL takes its place and only the text tells
    // the cause.
    throw operationError(E_FAIL, e.what());
  }
}

// A write the server refused leaves with its status.
void throwIfRefused(StatusCode result, std::u16string_view node) {
  if (result.isBad()) {
    throw operationError(result.value,
                         client::withHint("Schreiben von " + toUtf8(node) +
                                              " fehlgeschlagen: " + formatStatusCode(result.value),
                                          result.value, client::kCallStep));
  }
}

client::ClientOptions engineOptions(const EasyUAClientSharedParameters& parameters) {
  client::ClientOptions options;
  options.applicationName = parameters.applicationName;
  options.security = parameters.security;
  options.trace = parameters.trace;
  // Taken from the process-wide function and not from parameters, so objects made with different
  // parameters still share their hold-offs.
  options.holdOffs = sharedHoldOffs();
  options.clock = parameters.clock;
  return options;
}

}  // namespace

EasyUAClientObject::EasyUAClientObject(const EasyUAClientSharedParameters& parameters)
    : engine_(engineOptions(parameters)) {}

std::uint32_t EasyUAClientObject::advise(std::shared_ptr<ComObject> sink) {
  if (!sink) throw ComError(E_POINTER, errorTextOfCode(E_POINTER));
  // Cookies count up from 1 and unadvise does not give them back, so an old cookie does not come
  // to mean a newer sink.
  const std::uint32_t cookie = nextCookie_++;
  sinks_.emplace(cookie, std::move(sink));
  return cookie;
}

void EasyUAClientObject::unadvise(std::uint32_t cookie) {
  if (sinks_.erase(cookie) == 0) {
    throw ComError(CONNECT_E_NOCONNECTION, errorTextOfCode(CONNECT_E_NOCONNECTION));
  }
}

[[gnu::hot]] std::shared_ptr<UAAttributeData> EasyUAClientObject::read(std::u16string_view endpoint,
                                                                       std::u16string_view node) {
  return asComCall([&]() __attribute__((hot)) {
    // Each text has its own table because of() returns a reference valid only until the next call
    // on that table. With one table for both, converting the second text could clear the map and
    // leave the first reference dangling.
    const DataValue dv = engine_.read(endpointTexts_.of(endpoint), nodeTexts_.of(node));
    // allocate_shared puts the object and its reference counts into one block, so it is their
    // joint size that must fit kBlockSize for the block to be recycled.
    auto data =
        std::allocate_shared<UAAttributeData>(RecyclingAllocator<UAAttributeData>(results_));
    if (dv.value) data->value = toOleVariant(*dv.value);
    data->serverTimestamp = oleDateOf(dv.serverTimestamp);
    data->sourceTimestamp = oleDateOf(dv.sourceTimestamp);
    data->statusCode = UAStatusCode(dv.status.value_or(StatusCode{}).value);
    return data;
  });
}

[[gnu::hot]] Variant EasyUAClientObject::readValue(std::u16string_view endpoint,
                                                   std::u16string_view node) {
  auto data = read(endpoint, node);
  // read returns normally on a bad status; here only the bare value goes back, so the status has
  // to leave as an error or be lost.
  if (data->statusCode.isBad()) {
    const std::uint32_t code = data->statusCode.value();
    throw operationError(code, client::withHint("Lesen von " + toUtf8(node) +
                                                    " fehlgeschlagen: " + formatStatusCode(code),
                                                code, client::kCallStep));
  }
  return data->value;
}

void EasyUAClientObject::subscribe(std::u16string_view endpoint, std::u16string_view node,
                                   std::chrono::milliseconds interval) {
  asComCall([&] { engine_.subscribe(toUtf8(endpoint), toUtf8(node), interval); });
}

BrowseListing EasyUAClientObject::browse(std::u16string_view endpoint, std::u16string_view node,
                                         int depth) {
  return asComCall([&] {
    return listingOf(engine_.browse(toUtf8(endpoint), toUtf8(node), depth),
                     services::BrowseLimits{}.maxNodes);
  });
}

std::vector<client::OfferingServer> EasyUAClientObject::discover(std::u16string_view endpoint) {
  return asComCall([&] { return engine_.discover(toUtf8(endpoint)); });
}

std::u16string EasyUAClientObject::endpointInUse(std::u16string_view endpoint) const {
  return toUtf16(engine_.endpointInUse(toUtf8(endpoint)));
}

std::vector<std::u16string> EasyUAClientObject::warnings(std::u16string_view endpoint) const {
  std::vector<std::u16string> texts;
  for (const std::string& text : engine_.warnings(toUtf8(endpoint))) texts.push_back(toUtf16(text));
  return texts;
}

[[gnu::hot]] void EasyUAClientObject::writeValue(std::u16string_view endpoint,
                                                 std::u16string_view node, const Variant& value,
                                                 client::Idempotence idempotence) {
  // The conversion by toUaVariant runs inside the call as well, so its failures are translated
  // like those of the engine.
  const StatusCode result = asComCall([&]() __attribute__((hot)) {
    return engine_.write(endpointTexts_.of(endpoint), nodeTexts_.of(node), toUaVariant(value),
                         idempotence);
  });
  throwIfRefused(result, node);
}

[[gnu::hot]] Variant EasyUAClientObject::writeCounter(std::u16string_view endpoint,
                                                      std::u16string_view node,
                                                      std::uint32_t counter,
                                                      client::Idempotence idempotence) {
  const client::CounterWrite written = asComCall([&]() __attribute__((hot)) {
    return engine_.writeCounter(endpointTexts_.of(endpoint), nodeTexts_.of(node), counter,
                                idempotence);
  });
  // Must come before the return: a refused counter has to end in an error, not in a value that
  // looks written.
  throwIfRefused(written.result, node);
  return toOleVariant(written.value);
}

}  // namespace opcua::com
