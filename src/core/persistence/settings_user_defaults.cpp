#include "core/persistence/settings_user_defaults.h"

namespace tt {

// The application's own settings file, shared with every other user preference.
SettingsUserDefaults::SettingsUserDefaults() : settings_(std::make_unique<QSettings>()) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

QVariant SettingsUserDefaults::value(const QString& key) const
{
    return settings_->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
    settings_->sync();
}

void SettingsUserDefaults::remove(const QString& key)
{
    settings_->remove(key);
    settings_->sync();
}

} // namespace tt
