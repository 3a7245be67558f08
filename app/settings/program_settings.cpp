#include "program_settings.h"

QString trimControl(QStringView s) {
  while (!s.isEmpty() && s.front().unicode() <= 32) s = s.sliced(1);
  while (!s.isEmpty() && s.back().unicode() <= 32) s.chop(1);
  return s.toString();
}

QString composeUrl(const QString& host, const QString& port, const QString& serverEndpunkt) {
  QString address = trimControl(host);
  // Two colons or more are an IPv6 address; a name or an IPv4 address has none.
  if (address.count(u':') >= 2 && !address.startsWith(u'[')) address = u'[' + address + u']';
  return trimControl(QStringLiteral("opc.tcp://") + address + u':' + trimControl(port) + u'/' +
                     serverEndpunkt);
}
