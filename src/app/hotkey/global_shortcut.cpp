/*
 * Turns a global shortcut into text for the user and into JSON bytes for storage. Saving goes
 * through toJson and loading through fromJson, which must agree on the field names. Loading falls
 * back to the default shortcut when the stored value is of another type or does not decode.
 */
#include "app/hotkey/global_shortcut.h"

#include <QVariant>

namespace tt {

// Modifiers come in a fixed order, control, option, shift, command, then the key: option and
// command with the label C give ⌥⌘C.
QString GlobalShortcut::displayName() const
{
    QString text;
    if (control)
        text += QChar(0x2303);
    if (option)
        text += QChar(0x2325);
    if (shift)
        text += QChar(0x21E7);
    if (command)
        text += QChar(0x2318);
    return text + keyLabel;
}

QString GlobalShortcut::applyMessage(bool registered) const
{
    if (registered)
        return QStringLiteral("Shortcut set to ") + displayName() + QStringLiteral(".");
    if (hasRequiredModifier())
        return QStringLiteral("That shortcut is already in use. Choose another.");
    return QStringLiteral("A shortcut must include Ctrl or Super.");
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

// Every field is required, so renaming or adding one makes shortcuts saved earlier fall back to
// the default.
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
    // A value that was never saved arrives as an invalid QVariant and ends here too.
    if (stored.typeId() != QMetaType::QByteArray)
        return GlobalShortcut::defaultShortcut();
    try {
        return json::decodeBytes<GlobalShortcut>(stored.toByteArray());
    } catch (const json::DecodingError&) {
        return GlobalShortcut::defaultShortcut();
    }
}

} // namespace tt
