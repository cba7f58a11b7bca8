#include "app/settings/settings_environment.h"

#include "app/brand/orlin_brand.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace tt {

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
        result.licencesFile = [] {
            return OrlinBrand::bundleResourcePath(QStringLiteral("THIRD_PARTY_NOTICES"), QStringLiteral("txt"));
        };
    if (!result.buildVersion)
        result.buildVersion = BuildVersion::current();
    return result;
}

} // namespace tt
