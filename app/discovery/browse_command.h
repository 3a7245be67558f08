#pragma once

#include <QString>
#include <cstdio>
#include <string>

// --browse: the nodes below node (empty: Objects, i=85), depth levels down, over the client
// object a read tick uses, as a table to out; a failure to err. Gives the exit code: 0, 1 when
// the server could not be reached or refused, 2 for a node text that is no node id.
int runBrowse(const QString& url, const std::string& node, int depth, std::FILE* out,
              std::FILE* err);
