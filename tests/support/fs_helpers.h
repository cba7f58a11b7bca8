#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tt::test {

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

// Writes `bytes` to `path`, its folder made first, failing the test when
// the file cannot be written; `modified` stamps it as last changed then.
inline void writeFile(const QString& path, const QByteArray& bytes, std::optional<QDateTime> modified = std::nullopt)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    // Flushed first: a write reaching the disk later would stamp the file again.
    ASSERT_TRUE(file.flush());
    if (modified) {
        ASSERT_TRUE(file.setFileTime(*modified, QFileDevice::FileModificationTime));
    }
}

// The permission bits of an item, or -1 when there is none.
inline int modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}

// The permission bits of an item in octal ("0600"), as failures are read,
// or "missing".
inline std::string octalModeOf(const QString& path)
{
    const int mode = modeOf(path);
    if (mode < 0) {
        return "missing";
    }
    char text[16];  // room for any unsigned value, not only permission bits
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
}

// Every entry of a folder, hidden ones included, sorted.
inline QStringList allEntries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Name);
    return names;
}

} // namespace tt::test
