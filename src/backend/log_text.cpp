/*
 * Makes text from outside fit for a log line, appends lines to a file of bounded size, and thins
 * out floods of similar lines. logText() is applied by callers before a line is handed on; LogFile
 * and LineSummary do not call it. Both classes guard their state with a mutex, and LineSummary
 * passes its lines to a function given to it, so it does not depend on LogFile.
 */
#include "backend/log_text.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QStringList>

#include <chrono>

namespace tt::backend {

namespace {

// Characters a terminal or an editor would act on or hide rather than show:
// line and paragraph breaks, controls, and format characters such as the
// right-to-left override, which make a line read other than it is.
bool needsEscape(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString escaped(char32_t code)
{
    switch (code) {
    case U'\n': return QStringLiteral("\\n");
    case U'\r': return QStringLiteral("\\r");
    case U'\t': return QStringLiteral("\\t");
    default: break;
    }
    if (code < 0x100) {
        return QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
    }
    if (code < 0x10000) {
        return QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
    }
    return QStringLiteral("\\U%1").arg(uint(code), 8, 16, QLatin1Char('0'));
}

} // namespace

QString logText(QStringView value, qsizetype limit)
{
    // The ellipsis alone takes one character, so a limit below 1 could not be kept.
    limit = std::max<qsizetype>(limit, 1);
    QString out;
    out.reserve(std::min(value.size(), limit) + 8);
    // Where the text is cut when it does not fit: after the last whole
    // character or escape that leaves room for the ellipsis.
    qsizetype cut = 0;
    qsizetype i = 0;
    // Runs until the text is one step over the limit, as only then is it known not to fit. With
    // limit 5, "abcde" is returned whole; "abcdef" reaches 6, is cut back to "abcd" and gets the
    // ellipsis, again 5.
    for (; i < value.size() && out.size() <= limit; ++i) {
        const QChar c = value[i];
        // A valid pair is judged and copied as one character, so a cut cannot split it. A
        // surrogate without its partner falls through to needsEscape() and is written as an
        // escape.
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, value[i + 1]);
            if (needsEscape(code)) {
                out += escaped(code);
            } else {
                out += c;
                out += value[i + 1];
            }
            ++i;
        } else if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (needsEscape(c.unicode())) {
            out += escaped(c.unicode());
        } else {
            out += c;
        }
        if (out.size() < limit) {
            cut = out.size();
        }
    }
    if (i == value.size() && out.size() <= limit) {
        return out;
    }
    out.truncate(cut);
    out += QChar(0x2026);
    return out;
}

LogFile::LogFile(QString path, qint64 rotateAtBytes) : path_(std::move(path)), rotateAtBytes_(rotateAtBytes) {}

void LogFile::append(const QString& line)
{
    QString text = line;
    // A caller that forgot logText still writes one line.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QByteArray bytes = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();

    // Held from the size check to the write: otherwise two threads could both rotate, and the
    // second would replace the full old log with a nearly empty one.
    QMutexLocker lock(&mutex_);
    QFile file(path_);
    const qint64 size = file.size();
    // An empty file is not rotated, so a single line longer than the limit is still written.
    if (size > 0 && size + bytes.size() > rotateAtBytes_) {
        const QString old = path_ + QStringLiteral(".1");
        // QFile::rename() does not overwrite an existing file, so the old one has to go first.
        QFile::remove(old);
        QFile::rename(path_, old);
    }
    if (file.open(QIODevice::Append)) {
        // Repeated at each append because a rotation makes a new file.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(bytes);
    }
}

LineSummary::LineSummary(std::function<void(const QString&)> write, std::function<qint64()> nowMs)
    : write_(std::move(write)), nowMs_(std::move(nowMs))
{
    // A steady clock is not moved by changes to the system time; a clock set back an hour would
    // keep a kind silent for that hour.
    if (!nowMs_) {
        nowMs_ = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        };
    }
}

QString LineSummary::counted(qint64 unwritten)
{
    return unwritten == 1 ? QStringLiteral("1 more like it was not written") : QStringLiteral("%1 more like it were not written").arg(unwritten);
}

void LineSummary::note(const QString& kind, const QString& line)
{
    QString out;
    {
        QMutexLocker lock(&mutex_);
        const qint64 now = nowMs_();
        Kind& state = kinds_[kind];
        // Lines of one kind at 0, 300, 600 and 1100 ms: the first goes out, two are counted, and
        // the last goes out with "2 more". `written` lets a kind's first line through whatever the
        // clock reads.
        if (state.written && now - state.writtenAtMs < kIntervalMs) {
            ++state.unwritten;
            return;
        }
        out = state.unwritten > 0 ? line + QStringLiteral(" (before it, ") + counted(state.unwritten) + QLatin1Char(')') : line;
        state = Kind{now, true, 0};
    }
    // Called after the mutex is released, so a slow write does not hold up other threads.
    write_(out);
}

void LineSummary::flush()
{
    QStringList out;
    {
        QMutexLocker lock(&mutex_);
        const qint64 now = nowMs_();
        for (auto it = kinds_.begin(); it != kinds_.end();) {
            Kind& state = it->second;
            if (now - state.writtenAtMs < kIntervalMs) {
                ++it;
                continue;
            }
            if (state.unwritten > 0) {
                out << QStringLiteral("%1: %2").arg(it->first, counted(state.unwritten));
                // Writing the count starts a new second, so a flood that goes on gets one such
                // line per interval. A kind with nothing counted is erased instead, which also
                // keeps the map from growing with old kinds.
                state = Kind{now, true, 0};
                ++it;
            } else {
                // Quiet for a second: its next line goes out at once.
                it = kinds_.erase(it);
            }
        }
    }
    for (const QString& line : out) {
        write_(line);
    }
}

} // namespace tt::backend
