#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tt {

// How the file panel is set up; the chooser answers the chosen files in the
// panel's order, or nothing when the panel was cancelled.
struct FilePanelRequest {
    QString title;
    QString prompt;
    // Where the panel opens: the user's home folder unless said otherwise,
    // never the folder the program happened to be started from.
    QString startDirectory;
};
using FilesChooser = std::function<std::optional<QList<QUrl>>(QWidget* parent, const FilePanelRequest&)>;
// The desktop's file panel (QFileDialog): existing files, several at once.
std::optional<QList<QUrl>> chooseFilesWithFileDialog(QWidget* parent, const FilePanelRequest& request);

// `urls` with the chosen files appended in order, skipping any whose
// standardised path is already listed or came earlier in `chosen`. Existing
// entries stay as they are.
QList<QUrl> appendingAttachments(const QList<QUrl>& urls, const QList<QUrl>& chosen);
// `urls` without every entry whose path equals `removed`'s path.
QList<QUrl> removingAttachment(const QList<QUrl>& urls, const QUrl& removed);

// The files section of the edit and new-entry sheets. Edits the list the
// sheet holds (set in, handed back through attachmentURLsChanged); reads and
// writes no store.
class TaskAttachmentEditor final : public QWidget {
    Q_OBJECT
public:
    explicit TaskAttachmentEditor(QList<QUrl> attachmentURLs = {}, QWidget* parent = nullptr);

    const QList<QUrl>& attachmentURLs() const { return attachmentURLs_; }
    void setAttachmentURLs(QList<QUrl> urls);
    void setFilesChooser(FilesChooser chooser);

    void chooseFiles();
    void remove(const QUrl& url);

signals:
    void attachmentURLsChanged(const QList<QUrl>& urls);

private:
    void change(QList<QUrl> urls);
    void rebuildRows();

    QList<QUrl> attachmentURLs_;
    FilesChooser chooser_;
    QVBoxLayout* rows_ = nullptr;
    QWidget* rowsBox_ = nullptr;
};

} // namespace tt
