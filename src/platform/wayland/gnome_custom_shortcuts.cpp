/*
 * Finds and saves the program's entry among GNOME's custom keyboard shortcuts, through GSettings.
 * GNOME keeps a list of paths under one schema, and each path holds an entry with a name, a
 * command and a binding under a second schema. The command identifies an entry, both when looking
 * it up and when choosing which one to overwrite. Saving writes the entry, adds its path to the
 * list if needed, and reads the result back.
 */
#include "platform/wayland/gnome_custom_shortcuts.h"

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QStringList>

#include <memory>

namespace tt::platform {

namespace {

constexpr char kListSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kEntrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kListKey[] = "custom-keybindings";
constexpr char kEntryFolder[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, GObjectRelease>;

// Creating a GSettings object for a schema that is not installed aborts the whole program, so
// isAvailable() asks here before find() and save() create one. TRUE extends the lookup to the
// parent sources.
bool hasSchema(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

QStringList entryPaths(GSettings* list)
{
    QStringList paths;
    // The array ends with a null pointer and belongs to the caller, strings included.
    gchar** values = g_settings_get_strv(list, kListKey);
    for (gchar** value = values; value && *value; ++value)
        paths << QString::fromUtf8(*value);
    g_strfreev(values);
    return paths;
}

QString text(GSettings* entry, const char* key)
{
    gchar* value = g_settings_get_string(entry, key);
    QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

Settings entryAt(const QString& path)
{
    // The entry schema has no fixed path, so each entry is opened at its own. GSettings requires
    // the path to begin and end with a slash.
    return Settings(g_settings_new_with_path(kEntrySchema, path.toUtf8().constData()));
}

CustomShortcut read(GSettings* entry)
{
    return {text(entry, "name"), text(entry, "command"), text(entry, "binding")};
}

} // namespace

// The modifiers follow their Mac roles: command becomes Control, option becomes Alt and control
// becomes Super. Command and shift with the label "K" give "<Control><Shift>k".
QString gnomeBinding(const GlobalShortcut& shortcut)
{
    QString binding;
    if (shortcut.command)
        binding += QStringLiteral("<Control>");
    if (shortcut.option)
        binding += QStringLiteral("<Alt>");
    if (shortcut.shift)
        binding += QStringLiteral("<Shift>");
    if (shortcut.control)
        binding += QStringLiteral("<Super>");
    return binding + shortcut.keyLabel.toLower();
}

bool GnomeCustomShortcuts::isAvailable()
{
    return hasSchema(kListSchema) && hasSchema(kEntrySchema);
}

std::optional<CustomShortcut> GnomeCustomShortcuts::find(const QString& command) const
{
    if (!isAvailable())
        return std::nullopt;
    Settings list(g_settings_new(kListSchema));
    for (const QString& path : entryPaths(list.get())) {
        Settings entry = entryAt(path);
        // The first entry in list order with exactly this command wins.
        if (text(entry.get(), "command") == command)
            return read(entry.get());
    }
    return std::nullopt;
}

std::optional<CustomShortcut> GnomeCustomShortcuts::save(const CustomShortcut& shortcut)
{
    if (!isAvailable())
        return std::nullopt;
    Settings list(g_settings_new(kListSchema));
    QStringList paths = entryPaths(list.get());
    QString path;
    for (const QString& candidate : paths) {
        Settings entry = entryAt(candidate);
        // Reusing the entry with the same command means that saving again changes its name and
        // binding and does not add a second entry.
        if (text(entry.get(), "command") == shortcut.command) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        // GNOME's own editor names its entries custom0, custom1, …; the
        // first free name keeps the list as it would keep it.
        for (int n = 0; path.isEmpty(); ++n) {
            // With custom0 and custom2 in the list, the new entry becomes custom1. The closing
            // slash is part of the path.
            const QString candidate = QString::fromLatin1(kEntryFolder) + QStringLiteral("custom%1/").arg(n);
            if (!paths.contains(candidate))
                path = candidate;
        }
    }
    Settings entry = entryAt(path);
    // The first write that is refused stops the ones after it, and the list is then left alone.
    bool written = g_settings_set_string(entry.get(), "name", shortcut.name.toUtf8().constData()) &&
                   g_settings_set_string(entry.get(), "command", shortcut.command.toUtf8().constData()) &&
                   g_settings_set_string(entry.get(), "binding", shortcut.binding.toUtf8().constData());
    // The path is listed only after its entry has been filled in, so the list does not point to an
    // entry still without a command.
    if (written && !paths.contains(path)) {
        paths << path;
        // bytes owns the text that values points into, so it must live until the call below. It is
        // filled completely before the pointers are taken, and the array needs a closing null.
        std::vector<QByteArray> bytes;
        std::vector<const gchar*> values;
        for (const QString& p : paths)
            bytes.push_back(p.toUtf8());
        for (const QByteArray& b : bytes)
            values.push_back(b.constData());
        values.push_back(nullptr);
        written = g_settings_set_strv(list.get(), kListKey, values.data());
    }
    // GSettings writes in the background; this waits until the pending writes are done, so that
    // the reading below sees their outcome.
    g_settings_sync();
    if (!written)
        return std::nullopt;
    // Read back through fresh objects: what the store kept, not what this
    // process cached.
    entry.reset();
    list.reset();
    Settings check(g_settings_new(kListSchema));
    // An entry counts as saved only if the list names it. The caller gets the stored values, which
    // it can compare with those it asked for.
    if (!entryPaths(check.get()).contains(path))
        return std::nullopt;
    Settings stored = entryAt(path);
    return read(stored.get());
}

} // namespace tt::platform
