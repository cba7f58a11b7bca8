// Claude's own files as the hand-off reads them from disk: a Claude Code
// transcript (its working directory from the head, the last assistant reply
// from the tail) and Claude Desktop's session file that leads to it. The
// input becomes the files of a private folder, written afresh for each run;
// now and then a transcript is padded past the tail window, so that the
// window starts inside a line (of the padding, or of the input when the
// padding line is short of the window's start).

#include "fuzz_support.h"

#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_desktop_code_session_index.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

TT_FUZZ_QUIET_QT

namespace {

using namespace tt;

const QString kSession = QStringLiteral("c1111111-0000-4000-8000-000000000001");
const QString kDesktopSession = QStringLiteral("local_11111111-0000-4000-8000-000000000001");
const QString kRecord = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");

struct Folders {
    Folders()
        // Memory-backed where there is such a folder: a write per run.
        : root((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
               + QStringLiteral("/tt-fuzz-claude-XXXXXX")),
          projects(root.path() + QStringLiteral("/projects")),
          sessions(root.path() + QStringLiteral("/sessions"))
    {
        if (!root.isValid() || !QDir().mkpath(projects + QStringLiteral("/-work")) ||
            !QDir().mkpath(sessions + QStringLiteral("/org/acct"))) {
            fuzz::finding("no private folder for the files");
        }
        transcript = projects + QStringLiteral("/-work/") + kSession + QStringLiteral(".jsonl");
        sessionFile = sessions + QStringLiteral("/org/acct/") + kDesktopSession + QStringLiteral(".json");
    }
    QTemporaryDir root;
    QString projects;
    QString sessions;
    QString transcript;
    QString sessionFile;
};

Folders& folders()
{
    static Folders instance;
    return instance;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fuzz::finding("a file of the private folder cannot be written", path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool ownSessionFile = provider.ConsumeBool();
    const bool padded = provider.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int paddingLine = provider.ConsumeIntegralInRange<int>(2048, 8192);
    QByteArray sessionFile = QByteArrayLiteral(
        R"({"sessionId":"local_11111111-0000-4000-8000-000000000001","cliSessionId":"c1111111-0000-4000-8000-000000000001","createdAt":200})");
    if (ownSessionFile) {
        const std::string bytes = provider.ConsumeRandomLengthString(1024);
        sessionFile = QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    QByteArray transcript(rest.data(), qsizetype(rest.size()));
    if (padded) {
        // Lines that are no JSON at all: Qt's parser gives up on them at the
        // first byte, so the padding costs little.
        const QByteArray line = QByteArray(paddingLine, 'x') + '\n';
        QByteArray padding;
        while (padding.size() <= ClaudeCodeSessionIndex::tailWindow) {
            padding += line;
        }
        transcript = padding + transcript;
    }

    Folders& f = folders();
    write(f.transcript, transcript);
    write(f.sessionFile, sessionFile);

    // The transcript is there: whatever it holds, it tells a progress.
    const std::optional<TaskProgress> progress = ClaudeCodeSessionIndex::reconciledProgress(kSession, f.projects);
    fuzz::require(progress.has_value(), "a transcript that is there tells no progress");
    if (padded) {
        return 0; // the head of the padding holds nothing for the readers below
    }
    for (const QString& path : ClaudeCodeSessionIndex::discoverProjectPaths(f.projects)) {
        fuzz::require(!path.isEmpty(), "an empty working directory");
    }
    const QHash<QString, Url> found = ClaudeDesktopCodeSessionIndex::conversations({kRecord}, f.sessions, f.projects);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        fuzz::require(it.key() == kRecord, "a conversation for a record nobody asked for", it.key());
        fuzz::require(it.value() == *ClaudeDesktopCodeSessionIndex::conversationURL(kDesktopSession),
                      "a conversation link of another session", it.value().text());
    }
    return 0;
}
