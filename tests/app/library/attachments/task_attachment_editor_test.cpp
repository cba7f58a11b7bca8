/*
 * Checks the attachment list through its widgets and its change signal, with a fake file panel in
 * place of the real one, and checks the real panel's starting folder on its own. A test puts the
 * panel's answer in the wrapper, triggers the button or chooseFiles(), then compares the URLs, the
 * rows and the number of signals. One rule runs through it: two spellings of the same path count
 * as one file.
 */
#include "app/library/attachments/task_attachment_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace tt;

namespace {

QUrl file(const QString& path) { return QUrl::fromLocalFile(path); }

// Returns the path as spelt in the URL, so "/tmp/a/./notes.txt" stays distinguishable from its
// tidy form.
QStringList paths(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& url : urls) {
        out << url.path();
    }
    return out;
}

// Its chooser lambda captures this, so the wrapper has to stay where it was built; a copy or move
// would leave the lambda pointing at the old object.
struct Editor {
    explicit Editor(QList<QUrl> start = {}) : editor(std::move(start))
    {
        editor.setFilesChooser([this](QWidget*, const FilePanelRequest& request) {
            requests.push_back(request);
            return chosen;
        });
    }
    QList<QWidget*> rows() const { return editor.findChildren<QWidget*>("attachmentRow"); }

    TaskAttachmentEditor editor;
    // Empty means the panel was cancelled, which is not the same as a list with no files in it.
    std::optional<QList<QUrl>> chosen;
    std::vector<FilePanelRequest> requests;
};

TEST(TaskAttachmentEditor, EmptyListShowsHint)
{
    Editor e;
    EXPECT_EQ(e.editor.findChild<QLabel*>("filesHeading")->text(), "Files (optional)");
    EXPECT_EQ(e.editor.findChild<QPushButton*>("attachFiles")->text(), "Attach Files…");
    auto* hint = e.editor.findChild<QLabel*>("attachmentsHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Files are saved with this task and shared when you ask a coding agent.");
    EXPECT_TRUE(e.rows().isEmpty());
}

TEST(TaskAttachmentEditor, ChoosingAppendsInPanelOrderWithoutRepeats)
{
    Editor e({file("/tmp/a/./notes.txt")});
    QSignalSpy changed(&e.editor, &TaskAttachmentEditor::attachmentURLsChanged);
    // Of four picks two are added. The first is the existing file under a tidier spelling, the
    // second becomes /tmp/c/z.pdf, the third repeats that, and the fourth is new. z.pdf stays
    // ahead of a.png because the panel's order is kept, not sorted.
    e.chosen = QList<QUrl>{file("/tmp/a/notes.txt"), file("/tmp/b/../c/z.pdf"), file("/tmp/c/z.pdf"),
                           file("/tmp/c/a.png")};
    e.editor.findChild<QPushButton*>("attachFiles")->click();
    ASSERT_EQ(e.requests.size(), 1u);
    EXPECT_EQ(e.requests[0].title, "Attach Files to Task");
    EXPECT_EQ(e.requests[0].prompt, "Attach");
    // The existing entry keeps its spelling; new ones are standardised.
    EXPECT_EQ(paths(e.editor.attachmentURLs()), (QStringList{"/tmp/a/./notes.txt", "/tmp/c/z.pdf", "/tmp/c/a.png"}));
    // One signal for the whole batch, however many files were added, and none for the cancelled
    // panel further down.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(e.rows().size(), 3);
    EXPECT_EQ(e.editor.findChild<QLabel*>("attachmentsHint"), nullptr);

    e.chosen.reset(); // cancelled
    e.editor.chooseFiles();
    EXPECT_EQ(e.editor.attachmentURLs().size(), 3);
    EXPECT_EQ(changed.count(), 1);
}

TEST(TaskAttachmentEditor, RemoveButtonRemovesEveryEntryOfThatPath)
{
    Editor e({file("/tmp/x/report.pdf"), file("/tmp/y/b.txt"), file("/tmp/x/report.pdf")});
    QSignalSpy changed(&e.editor, &TaskAttachmentEditor::attachmentURLsChanged);
    const auto buttons = e.editor.findChildren<QToolButton*>("removeAttachment");
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->toolTip(), "Remove report.pdf");
    EXPECT_EQ(buttons[0]->accessibleName(), "Remove report.pdf");
    // One click removes both report.pdf entries, because removal goes by path and not by row. It
    // still sends a single signal.
    buttons[0]->click();
    // Gives the event loop a turn before the rows are counted, in case their removal was left to
    // it.
    QApplication::processEvents();
    EXPECT_EQ(paths(e.editor.attachmentURLs()), QStringList{"/tmp/y/b.txt"});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(paths(changed[0][0].value<QList<QUrl>>()), QStringList{"/tmp/y/b.txt"});
    EXPECT_EQ(e.rows().size(), 1);
}

TEST(TaskAttachmentEditor, LongNamesShortenInTheMiddle)
{
    const QString name = QString(200, 'a') + "-middle-" + QString(200, 'z') + ".pdf";
    Editor e({file("/tmp/" + name)});
    e.editor.resize(300, 200);
    e.editor.show();
    auto* label = e.editor.findChild<QLabel*>("attachmentName");
    ASSERT_NE(label, nullptr);
    // The label keeps the full name as its text; shortening is a matter of painting. The test
    // therefore works out the elided form itself from the label's font and width.
    EXPECT_EQ(label->text(), name);
    const QString shown = label->fontMetrics().elidedText(name, Qt::ElideMiddle, label->width());
    EXPECT_TRUE(shown.startsWith("aaa"));
    EXPECT_TRUE(shown.endsWith("zz.pdf"));
    EXPECT_LT(shown.size(), name.size());
}

} // namespace

// The desktop's file panel opens in the home folder, not in the folder the
// program was started from.
TEST(TaskAttachmentEditor, TheFilePanelOpensInTheHomeFolder)
{
    QTemporaryDir elsewhere;
    const QString started = QDir::currentPath();
    // Moves the working directory away from home, so a panel that followed it would report a
    // different folder.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    QString opened;
    // The panel blocks the call below in an event loop of its own. The timer fires inside that
    // loop, notes the folder and rejects the panel, which lets the call return.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = panel->directory().absolutePath();
            panel->reject();
        }
    });
    watch.start();
    const auto chosen = chooseFilesWithFileDialog(nullptr, {QStringLiteral("Attach Files to Task"), QStringLiteral("Attach")});
    watch.stop();
    // The working directory belongs to the whole process, so it is put back for later tests,
    // before the temporary folder is deleted.
    QDir::setCurrent(started);
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(opened, QDir(QDir::homePath()).absolutePath());
}
