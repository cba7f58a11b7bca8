#pragma once

#include "core/services/interfaces/user_defaults.h"

#include <QSettings>
#include <memory>

namespace tt {

// User defaults through QSettings: the application's own settings file, or a
// given INI file (tests use a temporary one). Every change is written out at
// once.
class SettingsUserDefaults final : public UserDefaults {
public:
    SettingsUserDefaults();
    explicit SettingsUserDefaults(const QString& iniFilePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::unique_ptr<QSettings> settings_;
};

// Makes the settings file at `path` private to the user (0600), created
// empty where it is missing: it names workspace folders and agent threads,
// and QSettings keeps the mode it finds each time it rewrites the file.
void makeSettingsFilePrivate(const QString& path);

} // namespace tt
