// A stand-in for the Codex app server, for tests. It reads one JSON object
// per line on standard input and answers as a script says.
//
// TT_FAKE_CODEX_LOG: a file to which the arguments ("ARGS a b") and every
// received line are appended, one per line, flushed at once.
// TT_FAKE_CODEX_SCRIPT: a JSON file:
//   {"onStart": [step...],
//    "methods": {"<method>": [[step...] for the 1st call, [step...] for the 2nd, ...]}}
// The last list of a method is reused for later calls. A request without a
// script is answered with an empty result; a notification gets no answer.
// Steps:
//   {"reply": value}        {"id": <id>, "result": value}
//   {"error": value}        {"id": <id>, "error": value}
//   {"replyBare": true}     {"id": <id>}
//   {"send": object}        the object as one line
//   {"raw": "text"}         the text as it is, "$ID" replaced by the request id
//   {"sleepMs": n}          pause
//   {"exit": code}          flush and exit
//   {"closeOutput": true}   close standard output and keep running
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

FILE* logFile = nullptr;

void logLine(const QByteArray& line)
{
    if (logFile) {
        std::fwrite(line.constData(), 1, size_t(line.size()), logFile);
        std::fputc('\n', logFile);
        std::fflush(logFile);
    }
}

void out(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void outLine(const QJsonObject& object)
{
    out(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void run(const QJsonArray& steps, const QJsonValue& id)
{
    for (const QJsonValue& value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains(QLatin1String("reply"))) {
            outLine(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("result"), step.value(QLatin1String("reply"))}});
        } else if (step.contains(QLatin1String("error"))) {
            outLine(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("error"), step.value(QLatin1String("error"))}});
        } else if (step.contains(QLatin1String("replyBare"))) {
            outLine(QJsonObject{{QStringLiteral("id"), id}});
        } else if (step.contains(QLatin1String("send"))) {
            outLine(step.value(QLatin1String("send")).toObject());
        } else if (step.contains(QLatin1String("raw"))) {
            QString text = step.value(QLatin1String("raw")).toString();
            text.replace(QStringLiteral("$ID"), QString::number(id.toInteger()));
            out(text.toUtf8());
        } else if (step.contains(QLatin1String("sleepMs"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.value(QLatin1String("sleepMs")).toInt()));
        } else if (step.contains(QLatin1String("exit"))) {
            std::fflush(stdout);
            std::exit(step.value(QLatin1String("exit")).toInt());
        } else if (step.contains(QLatin1String("closeOutput"))) {
            std::fflush(stdout);
            ::close(STDOUT_FILENO);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray logPath = qgetenv("TT_FAKE_CODEX_LOG");
    if (!logPath.isEmpty()) {
        logFile = std::fopen(logPath.constData(), "a");
    }
    QByteArray args = "ARGS";
    for (int i = 1; i < argc; ++i) {
        args += ' ';
        args += argv[i];
    }
    logLine(args);

    QJsonObject script;
    const QByteArray scriptPath = qgetenv("TT_FAKE_CODEX_SCRIPT");
    if (!scriptPath.isEmpty()) {
        QFile file(QString::fromLocal8Bit(scriptPath));
        if (file.open(QIODevice::ReadOnly)) {
            script = QJsonDocument::fromJson(file.readAll()).object();
        }
    }
    const QJsonObject methods = script.value(QLatin1String("methods")).toObject();
    std::map<QString, int> calls;

    run(script.value(QLatin1String("onStart")).toArray(), QJsonValue());

    std::string line;
    while (std::getline(std::cin, line)) {
        const QByteArray bytes = QByteArray::fromStdString(line);
        logLine(bytes);
        const QJsonObject message = QJsonDocument::fromJson(bytes).object();
        const QString method = message.value(QLatin1String("method")).toString();
        const QJsonValue id = message.value(QLatin1String("id"));
        const QJsonArray answers = methods.value(method).toArray();
        const int call = calls[method]++;
        if (!answers.isEmpty()) {
            run(answers.at(std::min<qsizetype>(call, answers.size() - 1)).toArray(), id);
        } else if (!id.isUndefined()) {
            outLine(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("result"), QJsonObject()}});
        }
    }
    return 0;
}
