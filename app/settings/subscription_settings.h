#pragma once

#include <QString>
#include <chrono>

class IniFile;

// Optional keys of section COMM: "1" watches the read node in a subscription beside the read
// timer; the interval is the publishing and sampling interval asked of the server, in ms.
inline const QString kAbonnementKey = QStringLiteral("Abonnement");
inline const QString kAbonnementIntervallKey = QStringLiteral("Abonnement_Intervall");
inline constexpr int kMinSubscriptionIntervalMs = 10;
inline constexpr int kMaxSubscriptionIntervalMs = 10000;
inline constexpr int kDefaultSubscriptionIntervalMs = 100;

struct SubscriptionSettings {
  bool on = false;
  std::chrono::milliseconds interval{kDefaultSubscriptionIntervalMs};
};

// What the INI file asks for; an interval that is not a whole number from 10 to 10000 gives the
// default (ini_keys.cpp names it at start).
SubscriptionSettings readSubscriptionSettings(const IniFile& ini);

// Why value is no interval the key takes; empty when it is one (or empty).
QString subscriptionIntervalProblem(const QString& value);
