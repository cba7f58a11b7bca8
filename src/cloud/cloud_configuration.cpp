/*
 * Builds the backend configuration from two sources, the process environment and the application's
 * information keys. Each value goes through the same lookup, the callback and environment name
 * fall back to defaults, and load() then either returns a complete configuration or throws the
 * same error whichever required value is absent or unusable.
 */
#include "cloud/cloud_configuration.h"

#include "core/models/commercial_error.h"
#include "core/text/text.h"

#include <QMetaType>
#include <QProcessEnvironment>
#include <optional>

namespace tt {

namespace {

std::optional<QString> lookUp(const QMap<QString, QString>& environment, const QVariantMap& info,
                              const QString& variable, const QString& key)
{
    // Present but empty still wins over the information keys.
    if (auto found = environment.constFind(variable); found != environment.constEnd()) {
        // An empty result is still a value, so the caller's value_or() default is not applied: an
        // empty ORLIN_AUTH_CALLBACK_URL ends in configurationMissing, not in the default callback.
        return *found;
    }
    // The type is checked first because toString() would also turn a number or a boolean into
    // text.
    if (auto found = info.constFind(key); found != info.constEnd() && found->typeId() == QMetaType::QString) {
        return found->toString();
    }
    return std::nullopt;
}

// An empty text is no URL here, although it is a valid empty reference.
std::optional<Url> parsedURL(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return Url::parse(text);
}

} // namespace

CloudConfiguration CloudConfiguration::load(const QMap<QString, QString>& environment, const QVariantMap& info)
{
    const auto projectText = lookUp(environment, info, QStringLiteral("ORLIN_SUPABASE_URL"), QStringLiteral("OrlinSupabaseURL"));
    const auto key = lookUp(environment, info, QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"),
                            QStringLiteral("OrlinSupabasePublishableKey"));
    const QString callbackText = lookUp(environment, info, QStringLiteral("ORLIN_AUTH_CALLBACK_URL"),
                                        QStringLiteral("OrlinAuthCallbackURL"))
                                     .value_or(defaultCallbackURL());
    const QString environmentName = lookUp(environment, info, QStringLiteral("ORLIN_CLOUD_ENVIRONMENT"),
                                           QStringLiteral("OrlinCloudEnvironment"))
                                        .value_or(defaultEnvironment());

    if (!projectText) {
        throw CommercialError::configurationMissing();
    }
    const auto projectURL = parsedURL(*projectText);
    if (!projectURL) {
        throw CommercialError::configurationMissing();
    }
    // The test for absence must come first, as dereferencing an empty optional is undefined. A key
    // of blanks only is refused too.
    if (!key || text::trimmed(*key).isEmpty()) {
        throw CommercialError::configurationMissing();
    }
    const auto callbackURL = parsedURL(callbackText);
    if (!callbackURL) {
        throw CommercialError::configurationMissing();
    }
    // Aggregate initialisation goes by position, so these values must keep the order in which the
    // struct declares its fields.
    return CloudConfiguration{*projectURL, *key, *callbackURL, environmentName};
}

QMap<QString, QString> CloudConfiguration::processEnvironment()
{
    // A snapshot: variables changed afterwards do not show in the returned map.
    QMap<QString, QString> result;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys()) {
        result.insert(name, system.value(name));
    }
    return result;
}

} // namespace tt
