#include "subscription_texts.h"

#include "text_format.h"

namespace subscription_texts {

namespace {

using Kind = opcua::client::SubscriptionEvent::Kind;

opcua::com::OleDate oleDateOf(const std::optional<opcua::DateTime>& t) {
  return t ? opcua::com::toOleDate(*t) : 0.0;
}

QString textOf(const std::string& text) { return QString::fromStdString(text); }

// The engine's own words after ours, where it gave any.
QString withCause(const QString& said, const std::string& cause) {
  return cause.empty() ? said : said + QStringLiteral(": ") + textOf(cause);
}

}  // namespace

QString statusText(std::uint32_t code) {
  return QString::fromStdString(opcua::formatStatusCode(code));
}

QString valueTextOf(const opcua::client::SubscriptionEvent& event, const QLocale& locale) {
  if (!event.value.value) return valueText(opcua::com::Variant(), locale);
  return valueText(opcua::com::toOleVariant(*event.value.value), locale);
}

QString dataChangeLine(const opcua::client::SubscriptionEvent& event, const QLocale& locale) {
  const std::uint32_t status = event.value.status.value_or(opcua::StatusCode{}).value;
  return QStringLiteral("Abo Nr. %1 - Value1 : %2   SourceTimestamp1: %3   StatusCode1: %4")
      .arg(event.sequenceNumber)
      .arg(valueTextOf(event, locale),
           timestampText(oleDateToDateTime(oleDateOf(event.value.sourceTimestamp))),
           QString::fromStdU16String(opcua::com::UAStatusCode(status).toString()));
}

QString messageOf(const opcua::client::SubscriptionEvent& event, const QString& node,
                  std::uint64_t silenceMs) {
  switch (event.kind) {
    case Kind::Lost:
      return QStringLiteral(
                 "Abonnement: Server meldete Nachricht Nr. %1 als nicht mehr verfügbar (%2); "
                 "die Änderungen darin sind verloren")
          .arg(event.sequenceNumber)
          .arg(statusText(event.status.value));
    case Kind::Silent:
      return silenceMs == 0
                 ? QStringLiteral("Abonnement stumm: Server sandte weder Daten noch Keep-Alive")
                 : QStringLiteral(
                       "Abonnement stumm: Server sandte %1 ms lang weder Daten noch Keep-Alive")
                       .arg(silenceMs);
    case Kind::Created:
      return withCause(QStringLiteral("Abonnement neu angelegt"), event.text);
    case Kind::Transferred:
      return withCause(
          QStringLiteral("Abonnement mit TransferSubscriptions in die neue Sitzung übernommen"),
          event.text);
    case Kind::TransferRefused:
      return QStringLiteral(
                 "Server lehnte TransferSubscriptions ab (%1); Abonnement neu angelegt nach "
                 "neuer Sitzung")
          .arg(statusText(event.status.value));
    case Kind::StatusChange:
      return QStringLiteral("Abonnement: Server meldete Statusänderung %1")
          .arg(statusText(event.status.value));
    case Kind::ItemFailed:
      return QStringLiteral("Abonnement: Server meldete für %1 %2; es kommen keine Meldungen")
          .arg(node, statusText(event.status.value));
    case Kind::Failed:
      return QStringLiteral("Abonnement - Fehler #: ") +
             (event.text.empty() ? statusText(event.status.value) : textOf(event.text));
    case Kind::DataChange:
    case Kind::KeepAlive:
    case Kind::Gap:
    case Kind::Recovered:
      break;
  }
  return {};
}

QString subscribeFailed(const QString& message) {
  return QStringLiteral("Abonnement - Fehler #: ") + message;
}

const char* recordKindOf(Kind kind) {
  switch (kind) {
    case Kind::DataChange:
      return "datachange";
    case Kind::KeepAlive:
      return "keepalive";
    case Kind::Gap:
      return "gap";
    case Kind::Recovered:
      return "recovered";
    case Kind::Lost:
      return "lost";
    case Kind::Silent:
      return "silent";
    case Kind::Created:
      return "created";
    case Kind::Transferred:
      return "transferred";
    case Kind::TransferRefused:
      return "transferrefused";
    case Kind::StatusChange:
      return "statuschange";
    case Kind::ItemFailed:
      return "itemfailed";
    case Kind::Failed:
      return "failed";
  }
  return "";
}

}  // namespace subscription_texts
