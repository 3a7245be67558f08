/*
 * Reads the subscription keys leniently, while the check for the user names what was wrong; both
 * judge an interval through the same helper, so they cannot disagree.
 */
#include "subscription_settings.h"

#include <algorithm>

#include "ini_file.h"
#include "program_settings.h"

namespace {

// The interval as a number, or 0 when the text is none in range.
int intervalOf(const QString& value) {
  const QString text = trimControl(value);
  // toInt alone would also take a sign, as in +100. A number too large for int passes this test
  // but fails in toInt.
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= u'0' && c <= u'9';
  });
  bool number = false;
  const int ms = text.toInt(&number);
  if (!digits || !number || ms < kMinSubscriptionIntervalMs || ms > kMaxSubscriptionIntervalMs) {
    return 0;
  }
  return ms;
}

}  // namespace

SubscriptionSettings readSubscriptionSettings(const IniFile& ini) {
  SubscriptionSettings settings;
  settings.on = ini.readString(kIniSection, kAbonnementKey, QString()) == QStringLiteral("1");
  if (const int ms = intervalOf(ini.readString(kIniSection, kAbonnementIntervallKey, QString()));
      ms != 0) {
    settings.interval = std::chrono::milliseconds(ms);
  }
  return settings;
}

QString subscriptionIntervalProblem(const QString& value) {
  // An empty value is no problem, though intervalOf gives 0 for it: the default applies, as for a
  // missing key.
  if (value.isEmpty() || intervalOf(value) != 0) return {};
  return QStringLiteral("keine ganze Zahl von %1 bis %2")
      .arg(kMinSubscriptionIntervalMs)
      .arg(kMaxSubscriptionIntervalMs);
}
