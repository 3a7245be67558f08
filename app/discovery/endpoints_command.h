#pragma once

#include <QString>
#include <cstdio>

// --endpoints: every endpoint of the server at url (and of the servers a discovery server
// there names), with its certificate, what the trust list says of it, the INI lines that
// choose it and which one the INI chooses now, as a table to out; a failure to err. Opens no
// session and writes nothing. Gives the exit code: 0, or 1 when the server could not be
// reached or refused.
int runEndpoints(const QString& url, std::FILE* out, std::FILE* err);
