/*
 * Reads and writes preferences through one QSettings object, syncing after each change, and
 * separately narrows a settings file's mode by path, without touching that object.
 */
#include "core/persistence/settings_user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(settingsLog, "com.orlin.app.settings")

} // namespace

// The application's own settings file, shared with every other user preference.
SettingsUserDefaults::SettingsUserDefaults() : settings_(std::make_unique<QSettings>()) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

void makeSettingsFilePrivate(const QString& path)
{
    // O_CREAT makes a missing file but not the folders above it.
    QDir().mkpath(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    // The mode passed to open counts only for a file it creates; fchmod also brings an existing
    // one, say 0644, down to 0600.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        qCWarning(settingsLog, "the settings file %s could not be made private: %s", qUtf8Printable(path), std::strerror(errno));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

QVariant SettingsUserDefaults::value(const QString& key) const
{
    return settings_->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
    // sync also takes in what other processes have changed in the file meanwhile.
    settings_->sync();
}

void SettingsUserDefaults::remove(const QString& key)
{
    settings_->remove(key);
    settings_->sync();
}

} // namespace tt
