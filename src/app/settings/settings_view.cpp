#include "app/settings/settings_view.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "core/services/settings_service.h"

#include <QApplication>
#include <QComboBox>
#include <QShowEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

using namespace settings;

namespace {

// The widest the window's minimum gets: a tiled window of 640 with its
// border holds it.
constexpr int kNarrowestMinimum = 600;

} // namespace

QSize SettingsView::sizeHint() const
{
    return {columnWidth_, 720};
}

SettingsView::SettingsView(AppModel& model, std::optional<SettingsDestination> destination,
                           std::function<void()> onRestartOnboarding, SettingsEnvironment environment,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      destination_(destination),
      onRestartOnboarding_(std::move(onRestartOnboarding)),
      environment_(environment.completed())
{
    setObjectName(QStringLiteral("settingsView"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OrlinBackdrop(this);
    outer->addWidget(backdrop);
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);

    scroll_ = new QScrollArea(backdrop);
    scroll_->setObjectName(QStringLiteral("settingsScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Sideways only where the window is made narrower than it asks to be.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(scroll_, 1);

    // The status line stays in view below the column, whatever the scroll
    // position: it answers the button just pressed, which may sit at the top
    // of a long column. It lines up with the cards and shares their backdrop.
    statusFooter_ = new QWidget(backdrop);
    statusFooter_->setObjectName(QStringLiteral("settingsStatusFooter"));
    statusFooter_->setAutoFillBackground(false);
    auto* footerLayout = new QVBoxLayout(statusFooter_);
    const int scrollBarWidth = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    footerLayout->setContentsMargins(22, 10, 22 + scrollBarWidth, 16);
    statusFooter_->hide();
    backdropLayout->addWidget(statusFooter_);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(16);

    // Header: logo, title, what the window is for, the version.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new OrlinLogoView(50, content), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Settings"), content);
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(23);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Connect your tools and shape how TackTrove works"), content);
    subtitle->setFont(subheadline());
    subtitle->setWordWrap(true);
    setTextColor(subtitle, TextStyle::secondary(subtitle->palette()));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    version_ = new QLabel(environment_.buildVersion->label(), content);
    version_->setObjectName(QStringLiteral("versionLabel"));
    version_->setFont(caption());
    setTextColor(version_, TextStyle::secondary(version_->palette()));
    header->addWidget(version_, 0, Qt::AlignVCenter);
    column_->addLayout(header);
    column_->addSpacing(2);

    auto addCard = [this, content](Section* section) {
        QWidget* card = orlinCard(section, 18);
        card->setObjectName(section->objectName() + QStringLiteral("Card"));
        card->setParent(content);
        column_->addWidget(card);
    };
    permission_ = new AccessibilitySection(model_, environment_, nullptr);
    addCard(permission_);
    shortcut_ = new ShortcutSection(model_, environment_, nullptr);
    addCard(shortcut_);
    ai_ = new AIAssistanceSection(model_, environment_, nullptr);
    addCard(ai_);
    cloudSync_ = new CloudSyncSection(model_, environment_, nullptr);
    addCard(cloudSync_);
    notion_ = new NotionSection(model_, environment_, nullptr);
    connect(notion_, &NotionSection::removeRequested, this, &SettingsView::showRemoveConfirmation);
    addCard(notion_);
    agentAPI_ = new AgentAPISection(model_, environment_, nullptr);
    addCard(agentAPI_);
    onboarding_ = new OnboardingSection(model_, environment_, onRestartOnboarding_, nullptr);
    addCard(onboarding_);
    legal_ = new LegalSection(model_, environment_, nullptr);
    addCard(legal_);
    column_->addStretch(1);
    scroll_->setWidget(content);
    // The backdrop shows through (setting the widget fills it).
    content->setAutoFillBackground(false);
    // The column reflows to the window's width and scrolls only up and
    // down once the window is as wide as its narrowest layout. Statuses and
    // sentences wrap and rows of controls go onto more lines, so that
    // layout fits a tile of a tiling desktop (640 on sway); only a window
    // made narrower still scrolls sideways.
    columnWidth_ = content->minimumSizeHint().width() + scrollBarWidth + 2 * scroll_->frameWidth();
    // Set here, so that a status line coming and going never changes what
    // the window may be resized to. 720 high where the screen has room: the
    // window opens at that height and fits a shorter screen.
    setMinimumSize(std::min(columnWidth_, kNarrowestMinimum), 320);

    // A wheel turned while scrolling the column passes over the pickers;
    // it scrolls on instead of choosing another Claude destination or key.
    // A picker the user has clicked into takes the wheel as usual.
    for (QComboBox* picker : content->findChildren<QComboBox*>()) {
        picker->setFocusPolicy(Qt::StrongFocus);
        picker->installEventFilter(this);
    }

    connect(&model_, &AppModel::changed, this, &SettingsView::refresh);
    refresh();
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::sectionCard(const QString& sectionName) const
{
    return findChild<QWidget*>(sectionName + QStringLiteral("Card"));
}

void SettingsView::refresh()
{
    for (Section* section : std::initializer_list<Section*>{permission_, shortcut_, ai_, cloudSync_, notion_,
                                                             agentAPI_, onboarding_, legal_})
        section->refresh();

    // Every status text, failures included, in the one information style,
    // below the last card.
    if (openingStatus_ && *openingStatus_ != model_.statusMessage())
        openingStatus_.reset();
    const std::optional<QString> status = openingStatus_ ? std::nullopt : model_.statusMessage();
    if (status == shownStatus_)
        return;
    shownStatus_ = status;
    if (banner_) {
        statusFooter_->layout()->removeWidget(banner_);
        // Hidden at once: it would show under its successor until deleted.
        banner_->hide();
        banner_->deleteLater();
        banner_ = nullptr;
    }
    if (status) {
        banner_ = new OrlinStatusBanner(*status, false, statusFooter_);
        banner_->setObjectName(QStringLiteral("settingsStatusBanner"));
        statusFooter_->layout()->addWidget(banner_);
    }
    statusFooter_->setVisible(banner_ != nullptr);
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* picker = qobject_cast<QComboBox*>(watched);
        if (picker && !picker->hasFocus()) {
            QCoreApplication::sendEvent(scroll_->verticalScrollBar(), event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        openingStatus_ = model_.statusMessage();
        refresh();
    }
    if (appeared_)
        return;
    appeared_ = true;
    runDetached(appear(QPointer<SettingsView>(this)));
}

QCoro::Task<void> SettingsView::appear(QPointer<SettingsView> self)
{
    co_await self->loadSettings();
    if (!self)
        co_return;
    if (!self->destination_) {
        emit self->loaded();
        co_return;
    }
    // One turn of the event loop first, so that the column has its layout.
    QTimer::singleShot(0, self.data(), [self] {
        self->scrollToDestination();
        emit self->loaded();
    });
}

QCoro::Task<void> SettingsView::loadSettings()
{
    QPointer<SettingsView> self(this);
    AppModel* model = &model_;
    co_await model->load();
    if (!self)
        co_return;
    if (!model->hasToken()) {
        std::shared_ptr<SettingsService> service = model->settingsService();
        const bool stored = co_await service->hasToken();
        if (!self)
            co_return;
        model->setHasToken(stored);
    }
    if (const std::optional<DestinationSet>& destinations = model->destinations())
        notion_->setParentPageID(destinations->parentPageID);
    ai_->loadWorkspacePaths();
    ai_->setTab(model->activeAIProvider());
    loaded_ = true;
}

void SettingsView::scrollToDestination()
{
    if (destination_ != SettingsDestination::aiAssistance)
        return;
    QWidget* card = sectionCard(QStringLiteral("codexSection"));
    if (!card)
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll_->verticalScrollBar()->setValue(card->y());
}

void SettingsView::showRemoveConfirmation()
{
    if (confirmation_)
        return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("notionRemoveConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Remove the Notion connection?"));
    box->setText(QStringLiteral("Remove the Notion connection?"));
    box->setInformativeText(QStringLiteral("The token and local destination mapping will be removed. The Notion "
                                           "databases and local captures will remain."));
    QPushButton* remove = box->addButton(QStringLiteral("Remove Connection"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeConnectionButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelRemovalButton"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove)
            runDetached(model_.removeConnection());
    });
    confirmation_ = box;
    box->open();
}

} // namespace tt
