#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace tt::test {

// Ends a helper program a test started: asked first (an accessibility bus
// launcher ends its bus then, a browser its children), killed when it
// does not go within five seconds.
struct ProcessStopper {
    void operator()(QProcess* process) const
    {
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
        delete process;
    }
};
using OwnedProcess = std::unique_ptr<QProcess, ProcessStopper>;

// Starts a helper program that ends with the returned handle. With
// `quietOutput`, its standard output goes nowhere (a program that hands it
// to services it starts would otherwise hold the test's output open) and
// its errors go to the test's.
inline OwnedProcess startOwned(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment, bool quietOutput = false)
{
    OwnedProcess process(new QProcess);
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setArguments(arguments);
    if (quietOutput) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    process->start();
    process->waitForStarted(10000);
    return process;
}

} // namespace tt::test
