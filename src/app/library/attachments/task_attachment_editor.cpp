/*
 * Shows a task's list of attached files as rows and lets the user add files through a chooser or
 * remove them one at a time. Both edits build a new list with a free function, then pass through
 * one step that stores it, redraws the rows and signals the change. An edit that leaves the list
 * equal stops there, without redraw or signal. Setting the list from outside redraws but does not
 * signal, so the holder of the list gets no echo of its own update.
 */
#include "app/library/attachments/task_attachment_editor.h"

#include "app/brand/text_styles.h"
#include "app/widgets/text_color.h"
#include "core/agents/workspace_folder_catalog.h"
#include "ui/symbols.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace tt {

namespace {

// The trailing slash goes first because fileName() is empty for a path that ends in one:
// "/home/docs/" gives "docs". The bare root "/" still has no name, so its path is shown instead.
QString lastPathComponent(const QUrl& url)
{
    const QString name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    return name.isEmpty() ? url.path() : name;
}

// Gives both the key by which duplicates are found and the form in which new entries are stored.
// URLs that are not local files have no folder path to standardise, so only their "." and ".."
// segments are resolved.
QUrl standardized(const QUrl& url)
{
    if (!url.isLocalFile()) {
        return url.adjusted(QUrl::NormalizePathSegments);
    }
    return QUrl::fromLocalFile(standardizedFolderPath(url.toLocalFile()));
}

// One line of text shortened in the middle, so the name's start and its
// extension stay visible.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text))
    {
        setObjectName(QStringLiteral("attachmentName"));
        // The painting below ignores this text, but QLabel still derives its size hint from it.
        setText(full_);
        setToolTip(full_);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // Without word wrap, QLabel's own minimum is as wide as the whole text, so a long name would
    // keep the row from shrinking.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // Shortens the name for the current width on each paint, so a resize needs no extra handling.
    // The base class is not called, since it would draw the full text as well.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

private:
    QString full_;
};

} // namespace

std::optional<QList<QUrl>> chooseFilesWithFileDialog(QWidget* parent, const FilePanelRequest& request)
{
    QFileDialog panel(parent, request.title);
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.setDirectory(request.startDirectory.isEmpty() ? QDir::homePath() : request.startDirectory);
    panel.setLabelText(QFileDialog::Accept, request.prompt);
    if (panel.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return panel.selectedUrls();
}

QList<QUrl> appendingAttachments(const QList<QUrl>& urls, const QList<QUrl>& chosen)
{
    QList<QUrl> result = urls;
    QSet<QString> known;
    for (const QUrl& url : urls) {
        known.insert(standardized(url).path());
    }
    for (const QUrl& url : chosen) {
        const QUrl clean = standardized(url);
        if (!known.contains(clean.path())) {
            // Recording each accepted path also catches repeats within the chosen files: with
            // a.txt listed, choosing a.txt, b.txt and b.txt appends b.txt once.
            known.insert(clean.path());
            result.append(clean);
        }
    }
    return result;
}

QList<QUrl> removingAttachment(const QList<QUrl>& urls, const QUrl& removed)
{
    QList<QUrl> result;
    for (const QUrl& url : urls) {
        // Compares the paths as stored, without standardising. A row hands back the very URL it
        // was built from, so its entry matches.
        if (url.path() != removed.path()) {
            result.append(url);
        }
    }
    return result;
}

TaskAttachmentEditor::TaskAttachmentEditor(QList<QUrl> attachmentURLs, QWidget* parent)
    : QWidget(parent), attachmentURLs_(std::move(attachmentURLs)), chooser_(chooseFilesWithFileDialog)
{
    setObjectName(QStringLiteral("taskAttachmentEditor"));
    // A QWidget subclass paints a style sheet background only with this attribute. The "#"
    // selector keeps the tint off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#taskAttachmentEditor { background: rgba(128,128,128,0.045); "
                                 "border-radius: 10px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Files (optional)"), this);
    heading->setObjectName(QStringLiteral("filesHeading"));
    QFont font = TextStyle::callout();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    header->addWidget(heading);
    header->addStretch(1);
    auto* attach = new QPushButton(QStringLiteral("Attach Files…"), this);
    attach->setObjectName(QStringLiteral("attachFiles"));
    attach->setIcon(symbols::icon(QStringLiteral("paperclip"), palette().color(QPalette::ButtonText)));
    // In a dialog, push buttons are auto-default, so Enter could otherwise open the file panel.
    attach->setAutoDefault(false);
    connect(attach, &QPushButton::clicked, this, &TaskAttachmentEditor::chooseFiles);
    header->addWidget(attach);
    column->addLayout(header);
    // The rows have a box of their own, so a rebuild can empty it without touching the header.
    rowsBox_ = new QWidget(this);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    column->addWidget(rowsBox_);
    rebuildRows();
}

void TaskAttachmentEditor::setAttachmentURLs(QList<QUrl> urls)
{
    attachmentURLs_ = std::move(urls);
    rebuildRows();
}

void TaskAttachmentEditor::setFilesChooser(FilesChooser chooser) { chooser_ = std::move(chooser); }

void TaskAttachmentEditor::chooseFiles()
{
    // The start directory stays empty, which makes the default chooser open in the home folder.
    const FilePanelRequest request{QStringLiteral("Attach Files to Task"), QStringLiteral("Attach")};
    // An empty chooser counts as a cancelled panel, and the list stays as it is.
    const std::optional<QList<QUrl>> chosen = chooser_ ? chooser_(this, request) : std::nullopt;
    if (!chosen) {
        return;
    }
    change(appendingAttachments(attachmentURLs_, *chosen));
}

void TaskAttachmentEditor::remove(const QUrl& url) { change(removingAttachment(attachmentURLs_, url)); }

void TaskAttachmentEditor::change(QList<QUrl> urls)
{
    if (urls == attachmentURLs_) {
        return;
    }
    attachmentURLs_ = std::move(urls);
    rebuildRows();
    // Emitted last, so a slot that reads the editor finds the new list and rows in place.
    emit attachmentURLsChanged(attachmentURLs_);
}

void TaskAttachmentEditor::rebuildRows()
{
    // takeAt() hands over ownership of the layout item, so it is deleted here. Its widget must
    // wait for deleteLater(), because this can run inside the click of a remove button in that
    // very row. Hiding and unparenting take the old row out of the box at once.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
            widget->hide();
            widget->setParent(nullptr);
        }
        delete item;
    }
    const QColor secondary = TextStyle::secondary(palette());
    if (attachmentURLs_.isEmpty()) {
        auto* hint = new QLabel(QStringLiteral("Files are saved with this task and shared when you ask a coding agent."),
                                rowsBox_);
        hint->setObjectName(QStringLiteral("attachmentsHint"));
        hint->setFont(TextStyle::caption());
        hint->setWordWrap(true);
        setTextColor(hint, secondary);
        rows_->addWidget(hint);
        return;
    }
    QFileIconProvider icons;
    for (const QUrl& url : attachmentURLs_) {
        auto* row = new QWidget(rowsBox_);
        row->setObjectName(QStringLiteral("attachmentRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setFixedSize(18, 18);
        icon->setPixmap(icons.icon(QFileInfo(url.toLocalFile())).pixmap(18, 18));
        layout->addWidget(icon);
        const QString name = lastPathComponent(url);
        // The stretch gives the name all spare width and keeps the remove button at the right
        // edge.
        layout->addWidget(new MiddleElidedLabel(name, row), 1);
        auto* removeButton = new QToolButton(row);
        removeButton->setObjectName(QStringLiteral("removeAttachment"));
        removeButton->setAutoRaise(true);
        removeButton->setIcon(symbols::icon(QStringLiteral("xmark.circle.fill"), secondary));
        removeButton->setToolTip(QStringLiteral("Remove ") + name);
        removeButton->setAccessibleName(QStringLiteral("Remove ") + name);
        // The URL is captured by copy, since the loop's reference points into a list that later
        // edits replace.
        connect(removeButton, &QToolButton::clicked, this, [this, url] { remove(url); });
        layout->addWidget(removeButton);
        rows_->addWidget(row);
    }
}

} // namespace tt
