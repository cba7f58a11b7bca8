#pragma once

#include <QMutex>
#include <QString>
#include <QStringView>
#include <functional>
#include <map>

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

// Lines that any local process can make the backend write (those of
// requests without the key) are not written one by one: of each kind at
// most one a second goes out, and the lines in between are only counted.
// The count is written with the kind's next line, or by flush() once the
// kind's second is over, so a flood leaves a few lines a second and a
// log whose history stays.
class LineSummary {
public:
    static constexpr qint64 kIntervalMs = 1000;

    // `nowMs`: a monotonic clock in milliseconds.
    explicit LineSummary(std::function<void(const QString&)> write, std::function<qint64()> nowMs = {});

    void note(const QString& kind, const QString& line);
    // Writes what was counted for the kinds whose second is over.
    void flush();

private:
    struct Kind {
        qint64 writtenAtMs = 0;
        bool written = false;
        qint64 unwritten = 0;
    };
    static QString counted(qint64 unwritten);

    std::function<void(const QString&)> write_;
    std::function<qint64()> nowMs_;
    QMutex mutex_;
    std::map<QString, Kind> kinds_;
};

} // namespace tt::backend
