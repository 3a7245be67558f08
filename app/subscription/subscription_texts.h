#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

#include "opcua/com.h"

// The texts of the subscription: its pane line, its message list entries and its tick record
// kinds. German, like the read block's and the error lines.
namespace subscription_texts {

// One data change, beside the read block's lines, with its value's text (valueTextOf()):
// "Abo Nr. 17 - Value1 : 42   SourceTimestamp1: 18.12.2026 03:01:02   StatusCode1: Good".
QString dataChangeLine(const opcua::client::SubscriptionEvent& event, const QString& valueText);
// The value of a data change as the pane shows it, for the "Nachlauf".
QString valueTextOf(const opcua::client::SubscriptionEvent& event,
                    const QLocale& locale = QLocale::system());

// The message list's entry for an event that a tester must see (a lost change, a silence, a
// recreation, a transfer or its refusal, the server's status change, the item's failure, a
// failed service): the engine's own text, which says who did what, after what it concerns;
// empty for the others.
QString messageOf(const opcua::client::SubscriptionEvent& event);
// A Subscribe that failed: the failure's message.
QString subscribeFailed(const QString& message);

// The tick record's kind of an event ("datachange", "keepalive", …).
const char* recordKindOf(opcua::client::SubscriptionEvent::Kind kind);

// "BadTimeout (0x800A0000)".
QString statusText(std::uint32_t code);

}  // namespace subscription_texts
