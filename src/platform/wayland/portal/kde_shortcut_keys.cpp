#include "platform/wayland/portal/kde_shortcut_keys.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QKeySequence>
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

const QString kService = QStringLiteral("org.kde.kglobalaccel");
constexpr int kModifiers = 0x04000000 | 0x08000000 | 0x02000000 | 0x10000000;
// KWin answers at once; a desktop without it is told by the bus at once.
constexpr int kTimeout = 3000;

QDBusMessage kglobalaccel(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
    call.setArguments(arguments);
    // Where no desktop runs it, the bus could start KDE's own daemon, which
    // would take keys on a desktop that is not KDE's.
    call.setAutoStartService(false);
    return call;
}

// A key in Qt 5's codes as KDE's settings write it: Meta, Ctrl, Alt,
// Shift, then the key.
QString kdeKeyText(int key)
{
    QStringList parts;
    if (key & 0x10000000)
        parts << QStringLiteral("Meta");
    if (key & 0x04000000)
        parts << QStringLiteral("Ctrl");
    if (key & 0x08000000)
        parts << QStringLiteral("Alt");
    if (key & 0x02000000)
        parts << QStringLiteral("Shift");
    parts << QKeySequence(key & ~kModifiers).toString(QKeySequence::PortableText);
    return parts.join(QLatin1Char('+'));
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
        QDBus::Block, kTimeout);
    if (set.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusReply<QList<int>> held =
        connection.call(kglobalaccel(QStringLiteral("shortcut"), {action}), QDBus::Block, kTimeout);
    return held.isValid() && held.value() == QList<int>{*key};
}

std::optional<QString> kdeShortcutKeys(const QDBusConnection& bus, const QString& component, const QString& shortcutId,
                                       const QString& description)
{
    qDBusRegisterMetaType<QList<int>>();
    const QStringList action{component, shortcutId, component, description};
    QDBusConnection connection = bus;
    const QDBusReply<QList<int>> held =
        connection.call(kglobalaccel(QStringLiteral("shortcut"), {action}), QDBus::Block, kTimeout);
    if (!held.isValid())
        return std::nullopt;
    for (const int key : held.value()) {
        if (key != 0)
            return kdeKeyText(key);
    }
    return QString();
}

QString kdeShortcutHolder(const QDBusConnection& bus, const GlobalShortcut& shortcut)
{
    const auto key = qtKey(shortcut);
    if (!key)
        return {};
    QDBusConnection connection = bus;
    const QDBusReply<QStringList> holder =
        connection.call(kglobalaccel(QStringLiteral("action"), {*key}), QDBus::Block, kTimeout);
    // Its component's and its own unique names, then the names its
    // settings show.
    if (!holder.isValid() || holder.value().size() < 4)
        return {};
    const QStringList names = holder.value();
    const QString component = names.at(2).isEmpty() ? names.at(0) : names.at(2);
    const QString action = names.at(3).isEmpty() ? names.at(1) : names.at(3);
    return action.isEmpty() ? component : QStringLiteral("%1 (%2)").arg(component, action);
}

QStringList removeUnusedKdeComponents(const QDBusConnection& bus, const QRegularExpression& names)
{
    QDBusConnection connection = bus;
    const QDBusReply<QList<QDBusObjectPath>> components =
        connection.call(kglobalaccel(QStringLiteral("allComponents"), {}), QDBus::Block, kTimeout);
    if (!components.isValid())
        return {};
    QStringList removed;
    for (const QDBusObjectPath& path : components.value()) {
        // The service names a component's object after it.
        const QString name = path.path().section(QLatin1Char('/'), -1);
        if (!names.match(name).hasMatch())
            continue;
        QDBusMessage cleanUp = QDBusMessage::createMethodCall(kService, path.path(), QStringLiteral("org.kde.kglobalaccel.Component"),
                                                              QStringLiteral("cleanUp"));
        cleanUp.setAutoStartService(false);
        // Takes away only the shortcuts no running program registered, and
        // the group with the last of them.
        const QDBusReply<bool> cleaned = connection.call(cleanUp, QDBus::Block, kTimeout);
        if (cleaned.isValid() && cleaned.value())
            removed << name;
    }
    return removed;
}

} // namespace tt::platform
