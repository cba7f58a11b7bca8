/*
 * Checks which settings program findAccessibilitySettings picks for a list of desktop names and a
 * search path, using temporary folders so that programs installed on the machine play no part.
 */
#include "platform/accessibility/desktop_accessibility_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tt::platform;

namespace {

// A folder of stand-in programs, as PATH would list them.
struct ProgramFolder {
    QTemporaryDir dir;

    void install(const QString& name, bool executable = true)
    {
        QFile file(dir.filePath(name));
        // A failed ASSERT returns from install() alone; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (executable)
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST(DesktopAccessibilitySettings, findsTheRunningDesktopsOwnPageFirst)
{
    ProgramFolder folder;
    folder.install("systemsettings");
    folder.install("gnome-control-center");
    const QStringList paths{folder.dir.path()};

    // Both programs are installed, so the desktop name has to decide.
    EXPECT_EQ(findAccessibilitySettings({"KDE"}, paths),
              (DesktopCommand{folder.path("systemsettings"), {"kcm_access"}}));
    // The first name, "ubuntu", matches no program here, so the second one must be tried.
    EXPECT_EQ(findAccessibilitySettings({"ubuntu", "GNOME"}, paths),
              (DesktopCommand{folder.path("gnome-control-center"), {"universal-access"}}));
    // An unknown desktop takes the first one installed.
    EXPECT_EQ(findAccessibilitySettings({"LXQt"}, paths),
              (DesktopCommand{folder.path("gnome-control-center"), {"universal-access"}}));
}

TEST(DesktopAccessibilitySettings, noneWhereNoSettingsProgramIsInstalled)
{
    ProgramFolder folder;
    folder.install("xfce4-accessibility-settings", false); // not executable
    folder.install("firefox");
    // Neither a settings file without the execute bit nor an unrelated program may count.
    EXPECT_EQ(findAccessibilitySettings({"XFCE"}, {folder.dir.path()}), std::nullopt);
    folder.install("mate-at-properties");
    // With XFCE's own program unusable, another desktop's is taken, here without arguments.
    EXPECT_EQ(findAccessibilitySettings({"XFCE"}, {folder.dir.path()}),
              (DesktopCommand{folder.path("mate-at-properties"), {}}));
}

} // namespace
