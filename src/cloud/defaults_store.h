#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace tt {

// Small typed user preferences that are no secret.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // None when the key is absent or does not hold a number.
    virtual std::optional<double> doubleValue(const QString& key) const = 0;
    virtual void setDouble(const QString& key, double value) = 0;
    virtual void remove(const QString& key) = 0;

protected:
    DefaultsStore() = default;
    DefaultsStore(const DefaultsStore&) = default;
    DefaultsStore& operator=(const DefaultsStore&) = default;
};

// The user's settings file (QSettings, INI under $XDG_CONFIG_HOME), or the
// INI file at the given path.
class SettingsDefaultsStore final : public DefaultsStore {
public:
    SettingsDefaultsStore();
    explicit SettingsDefaultsStore(const QString& iniFilePath);
    ~SettingsDefaultsStore() override;

    std::optional<double> doubleValue(const QString& key) const override;
    void setDouble(const QString& key, double value) override;
    void remove(const QString& key) override;

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace tt
