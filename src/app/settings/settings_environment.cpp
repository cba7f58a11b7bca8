#include "app/settings/settings_environment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tt {

namespace {

// The build puts the program's shared files beside it
// ("../share/tacktrove/"), as an installation does; an installation
// elsewhere is found through the data folders.
QString sharedDataFile(const QString& fileName)
{
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("../share/tacktrove/") + fileName));
    if (beside.isFile())
        return beside.absoluteFilePath();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("tacktrove/") + fileName);
}

} // namespace

SettingsEnvironment SettingsEnvironment::completed() const
{
    SettingsEnvironment result = *this;
    if (!result.openURL)
        result.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!result.chooseFolder)
        result.chooseFolder = [](const QString& title, const QString& startFolder) -> std::optional<QString> {
            QFileDialog dialog(nullptr, title, startFolder);
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return std::nullopt;
            return dialog.selectedFiles().constFirst();
        };
    if (!result.findAccessibilitySettings)
        result.findAccessibilitySettings = [] { return platform::findAccessibilitySettings(); };
    if (!result.startProgram)
        result.startProgram = [](const platform::DesktopCommand& command) { platform::startDetached(command); };
    if (!result.licencesFile)
        result.licencesFile = [] { return sharedDataFile(QStringLiteral("THIRD_PARTY_NOTICES.txt")); };
    if (!result.buildVersion)
        result.buildVersion = BuildVersion::current();
    if (!result.shortcutMechanism)
        result.shortcutMechanism = [] { return shortcutMechanismFor(QProcessEnvironment::systemEnvironment()); };
    if (!result.desktop)
        result.desktop = [] { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); };
    if (!result.captureCommand)
        result.captureCommand = [] { return tt::captureCommand(QCoreApplication::applicationFilePath()); };
    return result;
}

} // namespace tt
