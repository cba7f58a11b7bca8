// agent-api-probe: the agent API server on its own.
//
//   agent-api-probe --token TOKEN [--port PORT]
//
// Listens on 127.0.0.1:PORT (32145 by default, 0 for any free port) and
// writes "listening on 127.0.0.1:<port>" to standard error once it accepts
// connections. Every record created through the API is kept in memory and
// printed to standard output as one JSON line (the record body the API
// answers with).

#include "core/agent_api/agent_api_server.h"
#include "core/json/json.h"
#include "core/text/dates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the agent API server with an in-memory record handler."));
    parser.addHelpOption();
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Bearer token clients must present."),
                                         QStringLiteral("token"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("port"), QString::number(tt::kAgentAPIPort));
    parser.addOption(tokenOption);
    parser.addOption(portOption);
    parser.process(app);

    if (!parser.isSet(tokenOption) || parser.value(tokenOption).isEmpty()) {
        std::fprintf(stderr, "agent-api-probe: --token is required\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "agent-api-probe: --port must be a number from 0 to 65535\n");
        return 2;
    }

    auto records = std::make_shared<std::vector<tt::AgentAPIRecordResponse>>();
    tt::AgentAPICreateRecord handler = [records](tt::CaptureDraft draft) -> QCoro::Task<tt::AgentAPIRecordResponse> {
        tt::AgentAPIRecordResponse record;
        record.id = QUuid::createUuid();
        record.type = draft.type;
        record.title = draft.title;
        record.notes = draft.body;
        record.sourceURL = draft.source.sourceURL;
        record.dueDate = draft.dueDate;
        record.priority = draft.priority;
        record.tags = draft.tags;
        record.labels = draft.labels;
        record.createdAt = tt::dates::truncatedToSecond(QDateTime::currentDateTimeUtc());
        records->push_back(record);
        const QByteArray line = tt::json::encodeBytes(record);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        co_return record;
    };

    tt::AgentAPIServerOptions options;
    options.port = quint16(port);
    tt::AgentAPIServer server(parser.value(tokenOption), handler, options);
    try {
        server.start();
    } catch (const tt::Error& error) {
        std::fprintf(stderr, "agent-api-probe: %s\n", qPrintable(error.errorDescription()));
        return 1;
    }
    std::fprintf(stderr, "listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stderr);
    return app.exec();
}
