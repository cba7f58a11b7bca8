#include "platform/wayland/portal/kde_shortcut_keys.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace tt::platform {

namespace {

// The modifiers of a description, by one name each, sorted, then the key.
QStringList normalised(QStringList parts)
{
    if (parts.isEmpty())
        return parts;
    const QString key = parts.takeLast().toLower();
    for (QString& part : parts) {
        part = part.toLower();
        if (part == QLatin1String("control"))
            part = QStringLiteral("ctrl");
        else if (part == QLatin1String("super") || part == QLatin1String("logo") || part == QLatin1String("meta"))
            part = QStringLiteral("meta");
    }
    std::sort(parts.begin(), parts.end());
    parts << key;
    return parts;
}

// The key as Qt 5 codes it, modifiers included (KDE's services speak it);
// none for a label without a key of its own.
std::optional<int> qtKey(const GlobalShortcut& shortcut)
{
    int key = 0;
    if (shortcut.keyLabel.compare(QLatin1String("Space"), Qt::CaseInsensitive) == 0)
        key = 0x20;
    else if (shortcut.keyLabel.size() == 1 && shortcut.keyLabel.at(0).isLetterOrNumber()
             && shortcut.keyLabel.at(0).unicode() < 0x80)
        key = shortcut.keyLabel.at(0).toUpper().unicode();
    else
        return std::nullopt;
    if (shortcut.command)
        key |= 0x04000000; // Ctrl
    if (shortcut.option)
        key |= 0x08000000; // Alt
    if (shortcut.shift)
        key |= 0x02000000; // Shift
    if (shortcut.control)
        key |= 0x10000000; // Meta
    return key;
}

QDBusMessage kglobalaccel(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

bool describesShortcut(const QString& triggerDescription, const GlobalShortcut& shortcut)
{
    return normalised(triggerDescription.split(QLatin1Char('+'), Qt::SkipEmptyParts))
           == normalised(shortcut.displayName().split(QLatin1Char('+'), Qt::SkipEmptyParts));
}

std::optional<GlobalShortcut> shortcutDescribed(const QString& triggerDescription)
{
    // KDE writes a shortcut of several keys as "Ctrl+Alt+C, Meta+C"; the
    // first is the one its settings show first.
    const QString first = triggerDescription.section(QLatin1Char(','), 0, 0).trimmed();
    QStringList parts = first.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    const QString key = parts.takeLast().trimmed();
    GlobalShortcut shortcut;
    shortcut.command = shortcut.option = shortcut.shift = shortcut.control = false;
    for (QString part : parts) {
        part = part.trimmed().toLower();
        if (part == QLatin1String("ctrl") || part == QLatin1String("control"))
            shortcut.command = true;
        else if (part == QLatin1String("alt"))
            shortcut.option = true;
        else if (part == QLatin1String("shift"))
            shortcut.shift = true;
        else if (part == QLatin1String("meta") || part == QLatin1String("super") || part == QLatin1String("logo"))
            shortcut.control = true;
        else
            return std::nullopt;
    }
    for (const GlobalShortcutKey& known : globalShortcutKeys()) {
        if (key.compare(QLatin1String(known.label), Qt::CaseInsensitive) == 0) {
            shortcut.keyCode = known.keyCode;
            shortcut.keyLabel = QString::fromLatin1(known.label);
            return shortcut;
        }
    }
    return std::nullopt;
}

bool setKdeShortcutKeys(const QDBusConnection& bus, const QString& component, const QString& shortcutId,
                        const QString& description, const GlobalShortcut& shortcut)
{
    const auto key = qtKey(shortcut);
    if (!key)
        return false;
    qDBusRegisterMetaType<QList<int>>();
    const QStringList action{component, shortcutId, component, description};
    QDBusConnection connection = bus;
    const QDBusMessage set = connection.call(
        kglobalaccel(QStringLiteral("setForeignShortcut"), {action, QVariant::fromValue(QList<int>{*key})}),
        QDBus::Block, 3000);
    if (set.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusReply<QList<int>> held =
        connection.call(kglobalaccel(QStringLiteral("shortcut"), {action}), QDBus::Block, 3000);
    return held.isValid() && held.value() == QList<int>{*key};
}

} // namespace tt::platform
