/*
 * Builds three sections of the settings window: cloud sync, the restart of the onboarding tour,
 * and product and legal information. Each constructor lays out its widgets in a column from
 * sectionColumn() and connects the buttons to the model, a callback or the environment. Only the
 * cloud section shows changing model state, which its refresh() reads anew each time without
 * keeping a copy. The legal section opens web pages and the licence file through the environment's
 * openURL.
 */
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/wrapping_row.h"
#include "ui/symbols.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt::settings {

// ---------------------------------------------------------------- cloud sync

CloudSyncSection::CloudSyncSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("cloudSyncSection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("cloud"), QStringLiteral("Cloud Sync"),
                                        QStringLiteral("Choose automatic cloud transfer or keep new changes local"));
    toggle_ = new QCheckBox(QStringLiteral("Sync to the Cloud"), this);
    toggle_->setObjectName(QStringLiteral("cloudSyncToggle"));
    // The first function reads the setting from the model and the second asks the model to change
    // it, so the section itself stores no value that could differ from the model's.
    bindToggle(toggle_, [this] { return model_.cloudSyncEnabled(); },
               [this](bool on) { runDetached(model_.setCloudSyncEnabled(on)); });
    column->addWidget(toggle_);
    // Left empty here, since refresh() picks the text that fits the setting.
    explanation_ = captionText(QString(), this);
    explanation_->setObjectName(QStringLiteral("cloudSyncExplanation"));
    column->addWidget(explanation_);

    auto* row = new WrappingRow;
    indicator_ = new SymbolLabel(caption(QFont::Medium));
    indicator_->setObjectName(QStringLiteral("cloudSyncIndicator"));
    row->addWidget(indicator_);
    syncNow_ = new QPushButton(symbols::icon(QStringLiteral("arrow.triangle.2.circlepath"),
                                             palette().color(QPalette::ButtonText)),
                               QStringLiteral("Sync Now"), this);
    syncNow_->setObjectName(QStringLiteral("syncNowButton"));
    connect(syncNow_, &QPushButton::clicked, this, [this] { runDetached(model_.syncNow()); });
    row->addTrailingWidget(syncNow_);
    column->addLayout(row);
    // Fills in the first state. It has to come last, because refresh() uses the toggle, the
    // explanation, the indicator and the button without checking that they exist.
    refresh();
}

// The three parts follow separate answers of the model. With automatic sync off and everything
// uploaded, the explanation says that new changes stay local while the indicator still reads
// "Synced".
void CloudSyncSection::refresh()
{
    toggle_->setChecked(model_.cloudSyncEnabled());
    explanation_->setText(model_.cloudSyncEnabled()
                              ? QStringLiteral("Changes sync automatically across your computers.")
                              : QStringLiteral("New changes stay in the local account database until you sync manually."));
    if (model_.isSyncedToCloud())
        indicator_->set(QStringLiteral("Synced"), QStringLiteral("checkmark.cloud.fill"), green());
    else
        indicator_->set(QStringLiteral("Not Synced"), QStringLiteral("cloud.slash"), orange());
    // Disabled only while a sync runs, so a second one cannot be started from here. It stays
    // usable with automatic sync off, which is when the user needs it to send changes.
    syncNow_->setEnabled(!model_.isCloudSyncing());
}

// ---------------------------------------------------------------- onboarding

OnboardingSection::OnboardingSection(AppModel& model, const SettingsEnvironment& environment,
                                     std::function<void()> restart, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("onboardingSection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("sparkles"), QStringLiteral("Getting Started"),
                                        QStringLiteral("Review the essentials whenever you need a refresher"));
    auto* row = new QHBoxLayout;
    row->addWidget(
        captionText(QStringLiteral("The tour covers selection access, capturing, and putting AI agents to work."), this),
        1);
    row->addSpacing(18);
    auto* button = new QPushButton(QStringLiteral("Restart Onboarding"), this);
    button->setObjectName(QStringLiteral("restartOnboardingButton"));
    // The callback is moved into the handler, so `restart` must not be used in the constructor
    // after this. An empty one is allowed, and the button then does nothing.
    connect(button, &QPushButton::clicked, this, [restart = std::move(restart)] {
        if (restart)
            restart();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    column->addLayout(row);
}

// ---------------------------------------------------------------- legal

const QUrl& LegalSection::websiteURL()
{
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid for callers. The other three addresses work the same way.
    static const QUrl url(QStringLiteral("https://tacktrove.app/"));
    return url;
}

const QUrl& LegalSection::supportURL()
{
    static const QUrl url(QStringLiteral("https://tacktrove.app/support.html"));
    return url;
}

const QUrl& LegalSection::privacyURL()
{
    static const QUrl url(QStringLiteral("https://tacktrove.app/privacy.html"));
    return url;
}

const QUrl& LegalSection::termsURL()
{
    static const QUrl url(QStringLiteral("https://tacktrove.app/terms.html"));
    return url;
}

LegalSection::LegalSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("legalSection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("info.circle"), QStringLiteral("About & Legal"),
                                        QStringLiteral("Product information, support, policies, and licences"));

    auto* identity = new QHBoxLayout;
    identity->setSpacing(16);
    identity->addWidget(new OrlinLogoView(46, this), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* product = new QLabel(QStringLiteral("TackTrove"), this);
    product->setFont(TextStyle::headline());
    names->addWidget(product);
    // An environment without a build version falls back to an empty one, whose label reads
    // "Version Unknown (Unknown)", so the line is never blank.
    auto* version = new QLabel(environment_.buildVersion.value_or(BuildVersion{}).label(), this);
    version->setObjectName(QStringLiteral("legalVersionLabel"));
    version->setFont(caption());
    names->addWidget(version);
    names->addStretch(1);
    identity->addLayout(names, 1);
    column->addLayout(identity);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the foreground colour, so setting the text colour is what
    // tints the divider.
    setTextColor(divider, TextStyle::secondary(palette()));
    column->addWidget(divider);

    auto* links = new WrappingRow;
    links->setSpacing(18);
    // The button's handler copies `url`, since the parameter is a reference that need not outlive
    // this call.
    auto link = [this, links](const QString& text, const QUrl& url, const QString& name) {
        QPushButton* button = linkButton(text, QString(), this);
        button->setObjectName(name);
        button->setFont(caption(QFont::Medium));
        connect(button, &QPushButton::clicked, this, [this, url] { environment_.openURL(url); });
        links->addWidget(button);
    };
    // The button shows the bare host name taken from the address, so its text follows when
    // websiteURL() changes.
    link(websiteURL().host(), websiteURL(), QStringLiteral("websiteLink"));
    link(QStringLiteral("Support"), supportURL(), QStringLiteral("supportLink"));
    link(QStringLiteral("Privacy Policy"), privacyURL(), QStringLiteral("privacyLink"));
    link(QStringLiteral("Terms"), termsURL(), QStringLiteral("termsLink"));
    column->addLayout(links);

    auto* licences = new QPushButton(QStringLiteral("Open-Source Licences"), this);
    licences->setObjectName(QStringLiteral("licencesButton"));
    licences->setFont(caption());
    // A build without the notices file has nothing to open: the button says
    // so rather than do nothing.
    auto* missing = captionText(QStringLiteral("The licence notices are not installed with this copy of TackTrove; "
                                               "they come with its source code."),
                                this);
    missing->setObjectName(QStringLiteral("licencesMissingText"));
    missing->hide();
    connect(licences, &QPushButton::clicked, this, [this, missing] {
        // The path is looked up at each click and not when the section is built, so a file that
        // appears later is found by the next click, which also hides the message again.
        const QString path = environment_.licencesFile();
        const QFileInfo file(path);
        // isFile() turns down a folder of that name, and isReadable() a file the user may not
        // read; both cases show the message just as a missing file does.
        const bool readable = !path.isEmpty() && file.isFile() && file.isReadable();
        missing->setVisible(!readable);
        if (readable)
            environment_.openURL(QUrl::fromLocalFile(path));
    });
    auto* licencesRow = new QHBoxLayout;
    licencesRow->addWidget(licences);
    licencesRow->addStretch(1);
    column->addLayout(licencesRow);
    // Placed under the button's row and hidden at first, so the message takes up room only after a
    // click has found no readable file.
    column->addWidget(missing);
}

} // namespace tt::settings
