// selection-source-window --title TITLE --text TEXT
//
// Shows TEXT in a text editor with all of it selected and the editor
// focused, in a window titled TITLE whose class is "SelectionSource", and
// prints "ready" once the window is shown. Its accessible tree is exposed
// when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is set, so that a reader can take
// the selection through accessibility; without it only the copy key works.
#include <QApplication>
#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SelectionSource"));
    QCommandLineParser parser;
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Window title."), QStringLiteral("title"),
                                   QStringLiteral("Selection source"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("Selected text."), QStringLiteral("text"),
                                  QStringLiteral("Selected text"));
    parser.addOptions({title, text});
    parser.addHelpOption();
    parser.process(application);

    QPlainTextEdit editor;
    editor.setWindowTitle(parser.value(title));
    editor.setPlainText(parser.value(text));
    editor.selectAll();
    editor.resize(640, 240);
    editor.move(60, 120);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    QTimer::singleShot(0, [] { QTextStream(stdout) << "ready" << Qt::endl; });
    return application.exec();
}
