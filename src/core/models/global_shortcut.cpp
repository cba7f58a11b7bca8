/*
 * Words a shortcut and the result of applying it, lists the keys on offer, and saves and restores
 * the choice as JSON bytes. Restoring falls back to the default shortcut as a whole, so a damaged
 * value never yields a mix of saved and default fields.
 */
#include "core/models/global_shortcut.h"

#include "core/async/handled_failure.h"

#include <QStringList>
#include <QVariant>

namespace tt {

QString GlobalShortcut::displayName() const
{
    QStringList parts;
    if (command)
        parts << QStringLiteral("Ctrl");
    if (option)
        parts << QStringLiteral("Alt");
    if (shift)
        parts << QStringLiteral("Shift");
    if (control)
        parts << QStringLiteral("Super");
    // The label is used as stored, not looked up from keyCode, so whoever changes the code must
    // change the label too.
    parts << keyLabel;
    return parts.join(QLatin1Char('+'));
}

// Only words the given outcome; it neither registers the shortcut nor checks its modifiers.
QString GlobalShortcut::applyMessage(ShortcutRegistration outcome) const
{
    switch (outcome) {
    case ShortcutRegistration::registered:
        return QStringLiteral("Shortcut set to ") + displayName() + QStringLiteral(".");
    case ShortcutRegistration::missingModifier:
        return QStringLiteral("A shortcut must include Ctrl or Super.");
    case ShortcutRegistration::inUse:
        return QStringLiteral("That shortcut is already in use. Choose another.");
    case ShortcutRegistration::unsupportedKey:
        return QStringLiteral("The desktop refused that shortcut. Choose another.");
    case ShortcutRegistration::unavailable:
        return QStringLiteral("This desktop session does not allow global shortcuts.");
    }
    return {};
}

// Built on the first call and shared afterwards, so the returned reference stays valid. The codes
// do not follow the alphabet (A is 0, B is 11), and 0 is a real key, not a sign for none.
const std::vector<GlobalShortcutKey>& globalShortcutKeys()
{
    // The codes are the portable ones the key grab translates.
    static const std::vector<GlobalShortcutKey> keys{
        {"A", 0},  {"B", 11}, {"C", 8},  {"D", 2},  {"E", 14}, {"F", 3},  {"G", 5},  {"H", 4},  {"I", 34},
        {"J", 38}, {"K", 40}, {"L", 37}, {"M", 46}, {"N", 45}, {"O", 31}, {"P", 35}, {"Q", 12}, {"R", 15},
        {"S", 1},  {"T", 17}, {"U", 32}, {"V", 9},  {"W", 13}, {"X", 7},  {"Y", 16}, {"Z", 6},  {"0", 29},
        {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25},
        {"Space", 49}};
    return keys;
}

void toJson(json::ObjectWriter& out, const GlobalShortcut& value)
{
    out.set(QStringLiteral("keyCode"), value.keyCode);
    out.set(QStringLiteral("keyLabel"), value.keyLabel);
    out.set(QStringLiteral("command"), value.command);
    out.set(QStringLiteral("control"), value.control);
    out.set(QStringLiteral("option"), value.option);
    out.set(QStringLiteral("shift"), value.shift);
}

// Every key is required, so a value saved without one of them fails to decode.
void fromJson(const json::ObjectReader& in, GlobalShortcut& value)
{
    value.keyCode = in.required<quint32>(QStringLiteral("keyCode"));
    value.keyLabel = in.required<QString>(QStringLiteral("keyLabel"));
    value.command = in.required<bool>(QStringLiteral("command"));
    value.control = in.required<bool>(QStringLiteral("control"));
    value.option = in.required<bool>(QStringLiteral("option"));
    value.shift = in.required<bool>(QStringLiteral("shift"));
}

QByteArray encodeGlobalShortcut(const GlobalShortcut& shortcut)
{
    return json::encodeBytes(shortcut);
}

GlobalShortcut decodeSavedGlobalShortcut(const QVariant& stored)
{
    // The type is checked first because toByteArray() would also convert other types, such as a
    // string. A missing setting, held as an invalid QVariant, ends here too and is not logged.
    if (stored.typeId() != QMetaType::QByteArray)
        return GlobalShortcut::defaultShortcut();
    try {
        return json::decodeBytes<GlobalShortcut>(stored.toByteArray());
    } catch (const json::DecodingError&) {
        // The stored bytes are left as they are, so the same failure is logged on each read until
        // a new shortcut is saved.
        logHandledFailure(servicesLog(), "read the saved global shortcut (the default one is used)");
        return GlobalShortcut::defaultShortcut();
    }
}

} // namespace tt
