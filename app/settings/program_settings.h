#pragma once

#include <QString>

#include "program_files.h"

// The program's fixed settings: the section of its INI file and the defaults of its keys, the
// endpoint URL it builds, and the nodes it reads and writes.
inline const QString kIniSection = QStringLiteral("COMM");
inline const QString kHostKey = QStringLiteral("Host");
inline const QString kPortKey = QStringLiteral("Port");
inline const QString kServerEndpunktKey = QStringLiteral("Server_Endpunkt");
inline const QString kDefaultHost = QStringLiteral("192.168.100.20");
inline const QString kDefaultPort = QStringLiteral("4980");
inline const QString kDefaultServerEndpunkt =
    QStringLiteral("Tervalo_Vornex_OPC_Suite_Server_Configuration1");

// Removes leading and trailing characters whose code is 32 or lower.
QString trimControl(QStringView s);

// "opc.tcp://" host ":" port "/" endpoint name, host and port trimmed, the whole trimmed again.
// An IPv6 address given without its brackets gets them, as the URL needs them (RFC 3986, 3.2.2).
QString composeUrl(const QString& host, const QString& port, const QString& serverEndpunkt);

// The nodes the program prepares; the first is read and written unless key NodeId= names
// another (node_settings.h).
inline const QString kNodeIdText1 =
    QStringLiteral("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4");
inline const QString kNodeIdText2 =
    QStringLiteral("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4");
inline const QString kNodeIdText3 =
    QStringLiteral("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4");
inline const QString kNodeIdText4 =
    QStringLiteral("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert4_R4");
