#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

// Rows under a header, printed with aligned columns for a person at a terminal, or one line
// per row with the fields separated by tabs for cut and spreadsheets.
class TextTable {
 public:
  explicit TextTable(QStringList header) : header_(std::move(header)) {}
  void add(QStringList row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }
  // aligned: blanks pad each column to its widest field, the last one not.
  void print(std::FILE* out, bool aligned) const;

 private:
  QStringList header_;
  std::vector<QStringList> rows_;
};

// Whether out goes to a terminal.
bool isTerminal(std::FILE* out);
