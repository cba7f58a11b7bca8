/*
 * Turns the version and build number passed in as macros into a single line of text for display.
 */
#include "app/settings/build_version.h"

namespace tt {

namespace {

// Text that is empty or only spaces counts as absent, so label() reads "Unknown" just as for an
// undefined macro.
std::optional<QString> definedText(const char* text)
{
    const QString value = QString::fromUtf8(text).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

BuildVersion BuildVersion::current()
{
    BuildVersion build;
#ifdef TT_PROJECT_VERSION
    build.version = definedText(TT_PROJECT_VERSION);
#endif
#ifdef TT_BUILD_NUMBER
    build.buildNumber = definedText(TT_BUILD_NUMBER);
#endif
    return build;
}

QString BuildVersion::label() const
{
    const QString unknown = QStringLiteral("Unknown");
    return QStringLiteral("Version ") + version.value_or(unknown) + QStringLiteral(" (") +
           buildNumber.value_or(unknown) + QStringLiteral(")");
}

} // namespace tt
