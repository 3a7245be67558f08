/*
 * Turns the events of a subscription into the German lines for the pane and the message list, and
 * into the short English kind names of the tick record. A data change gets a whole line, for which
 * the caller first makes the value's text; notable events get a message, and the routine ones an
 * empty string. No function keeps state, so they can be called in any order.
 */
#include "subscription_texts.h"

#include "text_format.h"

namespace subscription_texts {

namespace {

using Kind = opcua::client::SubscriptionEvent::Kind;

// An absent time becomes OLE date 0.0, so dataChangeLine() then shows 1899-12-30 in the short date
// format, without a time, as timestampText() leaves out midnight.
opcua::com::OleDate oleDateOf(const std::optional<opcua::DateTime>& t) {
  return t ? opcua::com::toOleDate(*t) : 0.0;
}

}  // namespace

QString statusText(std::uint32_t code) {
  return QString::fromStdString(opcua::formatStatusCode(code));
}

QString valueTextOf(const opcua::client::SubscriptionEvent& event, const QLocale& locale) {
  if (!event.value.value) return valueText(opcua::com::Variant(), locale);
  return valueText(opcua::com::toOleVariant(*event.value.value), locale);
}

QString dataChangeLine(const opcua::client::SubscriptionEvent& event, const QString& valueText) {
  // An event without a status is shown as a default-made StatusCode.
  const std::uint32_t status = event.value.status.value_or(opcua::StatusCode{}).value;
  const QString timestamp =
      timestampText(oleDateToDateTime(oleDateOf(event.value.sourceTimestamp)));
  const std::u16string statusName = opcua::com::UAStatusCode(status).toString();
  QString line;
  // Only a size hint: the four labels take 57 characters, and a longer line still grows by itself.
  line.reserve(80 + valueText.size());
  line += QStringLiteral("Abo Nr. ");
  line += QString::number(event.sequenceNumber);
  line += QStringLiteral(" - Value1 : ");
  line += valueText;
  line += QStringLiteral("   SourceTimestamp1: ");
  line += timestamp;
  line += QStringLiteral("   StatusCode1: ");
  // QChar has the layout of one UTF-16 unit, so the name is appended without a QString in between.
  line.append(reinterpret_cast<const QChar*>(statusName.data()),
              static_cast<qsizetype>(statusName.size()));
  return line;
}

QString messageOf(const opcua::client::SubscriptionEvent& event) {
  // The event's own text wins; its status code is spelled out only where that text is empty.
  const QString text =
      event.text.empty() ? statusText(event.status.value) : QString::fromStdString(event.text);
  switch (event.kind) {
    case Kind::Lost:
    case Kind::TransferRefused:
    case Kind::StatusChange:
    case Kind::ItemFailed:
      return QStringLiteral("Abonnement: ") + text;
    case Kind::Silent:
      return QStringLiteral("Abonnement stumm: ") + text;
    case Kind::Created:
    case Kind::Transferred:
      return text;
    case Kind::Failed:
      return QStringLiteral("Abonnement - Fehler #: ") + text;
    // These kinds come with the normal run and give a null string, which a caller can test with
    // isEmpty().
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
