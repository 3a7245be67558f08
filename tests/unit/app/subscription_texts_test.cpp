#include "subscription_texts.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ini_file.h"
#include "subscription_settings.h"

namespace {

using Event = opcua::client::SubscriptionEvent;
using Kind = Event::Kind;

// 18.12.2026 03:01:02 UTC in OPC UA ticks (100 ns since 1601).
constexpr std::int64_t kSourceTicks = 134'420'364'620'000'000;

Event dataChange(std::uint32_t sequence, std::int32_t value, std::uint32_t status) {
  Event e;
  e.kind = Kind::DataChange;
  e.sequenceNumber = sequence;
  e.value.value = opcua::Variant::scalar(value);
  e.value.status = opcua::StatusCode{status};
  e.value.sourceTimestamp = opcua::DateTime{kSourceTicks};
  return e;
}

TEST(SubscriptionTexts, DataChangeLineSitsBesideTheReadBlock) {
  EXPECT_EQ(subscription_texts::dataChangeLine(dataChange(17, 42, 0)).toStdString(),
            "Abo Nr. 17 - Value1 : 42   SourceTimestamp1: 18.12.2026 03:01:02   StatusCode1: Good");
  EXPECT_EQ(subscription_texts::dataChangeLine(dataChange(3, -5, 0x80340000)).toStdString(),
            "Abo Nr. 3 - Value1 : -5   SourceTimestamp1: 18.12.2026 03:01:02   StatusCode1: "
            "BadNodeIdUnknown");
  // No value and no timestamp: as the read block shows them.
  Event empty;
  empty.sequenceNumber = 1;
  EXPECT_EQ(subscription_texts::dataChangeLine(empty).toStdString(),
            "Abo Nr. 1 - Value1 :    SourceTimestamp1: 30.12.1899   StatusCode1: Good");
  EXPECT_EQ(subscription_texts::valueTextOf(dataChange(1, 7, 0)), "7");
}

TEST(SubscriptionTexts, MessagesSayWhoDidWhat) {
  const auto event = [](Kind kind, std::uint32_t sequence, std::uint32_t status, std::string text) {
    Event e;
    e.kind = kind;
    e.sequenceNumber = sequence;
    e.status = opcua::StatusCode{status};
    e.text = std::move(text);
    return e;
  };
  const struct {
    Event event;
    std::uint64_t silenceMs;
    const char* message;
  } cases[] = {
      {event(Kind::Lost, 12, 0x807B0000, ""), 0,
       "Abonnement: Server meldete Nachricht Nr. 12 als nicht mehr verfügbar "
       "(BadMessageNotAvailable (0x807B0000)); die Änderungen darin sind verloren"},
      {event(Kind::Silent, 0, 0, ""), 1100,
       "Abonnement stumm: Server sandte 1100 ms lang weder Daten noch Keep-Alive"},
      {event(Kind::Silent, 0, 0, ""), 0,
       "Abonnement stumm: Server sandte weder Daten noch Keep-Alive"},
      {event(Kind::Created, 0, 0, "nach neuer Sitzung"), 0,
       "Abonnement neu angelegt: nach neuer Sitzung"},
      {event(Kind::Transferred, 0, 0, ""), 0,
       "Abonnement mit TransferSubscriptions in die neue Sitzung übernommen"},
      {event(Kind::TransferRefused, 0, 0x800B0000, ""), 0,
       "Server lehnte TransferSubscriptions ab (BadServiceUnsupported (0x800B0000)); Abonnement "
       "neu angelegt nach neuer Sitzung"},
      {event(Kind::StatusChange, 0, 0x800A0000, ""), 0,
       "Abonnement: Server meldete Statusänderung BadTimeout (0x800A0000)"},
      {event(Kind::ItemFailed, 0, 0x80340000, ""), 0,
       "Abonnement: Server meldete für ns=2;s=Kessel BadNodeIdUnknown (0x80340000); es kommen "
       "keine Meldungen"},
      {event(Kind::Failed, 0, 0x80340000, "CreateSubscription fehlgeschlagen"), 0,
       "Abonnement - Fehler #: CreateSubscription fehlgeschlagen"},
      {event(Kind::Failed, 0, 0x800A0000, ""), 0, "Abonnement - Fehler #: BadTimeout (0x800A0000)"},
      // Nothing for the tester to act on.
      {event(Kind::DataChange, 1, 0, ""), 0, ""},
      {event(Kind::KeepAlive, 2, 0, ""), 0, ""},
      {event(Kind::Gap, 2, 0, ""), 0, ""},
      {event(Kind::Recovered, 2, 0, ""), 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subscription_texts::messageOf(c.event, "ns=2;s=Kessel", c.silenceMs).toStdString(),
              c.message)
        << subscription_texts::recordKindOf(c.event.kind);
  }
}

TEST(SubscriptionSettings, KeysAsTheIniGivesThem) {
  const struct {
    QByteArray ini;
    bool on;
    int intervalMs;
  } cases[] = {
      {"[COMM]\r\nAbonnement=1\r\n", true, 100},
      {"[comm]\r\n abonnement = \"1\" \r\nabonnement_intervall=250\r\n", true, 250},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=10\r\n", true, 10},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=10000\r\n", true, 10000},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=9\r\n", true, 100},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=10001\r\n", true, 100},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=+50\r\n", true, 100},
      {"[COMM]\r\nAbonnement=1\r\nAbonnement_Intervall=\r\n", true, 100},
      {"[COMM]\r\nAbonnement=0\r\nAbonnement_Intervall=500\r\n", false, 500},
      {"[COMM]\r\nAbonnement=ja\r\n", false, 100},
      {"[COMM]\r\nHost=127.0.0.1\r\n", false, 100},
      {"[ANDERS]\r\nAbonnement=1\r\n", false, 100},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    QFile file(dir.filePath("x.INI"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.ini);
    file.close();
    const SubscriptionSettings settings = readSubscriptionSettings(IniFile(file.fileName()));
    EXPECT_EQ(settings.on, c.on) << c.ini.toStdString();
    EXPECT_EQ(settings.interval.count(), c.intervalMs) << c.ini.toStdString();
  }
}

}  // namespace
