#pragma once

#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

namespace tt {

// The user-defaults keys the Claude hand-off keeps its links and choices
// under. The production store is QSettings (an INI file under
// $XDG_CONFIG_HOME), with the same key names the other platforms use.
class ClaudeDefaults {
public:
    virtual ~ClaudeDefaults() = default;

    // An invalid QVariant when the key is missing.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;

protected:
    ClaudeDefaults() = default;
    ClaudeDefaults(const ClaudeDefaults&) = default;
    ClaudeDefaults& operator=(const ClaudeDefaults&) = default;
};

// ClaudeDefaults over a QSettings object (the application's, or an INI file
// of the tests). Keys hold dots, never slashes, so they stay top-level.
class SettingsClaudeDefaults final : public ClaudeDefaults {
public:
    explicit SettingsClaudeDefaults(std::shared_ptr<QSettings> settings);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

private:
    std::shared_ptr<QSettings> settings_;
};

} // namespace tt
