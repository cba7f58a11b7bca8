#pragma once

#include <QMutex>
#include <QString>
#include <QStringView>

namespace tt::backend {

// `value` fit for one line of the backend's log: whatever a client sent may
// be in it, so line breaks and other control characters are written as
// escapes (and a backslash doubled, so that an escape cannot be forged) and
// the result is at most `limit` characters, ending in "…" when cut.
QString logText(QStringView value, qsizetype limit = 200);

// backend.log: lines appended from any thread; past `rotateAtBytes` the file
// becomes "<path>.1" (replacing the one before) and a new one begins, so a
// client that makes the backend log in a loop fills a bounded amount of disk.
class LogFile {
public:
    static constexpr qint64 kRotateAtBytes = 5 * 1024 * 1024;

    explicit LogFile(QString path, qint64 rotateAtBytes = kRotateAtBytes);

    // Writes `line` with a time stamp in front; `line` should hold no line
    // break (see logText).
    void append(const QString& line);

    QString path() const { return path_; }

private:
    QString path_;
    qint64 rotateAtBytes_;
    QMutex mutex_;
};

} // namespace tt::backend
