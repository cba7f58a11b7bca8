/*
 * Shows whether the Notion export is connected and takes the token and parent page needed to set
 * it up. The constructor builds the form, and refresh() works out the status, button texts and
 * enabled states from the model and the two fields; it runs again whenever either text changes.
 * provision() checks the input and starts provisionFrom(), a coroutine that can still be waiting
 * when the section is gone and therefore holds guarded pointers. Removal is not done here: the
 * button emits removeRequested() for others to act on.
 */
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "app/widgets/record_sheet_parts.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/wrapping_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tt::settings {

namespace {

// The connection status: a row on a rounded tint of its colour.
class TintedBox final : public QWidget {
public:
    using QWidget::QWidget;
    void setTint(const QColor& tint)
    {
        tint_ = tint;
        // A new colour does not repaint the widget by itself; this schedules the paintEvent() that
        // uses it.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The alpha is set on a copy, so tint_ keeps the colour as given. At 0.075 the fill is
        // about 19 of 255, faint enough for the text on top to stay readable.
        QColor fill = tint_;
        fill.setAlphaF(0.075f);
        // Without this the painter's default pen would draw an outline around the box.
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QColor tint_;
};

QString trimmed(const QString& text)
{
    return text.trimmed();
}

// Starts the connection and tidies the fields once it has succeeded. The texts are passed by value
// because a coroutine keeps its parameters in its own frame, where they last through the wait
// whatever happens to the fields.
QCoro::Task<void> provisionFrom(QPointer<QLineEdit> token, QPointer<QLineEdit> parentPage, AppModel* model,
                                QString tokenText, QString parentText)
{
    // Taken before the wait, since the model may be destroyed during it. After co_await the code
    // goes through the guard and leaves the raw pointer alone.
    QPointer<AppModel> guard(model);
    const bool connected = co_await model->provisionConnection(tokenText, parentText);
    // After a failure both fields keep what the user entered, so it can be corrected and tried
    // again.
    if (!connected || !guard)
        co_return;
    // The stored token is never shown; the page field shows the page as the
    // connection recorded it, not the address the user pasted.
    if (token)
        token->clear();
    // The fields are tested one by one, as the section may have closed in the meantime. Changing
    // their text emits textChanged, which brings the section up to date through refresh().
    if (parentPage && guard->destinations())
        parentPage->setText(guard->destinations()->parentPageID);
}

} // namespace

const QUrl& NotionSection::integrationGuideURL()
{
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QUrl url(QStringLiteral("https://www.notion.com/help/create-integrations-with-the-notion-api"));
    return url;
}

const QUrl& NotionSection::pageAccessGuideURL()
{
    static const QUrl url(QStringLiteral("https://developers.notion.com/guides/get-started/internal-connections"));
    return url;
}

NotionSection::NotionSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("notionSection"));
    QVBoxLayout* column = sectionColumn(
        this, QStringLiteral("square.grid.2x2"), QStringLiteral("Notion Export"),
        QStringLiteral("Keep TackTrove fully functional and optionally send copies to your private workspace"), 16);

    auto* box = new TintedBox(this);
    // refresh() casts statusBox_ back to TintedBox without a check, so no other kind of widget may
    // be stored here.
    statusBox_ = box;
    statusBox_->setObjectName(QStringLiteral("notionStatusBox"));
    auto* boxRow = new QHBoxLayout(statusBox_);
    boxRow->setContentsMargins(12, 12, 12, 12);
    boxRow->setSpacing(10);
    statusSymbol_ = new QLabel(statusBox_);
    boxRow->addWidget(statusSymbol_);
    auto* boxTexts = new QVBoxLayout;
    statusTitle_ = new QLabel(statusBox_);
    statusTitle_->setObjectName(QStringLiteral("notionStatusTitle"));
    statusTitle_->setFont(callout(QFont::DemiBold));
    statusDetail_ = captionText(QString(), statusBox_);
    statusDetail_->setObjectName(QStringLiteral("notionStatusDetail"));
    boxTexts->addWidget(statusTitle_);
    boxTexts->addWidget(statusDetail_);
    // The stretch of 1 gives the texts the width left over by the symbol.
    boxRow->addLayout(boxTexts, 1);
    column->addWidget(statusBox_);

    // Adds a titled input with a help link to the column and returns its layout along with the
    // edit, so that a caller can put more beneath the input, as the parent page does with its
    // caption.
    auto field = [this, column](const QString& label, const QString& linkText, const QString& linkSymbol,
                                const QString& linkName, const QUrl& url, const QString& hint) {
        auto* group = new QVBoxLayout;
        group->setSpacing(6);
        auto* row = new WrappingRow;
        auto* title = new QLabel(label, this);
        title->setFont(subheadline(QFont::Medium));
        row->addWidget(title);
        QPushButton* link = linkButton(linkText, linkSymbol, this);
        link->setObjectName(linkName);
        link->setAccessibleDescription(hint);
        // The handler keeps its own copy of the address, as the parameter is a reference that need
        // not outlast this call. openURL is called untested and must be set, which
        // SettingsEnvironment::completed() sees to.
        connect(link, &QPushButton::clicked, this, [this, url] { environment_.openURL(url); });
        row->addTrailingWidget(link);
        group->addLayout(row);
        auto* edit = new QLineEdit(this);
        edit->setMinimumHeight(30);
        group->addWidget(edit);
        column->addLayout(group);
        return std::pair{group, edit};
    };

    auto [tokenGroup, tokenEdit] =
        field(QStringLiteral("Notion integration token"), QStringLiteral("How to get a token"),
              QStringLiteral("questionmark.circle"), QStringLiteral("notionTokenGuideButton"), integrationGuideURL(),
              QStringLiteral("Opens Notion’s integration setup guide in your browser"));
    token_ = tokenEdit;
    token_->setObjectName(QStringLiteral("notionTokenField"));
    token_->setEchoMode(QLineEdit::Password);
    token_->setAccessibleName(QStringLiteral("Notion integration token"));
    (void)tokenGroup;

    auto [pageGroup, pageEdit] =
        field(QStringLiteral("Parent page URL or ID"), QStringLiteral("How to connect a page"), QStringLiteral("link"),
              QStringLiteral("notionPageGuideButton"), pageAccessGuideURL(), QStringLiteral("Opens Notion’s page access instructions in your browser"));
    parentPage_ = pageEdit;
    parentPage_->setObjectName(QStringLiteral("notionParentPageField"));
    parentPage_->setPlaceholderText(QStringLiteral("Paste the shared Notion page URL or ID"));
    parentPage_->setAccessibleName(QStringLiteral("Notion parent page URL or ID"));
    pageGroup->addWidget(captionText(QStringLiteral("If enabled, TackTrove creates “TackTrove Tasks” and “TackTrove "
                                                    "Bookmarks” as full-page databases under this page. Disconnecting "
                                                    "never removes TackTrove records."),
                                     this));
    // The handler uses widgets that are made further down. That works because no text is set in
    // either field before the constructor ends; filling one in here would run refresh() too early.
    connect(token_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(parentPage_, &QLineEdit::textChanged, this, [this] { refresh(); });

    auto* buttons = new WrappingRow;
    // Has no text yet because refresh() chooses it, depending on whether databases are already
    // recorded.
    primary_ = record_sheet::accentButton(QString(), QString(), this);
    primary_->setObjectName(QStringLiteral("notionPrimaryButton"));
    connect(primary_, &QPushButton::clicked, this, [this] { provision(); });
    buttons->addWidget(primary_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("notionProgress"));
    // An empty range makes the bar a moving busy indicator. The model tells this section whether
    // it is busy, not how far it has got.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 8);
    progress_->setAccessibleName(QStringLiteral("Creating or validating TackTrove databases"));
    buttons->addWidget(progress_);
    remove_ = new QPushButton(QStringLiteral("Remove…"), this);
    remove_->setObjectName(QStringLiteral("notionRemoveButton"));
    setTextColor(remove_, red());
    connect(remove_, &QPushButton::clicked, this, [this] { emit removeRequested(); });
    buttons->addTrailingWidget(remove_);
    column->addLayout(buttons);

    missingNote_ = captionText(QStringLiteral("Leave this section unconfigured to use TackTrove without Notion, or "
                                              "enter both values to enable export."),
                               this);
    missingNote_->setObjectName(QStringLiteral("notionMissingNote"));
    column->addWidget(missingNote_);

    disclosure_ = new QToolButton(this);
    disclosure_->setObjectName(QStringLiteral("notionSchemaDisclosure"));
    disclosure_->setText(QStringLiteral("Databases TackTrove creates"));
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    column->addWidget(disclosure_);
    schemas_ = new QWidget(this);
    schemas_->setObjectName(QStringLiteral("notionSchemas"));
    auto* schemaColumn = new QVBoxLayout(schemas_);
    schemaColumn->setContentsMargins(0, 4, 0, 4);
    schemaColumn->setSpacing(8);
    // Adds a database's name and property list as plain text. These rows inform the user and are
    // not what the databases are created from.
    auto schemaRow = [this, schemaColumn](const QString& title, const QString& properties) {
        auto* row = new QVBoxLayout;
        row->setSpacing(2);
        auto* name = new QLabel(title, schemas_);
        name->setFont(callout(QFont::Medium));
        row->addWidget(name);
        row->addWidget(captionText(properties, schemas_));
        schemaColumn->addLayout(row);
    };
    schemaRow(QStringLiteral("TackTrove Tasks"),
              QStringLiteral("Name · Source · Due Date · Priority · Notes · Labels · Created Date · Progress · Done"));
    schemaRow(QStringLiteral("TackTrove Bookmarks"), QStringLiteral("Name · Source · Labels · Created Date · Done"));
    // Matches the unchecked button and its right arrow. No toggled signal comes before the first
    // click, so the starting state has to be set by hand.
    schemas_->hide();
    column->addWidget(schemas_);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        schemas_->setVisible(open);
    });

    column->addWidget(captionText(QStringLiteral("Enable Read, Insert, and Update content, then share the parent page "
                                                 "with your integration. The token stays in this computer’s keyring."),
                                  this));
    // Comes after all the widgets exist, since refresh() uses them without null tests, and gives
    // the status box and main button their first content.
    refresh();
}

void NotionSection::setParentPageID(const QString& text)
{
    // A changed text emits textChanged, so the main button and the note follow without a separate
    // call to refresh().
    parentPage_->setText(text);
}

// The page is needed every time, the token just when the model holds none. With a page entered and
// a stored token, a blank token field is fine; without a stored token, a field holding only spaces
// still counts as missing.
bool NotionSection::setupValuesMissing() const
{
    if (trimmed(parentPage_->text()).isEmpty())
        return true;
    if (model_.hasToken())
        return false;
    return trimmed(token_->text()).isEmpty();
}

void NotionSection::provision()
{
    // Repeats the conditions that enable the button, so a call by another route cannot start a
    // second run while the model is busy or send incomplete values.
    if (model_.isBusy() || setupValuesMissing())
        return;
    // Both texts go to the model as typed, without trimming. The token text can be blank here when
    // the model already has a token.
    runDetached(provisionFrom(token_, parentPage_, &model_, token_->text(), parentPage_->text()));
}

// Tells three states apart: databases and token present, no databases recorded, and databases
// recorded without a readable token. The second also covers a stored token whose databases were
// never set up.
void NotionSection::refresh()
{
    const std::optional<DestinationSet>& destinations = model_.destinations();
    const bool hasToken = model_.hasToken();
    QString symbol;
    if (destinations && hasToken) {
        statusColor_ = green();
        symbol = QStringLiteral("checkmark.circle.fill");
        statusTitle_->setText(QStringLiteral("Connected"));
        statusDetail_->setText(destinations->tasks.dataSourceName + QStringLiteral(" · ") +
                               destinations->bookmarks.dataSourceName);
    } else if (!destinations) {
        statusColor_ = orange();
        symbol = QStringLiteral("exclamationmark.circle.fill");
        statusTitle_->setText(QStringLiteral("Not connected"));
        statusDetail_->setText(QStringLiteral("Add a token and parent page to get started."));
    } else {
        // destinations holds a value here, because the branch above took the empty case, so its
        // names can be read.
        statusColor_ = orange();
        symbol = QStringLiteral("key.fill");
        statusTitle_->setText(QStringLiteral("Keyring access required"));
        statusDetail_->setText(destinations->tasks.dataSourceName + QStringLiteral(" and ") +
                               destinations->bookmarks.dataSourceName +
                               QStringLiteral(" are mapped, but TackTrove cannot read the saved token. Allow keyring "
                                              "access or paste the token again."));
    }
    static_cast<TintedBox*>(statusBox_)->setTint(statusColor_);
    // The pixmap below does not carry the symbol's name, so the name is kept on the label as a
    // property.
    statusSymbol_->setProperty("symbol", symbol);
    // The symbol is as high as a line of the title, so it grows and shrinks with the font.
    const int side = QFontMetrics(statusTitle_->font()).height();
    statusSymbol_->setPixmap(QPixmap::fromImage(renderSymbol(symbol, statusColor_, QSize(side, side))));
    statusSymbol_->setAlignment(Qt::AlignTop);

    token_->setPlaceholderText(hasToken ? QStringLiteral("Leave blank to keep the token stored in the keyring")
                                        : QStringLiteral("Paste your Notion integration token"));
    primary_->setText(destinations ? QStringLiteral("Find or Revalidate")
                                   : QStringLiteral("Create TackTrove Databases"));
    // Computed once for the button and the note, so they cannot disagree. While the model is busy
    // the button is disabled, but the note appears only if a value is missing.
    const bool missing = setupValuesMissing();
    primary_->setEnabled(!model_.isBusy() && !missing);
    progress_->setVisible(model_.isBusy());
    // A stored connection can always be removed, also when its token can no
    // longer be read.
    remove_->setVisible(hasToken || destinations.has_value());
    missingNote_->setVisible(missing);
}

} // namespace tt::settings
