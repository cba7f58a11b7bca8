// A Qt application with one line edit whose text is partly selected, for the
// selection tests: arguments are the text, the selection start and its
// length, and the window position; a sixth argument "own-clipboard" puts a
// text and a PNG image on the clipboard first (a user's clipboard owned by
// another program). Prints "ready <window id>" once shown.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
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
    if (args.size() > 6 && args[6] == QLatin1String("own-clipboard")) {
        QImage image(16, 12, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 90));
        QByteArray png;
        QBuffer device(&png);
        device.open(QIODevice::WriteOnly);
        image.save(&device, "PNG");
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        data->setText(QStringLiteral("the user's own words"));
        QGuiApplication::clipboard()->setMimeData(data);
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
