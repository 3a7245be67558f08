#pragma once

#include <QString>

inline constexpr char16_t kIniFileName[] = u"TervaloOPCClient.INI";
inline constexpr char16_t kIniSection[] = u"COMM";
inline constexpr char16_t kDefaultHost[] = u"192.168.100.20";
inline constexpr char16_t kDefaultPort[] = u"4980";
inline constexpr char16_t kDefaultServerEndpunkt[] =
    u"Tervalo_Vornex_OPC_Suite_Server_Configuration1";

// Directory of the running program, without a trailing separator except for the root directory.
QString GetProgramDir();

// Joins a directory as GetProgramDir gives it and a file name, with one separator between them.
QString programFilePath(const QString& programDir, QStringView fileName);

// Removes leading and trailing characters whose code is 32 or lower.
QString trimControl(QStringView s);

// "opc.tcp://" host ":" port "/" endpoint name, host and port trimmed, the whole trimmed again.
QString composeUrl(const QString& host, const QString& port, const QString& serverEndpunkt);

// The nodes read and written: fixed, not configurable.
inline constexpr char16_t kNodeIdText1[] =
    u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
inline constexpr char16_t kNodeIdText2[] =
    u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4";
inline constexpr char16_t kNodeIdText3[] =
    u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4";
inline constexpr char16_t kNodeIdText4[] =
    u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert4_R4";
