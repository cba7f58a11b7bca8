// The custom keyboard shortcuts of GNOME's settings, written and read back
// through a settings store of the test's own (the key-file backend in a
// temporary folder, with GNOME's schema compiled there).
#include "platform/wayland/gnome_custom_shortcuts.h"

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tt::platform {
namespace {

const QString kCommand = QStringLiteral("/usr/bin/tacktrove --capture");

// GSettings reads its schema folder and backend once per process: both are
// set before the first test touches it.
class GnomeSettingsStore : public ::testing::Environment {
public:
    // Runs inside RUN_ALL_TESTS, before the first test. The schema has to be compiled before any
    // GSettings object is made, since g_settings_new aborts the process when its schema is not
    // found.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const QString schemas = folder.filePath(QStringLiteral("schemas"));
        QDir().mkpath(schemas);
        const QString source = QStringLiteral(TT_FIXTURES "/org.gnome.settings-daemon.plugins.media-keys.gschema.xml");
        // The copy keeps the .gschema.xml ending because glib-compile-schemas only picks up files
        // named so; it writes gschemas.compiled into the same folder.
        ASSERT_TRUE(QFile::copy(source, schemas + QStringLiteral("/media-keys.gschema.xml")));
        ASSERT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {schemas}), 0);
        qputenv("GSETTINGS_SCHEMA_DIR", schemas.toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // The keyfile backend stores under this folder, at glib-2.0/settings/keyfile, so the
        // settings of the user running the test stay untouched.
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    }

    // Reads the store as raw text, past GSettings and its caches. A file that cannot be opened
    // gives an empty string, which fails the contains checks.
    static QString keyFile()
    {
        QFile file(instance->folder.filePath(QStringLiteral("config/glib-2.0/settings/keyfile")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static inline GnomeSettingsStore* instance = nullptr;
    QTemporaryDir folder;
};

// Replaces the whole list of entry paths; the array must end with a null pointer.
void setList(const char* const* paths)
{
    GSettings* list = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    g_settings_set_strv(list, "custom-keybindings", paths);
    // Writes are handed to the backend asynchronously; this blocks until they are done.
    g_settings_sync();
    g_object_unref(list);
}

// The entry schema has no fixed path, so each entry is addressed by its own, which must begin and
// end with a slash. Writing an entry does not list it; setList does that.
void setEntry(const char* path, const char* name, const char* command, const char* binding)
{
    GSettings* entry = g_settings_new_with_path("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", path);
    g_settings_set_string(entry, "name", name);
    g_settings_set_string(entry, "command", command);
    g_settings_set_string(entry, "binding", binding);
    g_settings_sync();
    g_object_unref(entry);
}

TEST(GnomeCustomShortcuts, BindingsAreWrittenInGnomesNotation)
{
    GlobalShortcut shortcut;
    // A default shortcut holds command and option with the key C: command is written as Control
    // and option as Alt.
    EXPECT_EQ(gnomeBinding(shortcut), QStringLiteral("<Control><Alt>c"));
    shortcut.shift = true;
    shortcut.control = true;
    shortcut.option = false;
    shortcut.keyLabel = QStringLiteral("Space");
    // Command is still set from the default, so it gives Control, while control gives Super; the
    // label Space becomes the lower-case key name.
    EXPECT_EQ(gnomeBinding(shortcut), QStringLiteral("<Control><Shift><Super>space"));
}

TEST(GnomeCustomShortcuts, AnEntryIsAddedBesideTheUsersOwnAndChangedInPlaceWhenSavedAgain)
{
    ASSERT_TRUE(GnomeCustomShortcuts::isAvailable());
    const char* const existing[] = {"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/", nullptr};
    setEntry(existing[0], "Terminal", "gnome-terminal", "<Super>t");
    setList(existing);

    GnomeCustomShortcuts shortcuts;
    // The user's entry is listed but runs another command, so it is no match.
    EXPECT_FALSE(shortcuts.find(kCommand));
    const CustomShortcut wanted{QStringLiteral("TackTrove: Trove It"), kCommand, QStringLiteral("<Control><Alt>c")};
    EXPECT_EQ(shortcuts.save(wanted), wanted);
    EXPECT_EQ(shortcuts.find(kCommand), wanted);

    // What reached the store on disk, beside the user's own entry.
    const QString stored = GnomeSettingsStore::keyFile();
    // custom0 is taken, so the new entry gets custom1; the bracket closes the key file's group
    // header.
    EXPECT_TRUE(stored.contains(QStringLiteral("custom-keybindings/custom1]"))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("tacktrove --capture"))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("gnome-terminal"))) << stored.toStdString();

    CustomShortcut changed = wanted;
    changed.binding = QStringLiteral("<Control><Alt><Shift>c");
    EXPECT_EQ(shortcuts.save(changed), changed);
    GSettings* list = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    gchar** paths = g_settings_get_strv(list, "custom-keybindings");
    // Still custom0 and custom1: saving the same command again added no third path.
    EXPECT_EQ(g_strv_length(paths), 2u);
    g_strfreev(paths);
    g_object_unref(list);
}

} // namespace
} // namespace tt::platform

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment and deletes it.
    auto* store = new tt::platform::GnomeSettingsStore;
    tt::platform::GnomeSettingsStore::instance = store;
    ::testing::AddGlobalTestEnvironment(store);
    return RUN_ALL_TESTS();
}
