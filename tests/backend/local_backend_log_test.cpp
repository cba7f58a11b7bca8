// What a client without the key can put into the local backend's log: the
// values it sent, escaped and cut short, on the one line of its request.

#include "backend/log_text.h"
#include "local_backend_process.h"

using namespace tt::test;

TEST(LocalBackendLog, ARequestValueCannotForgeLinesInTheLog)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const QString logPath = backend.dataDirectory() + QStringLiteral("/backend.log");

    struct Case {
        const char* name;
        QByteArray provider; // as sent, percent-encoded
        QByteArray logged;   // what its line must show
    };
    const Case cases[] = {
        {"line feed", "x%0A2026-01-01T00:00:00.000Z%20forged%20line", "\"x\\n2026-01-01T00:00:00.000Z forged line\""},
        {"carriage return and escape", "y%0D%1B%5B2J", "\"y\\r\\x1b[2J\""},
        {"long value", QByteArray(5000, 'z'), "\"" + QByteArray(39, 'z') + "\xe2\x80\xa6\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Such lines are written at most one a second.
        QTest::qWait(int(tt::backend::LineSummary::kIntervalMs) + 100);
        QFile::remove(logPath);
        const RawAnswer answer = exchange(backend.port(), "GET /auth/v1/authorize?provider=" + c.provider
                                                              + "&redirect_to=orlin-commercial%3A%2F%2Fauth%2Fcallback HTTP/1.1\r\n"
                                                                "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, 303);
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        ASSERT_TRUE(text.endsWith('\n'));
        const QList<QByteArray> lines = text.chopped(1).split('\n');
        ASSERT_EQ(lines.size(), 1) << text.toStdString();
        EXPECT_TRUE(lines.first().contains("sign-in with " + c.logged)) << lines.first().toStdString();
        EXPECT_LT(lines.first().size(), 300);
    }
}
