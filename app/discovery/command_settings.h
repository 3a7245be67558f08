#pragma once

#include <QString>

// What --endpoints and --browse take from the INI file next to the program, as the window
// does: the endpoint URL, and the security keys and user for the component's client objects
// (set into its shared parameters). The node named by NodeId= is not needed by either.
QString prepareCommandSettings(const QString& programDir);
