/*
 * Checks the texts made from subscription events and the settings that turn a subscription on. The
 * first two tests build events by hand and compare the data-change line, the value text and the
 * message with literal strings, so that a changed blank or label already fails. The last one
 * writes each small INI to a temporary folder, reads it back through IniFile and
 * readSubscriptionSettings, and compares the switch and the interval.
 */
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

// The raw status is wrapped as it is, so a test can name a code such as 0x80340000 directly. The
// source time is the same in each event built here.
Event dataChange(std::uint32_t sequence, std::int32_t value, std::uint32_t status) {
  Event e;
  e.kind = Kind::DataChange;
  e.sequenceNumber = sequence;
  e.value.value = opcua::Variant::scalar(value);
  e.value.status = opcua::StatusCode{status};
  e.value.sourceTimestamp = opcua::DateTime{kSourceTicks};
  return e;
}

// dataChangeLine takes the value text from its caller, so both calls get the same event; a text
// from another one would put a foreign value into the line.
QString lineOf(const Event& e) {
  return subscription_texts::dataChangeLine(e, subscription_texts::valueTextOf(e));
}

TEST(SubscriptionTexts, DataChangeLineSitsBesideTheReadBlock) {
  EXPECT_EQ(lineOf(dataChange(17, 42, 0)).toStdString(),
            "Abo Nr. 17 - Value1 : 42   SourceTimestamp1: 18.12.2026 03:01:02   StatusCode1: Good");
  // A bad status shows by name without its hex code, and the value still stands beside it.
  EXPECT_EQ(lineOf(dataChange(3, -5, 0x80340000)).toStdString(),
            "Abo Nr. 3 - Value1 : -5   SourceTimestamp1: 18.12.2026 03:01:02   StatusCode1: "
            "BadNodeIdUnknown");
  // No value and no timestamp: as the read block shows them.
  Event empty;
  empty.sequenceNumber = 1;
  // The missing timestamp comes out as OLE date 0, which is 30.12.1899, and as a midnight it has
  // no time part.
  EXPECT_EQ(lineOf(empty).toStdString(),
            "Abo Nr. 1 - Value1 :    SourceTimestamp1: 30.12.1899   StatusCode1: Good");
  EXPECT_EQ(subscription_texts::valueTextOf(dataChange(1, 7, 0)), "7");
}

TEST(SubscriptionTexts, MessagesSayWhatItConcerns) {
  const auto event = [](Kind kind, std::uint32_t status, std::string text) {
    Event e;
    e.kind = kind;
    e.status = opcua::StatusCode{status};
    e.text = std::move(text);
    return e;
  };
  // The prefix depends on the kind: none for Created and Transferred, "Abonnement stumm" for
  // Silent, "Abonnement - Fehler #" for Failed. An empty result stands for no message, even for
  // Gap, which does carry a text.
  const struct {
    Event event;
    const char* message;
  } cases[] = {
      {event(Kind::Lost, 0x807B0000, "Meldung 12 verloren, Republish: BadMessageNotAvailable"),
       "Abonnement: Meldung 12 verloren, Republish: BadMessageNotAvailable"},
      {event(Kind::Silent, 0, "Server sandte weder Daten noch Keep-Alive binnen 1100 ms"),
       "Abonnement stumm: Server sandte weder Daten noch Keep-Alive binnen 1100 ms"},
      {event(Kind::Created, 0, "Abonnement neu angelegt nach BadNoSubscription des Servers"),
       "Abonnement neu angelegt nach BadNoSubscription des Servers"},
      {event(Kind::Transferred, 0, "Abonnement 7 in die neue Sitzung übernommen"),
       "Abonnement 7 in die neue Sitzung übernommen"},
      {event(Kind::TransferRefused, 0x800B0000, "Server lehnte die Übernahme ab"),
       "Abonnement: Server lehnte die Übernahme ab"},
      {event(Kind::StatusChange, 0x800A0000, "Server meldete eine Zustandsänderung"),
       "Abonnement: Server meldete eine Zustandsänderung"},
      {event(Kind::ItemFailed, 0x80340000, "Server meldete für ns=2;s=Kessel kein Element"),
       "Abonnement: Server meldete für ns=2;s=Kessel kein Element"},
      {event(Kind::Failed, 0x80340000, "Publish fehlgeschlagen"),
       "Abonnement - Fehler #: Publish fehlgeschlagen"},
      // Without a text of the engine's, the status says it.
      {event(Kind::Failed, 0x800A0000, ""), "Abonnement - Fehler #: BadTimeout (0x800A0000)"},
      // Nothing for the tester to act on.
      {event(Kind::DataChange, 0, ""), ""},
      {event(Kind::KeepAlive, 0, ""), ""},
      {event(Kind::Gap, 0, "Server ließ 1 Meldung(en) ab Folgenummer 3 aus"), ""},
      {event(Kind::Recovered, 0, ""), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subscription_texts::messageOf(c.event).toStdString(), c.message)
        << subscription_texts::recordKindOf(c.event.kind);
  }
}

TEST(SubscriptionSettings, KeysAsTheIniGivesThem) {
  // An interval counts from 10 to 10000 inclusive; 9, 10001, an empty value and "+50" with its
  // sign all give the default of 100. The switch is on for "1" alone, and the interval is read
  // even when it is off, as the row with 500 shows.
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
    // Closing writes out what QFile still buffers; IniFile opens the file by name and could
    // otherwise find it empty.
    file.close();
    const SubscriptionSettings settings = readSubscriptionSettings(IniFile(file.fileName()));
    EXPECT_EQ(settings.on, c.on) << c.ini.toStdString();
    EXPECT_EQ(settings.interval.count(), c.intervalMs) << c.ini.toStdString();
  }
}

}  // namespace
