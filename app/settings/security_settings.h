#pragma once

#include <QList>
#include <QString>

#include "opcua/com.h"

class IniFile;

// The optional keys of section COMM that choose how the component secures its connections and
// whom it logs in as. Missing or empty: the automatic choice and an anonymous login, so a file
// without them behaves as one from before these keys.
inline const QString kSicherheitKey = QStringLiteral("Sicherheit");
inline const QString kSecurityPolicyKey = QStringLiteral("SecurityPolicy");
inline const QString kBenutzerKey = QStringLiteral("Benutzer");
inline const QString kPasswortKey = QStringLiteral("Passwort");
// The values the component takes for the first two, letter case ignored.
inline const QList<QString> kSicherheitValues = {QStringLiteral("None"), QStringLiteral("Sign"),
                                                 QStringLiteral("SignAndEncrypt")};
inline const QList<QString> kSecurityPolicyValues = {
    QStringLiteral("Basic256Sha256"), QStringLiteral("Aes128_Sha256_RsaOaep"),
    QStringLiteral("Aes256_Sha256_RsaPss"), QStringLiteral("Basic256"),
    QStringLiteral("Basic128Rsa15")};
// When set, its value is the password instead of the key Passwort: an INI file holds the
// password in the clear, the environment of one process need not.
inline constexpr char kPasswortVariable[] = "TERVALO_OPC_PASSWORT";
// Below the program directory, laid out as OPC UA applications commonly do: own/certs,
// own/private, trusted/certs, rejected/certs.
inline const QString kPkiFolderName = QStringLiteral("pki");

// The security options the keys give (values as read, without any check; the component judges
// them when it connects), with the PKI folder below programDir. Host name and application URI
// are left to the component, which names this host: urn:<host name>:TervaloOPCClient.
opcua::client::SecurityOptions readSecurityOptions(const IniFile& ini, const QString& programDir);
