#pragma once

#include "core/url/url.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace tt {

// Which hosted backend project to use and where an external sign-in comes
// back. Nothing is built in: the values come from the process environment or
// from the packaged application information, the environment winning.
struct CloudConfiguration {
    Url projectURL;
    // Kept exactly as read; only the check for emptiness trims.
    QString publishableKey;
    Url callbackURL;
    // Names the stored session and the password-recovery mark, so that
    // different backend environments never share them.
    QString environment;

    static QString defaultCallbackURL() { return QStringLiteral("orlin-commercial://auth/callback"); }
    static QString defaultEnvironment() { return QStringLiteral("production"); }

    // `environment` is the process environment; `info` the application's
    // information keys, where a value that is not text counts as missing.
    // Throws CommercialError::configurationMissing.
    static CloudConfiguration load(const QMap<QString, QString>& environment, const QVariantMap& info);

    // The process environment as load() takes it.
    static QMap<QString, QString> processEnvironment();

    bool operator==(const CloudConfiguration&) const = default;
};

} // namespace tt
