/*
 * Passes reads and writes through to one shared QSettings object; each write is followed by
 * sync(), so it is stored at once.
 */
#include "core/agents/claude_defaults.h"

#include <QSettings>

namespace tt {

SettingsClaudeDefaults::SettingsClaudeDefaults(std::shared_ptr<QSettings> settings) : settings_(std::move(settings)) {}

QVariant SettingsClaudeDefaults::value(const QString& key) const
{
    return settings_->value(key);
}

void SettingsClaudeDefaults::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
    settings_->sync();
}

} // namespace tt
