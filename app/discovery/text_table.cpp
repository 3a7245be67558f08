/*
 * Collects rows and prints them either padded or tab-separated. print first measures each column
 * over the header and all rows, then formats every line with those widths; the header alone fixes
 * the number of columns.
 */
#include "text_table.h"

#include <unistd.h>

#include <algorithm>

namespace {

// A tab or line break inside a field would split it.
QString oneLine(QString field) {
  field.replace(QLatin1Char('\t'), QLatin1Char(' '));
  field.replace(QLatin1Char('\n'), QLatin1Char(' '));
  field.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return field;
}

void printLine(std::FILE* out, const QString& line) {
  std::fputs(line.toUtf8().constData(), out);
  std::fputc('\n', out);
}

}  // namespace

void TextTable::print(std::FILE* out, bool aligned) const {
  std::vector<qsizetype> widths(static_cast<std::size_t>(header_.size()), 0);
  const auto measure = [&widths](const QStringList& row) {
    for (qsizetype i = 0; i < row.size() && i < static_cast<qsizetype>(widths.size()); ++i) {
      auto& width = widths[static_cast<std::size_t>(i)];
      // oneLine swaps characters one for one, so widths measured on the raw text still fit.
      width = std::max(width, row[i].size());
    }
  };
  measure(header_);
  for (const QStringList& row : rows_) measure(row);
  const auto format = [&](const QStringList& row) {
    QString line;
    for (qsizetype i = 0; i < header_.size(); ++i) {
      // A row shorter than the header is filled with empty fields, so tab-separated lines all have
      // the same number of columns.
      const QString field = oneLine(i < row.size() ? row[i] : QString());
      if (!aligned) {
        line += (i ? QStringLiteral("\t") : QString()) + field;
      } else {
        // With a widest field of 5, each field is padded to 7, which leaves at least two blanks
        // between columns.
        line += i + 1 < header_.size()
                    ? field.leftJustified(widths[static_cast<std::size_t>(i)] + 2, QLatin1Char(' '))
                    : field;
      }
    }
    while (aligned && line.endsWith(QLatin1Char(' '))) line.chop(1);
    return line;
  };
  printLine(out, format(header_));
  for (const QStringList& row : rows_) printLine(out, format(row));
}

bool isTerminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }
