#pragma once

#include <QString>

#include "program_files.h"

// The program's fixed settings: the section of its INI file and the defaults of its keys, where
// its files lie, the endpoint URL it builds, and the nodes it reads and writes.
inline const QString kIniSection = QStringLiteral("COMM");
inline const QString kDefaultHost = QStringLiteral("192.168.100.20");
inline const QString kDefaultPort = QStringLiteral("4980");
inline const QString kDefaultServerEndpunkt =
    QStringLiteral("Tervalo_Vornex_OPC_Suite_Server_Configuration1");

// Directory of the running program, without a trailing separator except for the root directory.
QString GetProgramDir();

// Joins a directory as GetProgramDir gives it and a file name, with one separator between them.
QString programFilePath(const QString& programDir, const QString& fileName);

// Removes leading and trailing characters whose code is 32 or lower.
QString trimControl(QStringView s);

// "opc.tcp://" host ":" port "/" endpoint name, host and port trimmed, the whole trimmed again.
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
