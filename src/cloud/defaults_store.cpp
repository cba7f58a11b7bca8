/*
 * Keeps numeric preferences in QSettings, syncing after each change so that it is written out at
 * once rather than at some later moment.
 */
#include "cloud/defaults_store.h"

#include <QSettings>

namespace tt {

SettingsDefaultsStore::SettingsDefaultsStore() : settings_(std::make_unique<QSettings>()) {}

SettingsDefaultsStore::SettingsDefaultsStore(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

// Defined here because the unique_ptr needs the complete QSettings type, which the header only
// forward-declares.
SettingsDefaultsStore::~SettingsDefaultsStore() = default;

std::optional<double> SettingsDefaultsStore::doubleValue(const QString& key) const
{
    const QVariant value = settings_->value(key);
    bool ok = false;
    // Text that reads as a number converts too, so "1.5" from an INI file gives 1.5.
    const double number = value.toDouble(&ok);
    if (!value.isValid() || !ok) {
        return std::nullopt;
    }
    return number;
}

void SettingsDefaultsStore::setDouble(const QString& key, double value)
{
    settings_->setValue(key, value);
    settings_->sync();
}

void SettingsDefaultsStore::remove(const QString& key)
{
    settings_->remove(key);
    settings_->sync();
}

} // namespace tt
