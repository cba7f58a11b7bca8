// A Qt application with one line edit whose text is partly selected, for the
// selection tests: arguments are the text, the selection start and its
// length, and the window position. Prints "ready <window id>" once shown.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: %s TEXT START LENGTH X Y\n", argv[0]);
        return 2;
    }
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("TackTrove test: Qt line edit"));
    edit.setText(args[1]);
    edit.setGeometry(args[4].toInt(), args[5].toInt(), 420, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    edit.setSelection(args[2].toInt(), args[3].toInt());
    QTimer::singleShot(300, &edit, [&edit] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(edit.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
