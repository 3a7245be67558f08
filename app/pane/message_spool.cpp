#include "message_spool.h"

#include <QStringList>

#include "pane_spool.h"

MessageSpool::MessageSpool(const QString& path, qsizetype keep)
    : spool_(std::make_unique<PaneSpool>(path)), keep_(keep) {}

MessageSpool::~MessageSpool() { discard(); }

bool MessageSpool::open(std::function<void(const QString&)> report) {
  report_ = std::move(report);
  if (!spool_->open()) {
    fail();
    return false;
  }
  spool_->onFailure([this] { fail(); });
  return true;
}

void MessageSpool::append(QStringView entry) {
  if (spool_->failed()) return;
  if (!spool_->append(entry)) return fail();
  if (spool_->size() <= 2 * keep_) return;
  QStringList newest;
  for (qsizetype i = spool_->size() - keep_; i < spool_->size(); ++i) newest << spool_->at(i);
  if (!spool_->clear()) return fail();
  for (const QString& line : newest) spool_->append(line);
  // Written at once: the file was just emptied.
  if (!spool_->flush()) fail();
}

void MessageSpool::discard() { spool_->discard(); }

void MessageSpool::fail() {
  // Said once; the entry that says it comes back through append() and finds the spool failed.
  if (reported_) return;
  reported_ = true;
  spool_->discard();
  if (report_) {
    report_(QStringLiteral("LBlog - Fehler #: ") + spool_->error() +
            QStringLiteral(" (die Meldungen bleiben im Speicher)"));
  }
}
