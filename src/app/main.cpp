#include <QApplication>
#include <QLoggingCategory>
#include <QTextStream>

// The windows, tray icon and capture panel are not built yet; until they are,
// the application says so instead of pretending to run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TackTrove"));
    QTextStream(stdout) << "TackTrove: the user interface is not built yet. "
                           "Run scripts/test.sh to build and test the core.\n";
    return 0;
}
