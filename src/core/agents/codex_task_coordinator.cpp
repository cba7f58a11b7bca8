/*
 * Runs tasks in a Codex child process that exchanges one JSON message per line over its standard
 * streams. start() opens a session, creates and names a thread, begins a turn and saves the thread
 * under its record. Output passes from onReadable through receive to handle, which answers a
 * waiting request or moves the turn on through finishTurn and endSession. A task's session sits in
 * startingSessions_ until its thread is known, then in sessionsByThreadID_. "initialize" must be
 * answered and "initialized" sent before other requests. The adapter at the end turns the outcome
 * into provider results.
 */
#include "core/agents/codex_task_coordinator.h"

#include "core/async/handled_failure.h"

#include <cmath>

#include "core/agents/codex_task_error.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/text/uuid.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <set>

namespace tt {

// ---- decoded results ------------------------------------------------------

void toJson(json::ObjectWriter& out, const ThreadStartResult::Thread& value)
{
    out.set(QStringLiteral("id"), value.id);
}
void fromJson(const json::ObjectReader& in, ThreadStartResult::Thread& value)
{
    // Required, because naming the thread, starting turns and saving the association all need this
    // identifier.
    value.id = in.required<QString>(QStringLiteral("id"));
}
void toJson(json::ObjectWriter& out, const ThreadStartResult& value)
{
    out.set(QStringLiteral("thread"), value.thread);
}
void fromJson(const json::ObjectReader& in, ThreadStartResult& value)
{
    value.thread = in.required<ThreadStartResult::Thread>(QStringLiteral("thread"));
}
void toJson(json::ObjectWriter& out, const ThreadListResult::ThreadSummary& value)
{
    out.set(QStringLiteral("cwd"), value.cwd);
}
void fromJson(const json::ObjectReader& in, ThreadListResult::ThreadSummary& value)
{
    // Optional, so that one thread without a folder does not spoil the page; discovery skips it.
    value.cwd = in.optional<QString>(QStringLiteral("cwd"));
}
void toJson(json::ObjectWriter& out, const ThreadListResult& value)
{
    out.set(QStringLiteral("data"), value.data);
    out.set(QStringLiteral("nextCursor"), value.nextCursor);
}
void fromJson(const json::ObjectReader& in, ThreadListResult& value)
{
    value.data = in.required<std::vector<ThreadListResult::ThreadSummary>>(QStringLiteral("data"));
    // An absent cursor marks the last page.
    value.nextCursor = in.optional<QString>(QStringLiteral("nextCursor"));
}

// ---- waiting requests -----------------------------------------------------

// A request written to the server and not yet answered. Its waiter is resumed
// in a job of its own, so that a message is handled completely before the
// operation that waited for it carries on; the job is dropped with the
// coordinator.
class CodexTaskCoordinator::PendingRequest {
public:
    explicit PendingRequest(QObject* context) : context_(context) {}

    void complete(QByteArray result)
    {
        result_ = std::move(result);
        finish();
    }
    void fail(std::exception_ptr error)
    {
        error_ = std::move(error);
        finish();
    }

    // Shares ownership of the request: it is erased from the session's pending map before the
    // waiter resumes, and the result must still be there then.
    struct Awaiter {
        std::shared_ptr<PendingRequest> request;
        // A request that is already answered does not suspend, as when the process is found
        // running right after its start.
        bool await_ready() const noexcept { return request->done_; }
        // Holds a single handle, so a request can have one waiter; a second would replace the
        // first, which would then never resume.
        void await_suspend(std::coroutine_handle<> handle) { request->waiter_ = handle; }
        QByteArray await_resume()
        {
            if (request->error_) {
                std::rethrow_exception(request->error_);
            }
            return request->result_;
        }
    };

private:
    void finish()
    {
        // The first answer resumes the waiter; a later one stops here. openSession relies on this,
        // since it may complete the launch both from the signal and from the state check.
        if (done_) {
            return;
        }
        done_ = true;
        // Taking the handle out ensures that it is resumed once.
        if (const std::coroutine_handle<> handle = std::exchange(waiter_, {})) {
            QMetaObject::invokeMethod(context_, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    QPointer<QObject> context_;
    bool done_ = false;
    QByteArray result_;
    std::exception_ptr error_;
    std::coroutine_handle<> waiter_;
};

namespace {

// Ends a child without waiting for it: asked to terminate, killed if it is
// still there after a grace period, deleted once it has exited.
void letGo(QProcess*& process, bool closeInput)
{
    // Clears the caller's pointer first, so a second call for the same session finds null and does
    // nothing. stop() and the session's destructor may both come here.
    QProcess* p = std::exchange(process, nullptr);
    if (!p) {
        return;
    }
    // A process that has already ended sends no further finished signal, so the deletion below
    // would never be triggered.
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
        return;
    }
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    if (closeInput) {
        p->closeWriteChannel();
    }
    p->terminate();
    // The process is the timer's context: if it exits and is deleted within the five seconds, the
    // kill is dropped with it.
    QTimer::singleShot(std::chrono::seconds(5), p, [p] { p->kill(); });
}

QJsonObject initializeParams()
{
    return QJsonObject{
        {QStringLiteral("clientInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("orlin")},
                     {QStringLiteral("title"), QStringLiteral("TackTrove")},
                     {QStringLiteral("version"), QStringLiteral("0.1")}}},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}},
    };
}

// Kept out of coroutine bodies: GCC 12 mishandles string literals there.
const QString kInitialize = QStringLiteral("initialize");
const QString kInitialized = QStringLiteral("initialized");
const QString kThreadStart = QStringLiteral("thread/start");
const QString kThreadNameSet = QStringLiteral("thread/name/set");
const QString kTurnStart = QStringLiteral("turn/start");
const QString kThreadList = QStringLiteral("thread/list");

// A function rather than a literal in start(), for the same compiler reason as the constants
// above.
QString codexAgentName()
{
    return QStringLiteral("Codex");
}

QJsonObject threadStartParams(const QString& folder)
{
    // Nobody sits at this child to approve its steps, so it is told never to ask, with writing
    // limited by the workspace sandbox. The thread is not ephemeral because its identifier is
    // saved for later use.
    return QJsonObject{{QStringLiteral("cwd"), folder},
                       {QStringLiteral("ephemeral"), false},
                       {QStringLiteral("approvalPolicy"), QStringLiteral("never")},
                       {QStringLiteral("sandbox"), QStringLiteral("workspace-write")},
                       {QStringLiteral("serviceName"), QStringLiteral("TackTrove")}};
}

QJsonObject threadNameParams(const QString& threadID, const QString& name)
{
    return QJsonObject{{QStringLiteral("threadId"), threadID}, {QStringLiteral("name"), name}};
}

QJsonObject turnStartParams(const QString& threadID, const QJsonArray& input)
{
    return QJsonObject{{QStringLiteral("threadId"), threadID}, {QStringLiteral("input"), input}};
}

QJsonObject threadListParams(const std::optional<QString>& cursor)
{
    // Asks for up to 100 unarchived threads. The first page goes without a cursor; later ones name
    // the cursor of the page before.
    QJsonObject params{{QStringLiteral("limit"), 100}, {QStringLiteral("archived"), false}};
    if (cursor) {
        params.insert(QStringLiteral("cursor"), *cursor);
    }
    return params;
}

QJsonObject requestMessage(qint64 id, const QString& method, const QJsonObject& params)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
}

// Drops trailing slashes first: "/a/b//" gives "b". The root stays "/", and a text without a slash
// is returned whole.
QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    if (path == QLatin1String("/")) {
        return path;
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Goes by the file name alone and does not open the file. "photo.png" is an image, while a file
// called just "png" has no dot and is not.
bool isImageFile(const QString& path)
{
    static const QMimeDatabase database;
    const QString name = lastPathComponent(path);
    if (!name.contains(u'.')) {
        return false;
    }
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // An unknown extension yields the database's default type, which says nothing about the
    // content.
    if (!type.isValid() || type.isDefault()) {
        return false;
    }
    if (type.name().startsWith(QLatin1String("image/"))) {
        return true;
    }
    // Some image formats are registered under another family and only inherit from an image type.
    for (const QString& ancestor : type.allAncestors()) {
        if (ancestor.startsWith(QLatin1String("image/"))) {
            return true;
        }
    }
    return false;
}

// The JSON text of any value, also of one that is neither object nor array.
QByteArray encodeValue(const QJsonValue& value)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // Other values are wrapped in an array to be written, then the two brackets are cut off: true
    // becomes [true] and again true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// The callback is taken by value, so this coroutine owns it until it finishes, even if the
// coordinator is gone or its callback replaced.
QCoro::Task<void> deliverProgress(CodexTaskCoordinator::ProgressCallback callback, QString recordID,
                                  TaskProgress progress)
{
    try {
        co_await callback(recordID, progress);
    } catch (...) {
        // The receiver's own failure is not the hand-off's concern.
        logHandledFailure(servicesLog(), "report a Codex task's progress");
    }
}

} // namespace

// Names the stored map from record to thread. With another key, the associations saved so far
// would no longer be found.
const QString CodexTaskCoordinator::associationsKey = QStringLiteral("orlin.codexTaskThreadAssociations");

// Disconnects before the process is let go, so its last signals no longer reach the coordinator.
// After stop() the pointer is already null and letGo returns at once.
CodexTaskCoordinator::Session::~Session()
{
    for (const auto& connection : connections) {
        QObject::disconnect(connection);
    }
    letGo(process, false);
}

CodexTaskCoordinator::CodexTaskCoordinator(std::shared_ptr<UserDefaults> defaults,
                                           CodexExecutableLocator::SearchRoots roots, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), roots_(std::move(roots))
{
}

// Suspended coroutines may share these sessions, so emptying the maps need not destroy them. The
// children are therefore let go explicitly, without waiting for them to exit.
CodexTaskCoordinator::~CodexTaskCoordinator()
{
    for (auto& [id, session] : sessionsByThreadID_) {
        removeReadCallback(*session);
        letGo(session->process, false);
    }
    for (auto& [id, session] : startingSessions_) {
        removeReadCallback(*session);
        letGo(session->process, false);
    }
}

// ---- the client -------------------------------------------------------------

QCoro::Task<std::shared_ptr<CodexTaskCoordinator::Session>> CodexTaskCoordinator::openSession(QString pageID,
                                                                                              bool reportsProgress)
{
    // Searched at each opening, before anything is created, so a missing program leaves nothing to
    // clean up.
    const std::optional<QString> executable = CodexExecutableLocator::locate(roots_);
    if (!executable) {
        throw CodexTaskError::appNotInstalled();
    }
    auto session = std::make_shared<Session>(std::move(pageID), reportsProgress);
    // Has no parent: letGo must be able to leave it running through its grace period after the
    // coordinator was destroyed.
    auto* process = new QProcess;
    process->setProgram(*executable);
    process->setArguments({QStringLiteral("app-server"), QStringLiteral("--stdio")});
    process->setStandardErrorFile(QProcess::nullDevice());
    session->process = process;

    // The handlers hold the session weakly. A strong reference would live as long as the process
    // connection and keep the session from being destroyed.
    const std::weak_ptr<Session> weak = session;
    session->connections.push_back(connect(process, &QProcess::readyReadStandardOutput, this, [this, weak] {
        if (const auto s = weak.lock()) {
            onReadable(s);
        }
    }));
    session->connections.push_back(connect(process, &QProcess::finished, this, [this, weak] {
        if (const auto s = weak.lock()) {
            onOutputEnded(s);
        }
    }));
    // Set before the start, because onReadable and request() refuse a session that is not reading.
    session->reading = true;

    // The launch is reported by a signal; waiting for it blocks nothing (a
    // slow launch would otherwise freeze every window for up to 30 s).
    auto launched = std::make_shared<PendingRequest>(this);
    session->connections.push_back(connect(process, &QProcess::started, this, [launched] { launched->complete({}); }));
    // Other errors are passed over, since a child that did start reports its end through finished.
    // A failed start sends no finished signal, so without this the launch would wait for ever.
    session->connections.push_back(connect(process, &QProcess::errorOccurred, this, [launched](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            launched->fail(std::make_exception_ptr(CodexTaskError::couldNotStart()));
        }
    }));
    process->start();
    // Covers a start that is already complete when start() returns; completing the launch again
    // changes nothing.
    if (process->state() == QProcess::Running) {
        launched->complete({});
    }
    std::exception_ptr failure;
    try {
        PendingRequest::Awaiter launch{launched};
        co_await launch;
    } catch (...) {
        failure = std::current_exception();
    }
    // The caller gets no session to close, so the connections and the process are given up here
    // before the error goes on.
    if (failure) {
        removeReadCallback(*session);
        letGo(session->process, false);
        std::rethrow_exception(failure);
    }
    co_return session;
}

// Clearing reading is what the other methods look at: receive() leaves its loop, request() refuses
// and onOutputEnded ignores the end. A second call finds no connections left.
void CodexTaskCoordinator::removeReadCallback(Session& session)
{
    for (const auto& connection : session.connections) {
        disconnect(connection);
    }
    session.connections.clear();
    session.reading = false;
}

void CodexTaskCoordinator::failPending(Session& session)
{
    // The map is emptied first, so the timeouts still running find no entry and do nothing. Each
    // waiter then gets its error in a job of its own.
    auto pending = std::exchange(session.pending, {});
    for (auto& [id, request] : pending) {
        request->fail(std::make_exception_ptr(CodexTaskError::couldNotStart()));
    }
}

void CodexTaskCoordinator::write(Session& session, const QJsonObject& message)
{
    // Compact JSON escapes line breaks inside texts, so the byte added below is the only newline
    // and marks the end of the message.
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    // A child that is not running and a write that fails give different errors; the second carries
    // the process's own text.
    if (!session.process || session.process->state() != QProcess::Running) {
        throw CodexTaskError::couldNotStart();
    }
    if (session.process->write(bytes) != bytes.size()) {
        throw CodexChannelError(session.process->errorString());
    }
}

// Sends one message and waits for the answer with the same identifier. handle() completes it; an
// error answer, the timeout or the end of the session makes it throw.
QCoro::Task<QByteArray> CodexTaskCoordinator::request(QString method, QJsonObject params,
                                                      std::shared_ptr<Session> session)
{
    // Identifiers count up within a session and are not used again, so a late timer cannot meet a
    // newer request.
    const qint64 id = session->nextRequestID++;
    // A session that no longer reads would never see the answer.
    if (!session->reading) {
        throw CodexTaskError::couldNotStart();
    }
    auto waiting = std::make_shared<PendingRequest>(this);
    // Registered before writing, so that the answer finds its waiter; if the write throws, the
    // entry is taken out again because no answer can come.
    session->pending.emplace(id, waiting);
    try {
        write(*session, requestMessage(id, method, params));
    } catch (...) {
        session->pending.erase(id);
        throw;
    }
    // A server that never answers must not hold the hand-off for good.
    const std::weak_ptr<Session> weak = session;
    // The timer is not stopped when the answer arrives. It then finds no entry under its
    // identifier and returns. After a timeout the reverse holds: a late answer finds no waiter.
    QTimer::singleShot(requestTimeout_, this, [weak, id, method] {
        const auto s = weak.lock();
        if (!s) {
            return;
        }
        const auto found = s->pending.find(id);
        if (found == s->pending.end()) {
            return;
        }
        // Keeps the request alive past the erase, as the map may hold its last reference apart
        // from the waiter.
        const std::shared_ptr<PendingRequest> unanswered = found->second;
        s->pending.erase(found);
        unanswered->fail(std::make_exception_ptr(CodexTaskError::protocolFailure(
            QStringLiteral("Codex did not answer \"%1\" in time.").arg(method))));
    });
    PendingRequest::Awaiter answer{waiting};
    co_return co_await answer;
}

// Carries no identifier, so the server owes no answer; the call is done once the line is written,
// and throws as write() does.
void CodexTaskCoordinator::notify(const QString& method, const std::optional<QJsonObject>& params, Session& session)
{
    QJsonObject message{{QStringLiteral("method"), method}};
    if (params) {
        message.insert(QStringLiteral("params"), *params);
    }
    write(session, message);
}

void CodexTaskCoordinator::onReadable(const std::shared_ptr<Session>& session)
{
    if (!session->reading || !session->process) {
        return;
    }
    const QByteArray bytes = session->process->readAllStandardOutput();
    if (!bytes.isEmpty()) {
        receive(bytes, session);
    }
}

void CodexTaskCoordinator::onOutputEnded(const std::shared_ptr<Session>& session)
{
    if (!session->reading) {
        return;
    }
    if (session->process) {
        // The last lines may hold the end of the turn, so they are handled before the exit is
        // judged.
        const QByteArray rest = session->process->readAllStandardOutput();
        if (!rest.isEmpty()) {
            receive(rest, session);
        }
    }
    // Handling the rest may have ended the session in the regular way, which clears reading. Only
    // a session still reading has ended unexpectedly.
    if (session->reading) {
        finishUnexpectedly(session);
    }
}

// Joins chunks into lines. If '{"a":1}' and a newline arrive with '{"b"' behind them, the first
// line is handled and the rest stays in the buffer until its own newline comes.
void CodexTaskCoordinator::receive(const QByteArray& bytes, const std::shared_ptr<Session>& session)
{
    QByteArray incoming = bytes;
    // Still inside a line that was too long: everything up to its newline is thrown away, and what
    // follows is read normally.
    if (session->discardingLongLine) {
        const qsizetype end = incoming.indexOf('\n');
        if (end < 0) {
            return;
        }
        incoming.remove(0, end + 1);
        session->discardingLongLine = false;
    }
    session->buffer.append(incoming);
    qsizetype end;
    // reading is tested on each round because handling a line may stop the session; the lines
    // behind it are then left alone.
    while (session->reading && (end = session->buffer.indexOf('\n')) >= 0) {
        const QByteArray line = session->buffer.left(end);
        session->buffer.remove(0, end + 1);
        if (!line.isEmpty() && line.size() <= maxLineLength_) {
            handle(line, session);
        }
    }
    // Keeps a line without end from filling the memory. With a limit of 10, twelve bytes without a
    // newline are dropped; if "xy", a newline and "abc" follow, only "abc" is kept.
    if (session->buffer.size() > maxLineLength_) {
        session->buffer.clear();
        session->discardingLongLine = true;
    }
}

// Takes a message first as the answer to a pending request, then as a notification. Lines that are
// not a JSON object are passed over, so stray output does not end the task.
void CodexTaskCoordinator::handle(const QByteArray& line, const std::shared_ptr<Session>& session)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return;
    }
    const QJsonObject message = document.object();

    const QJsonValue idValue = message.value(QStringLiteral("id"));
    if (idValue.isDouble()) {
        const double number = idValue.toDouble();
        // Only a whole number within 64 bits can be one of our identifiers;
        // converting anything else would be undefined.
        const bool whole = std::trunc(number) == number && std::fabs(number) < 9223372036854775808.0;
        const auto id = whole ? qint64(number) : qint64(-1);
        if (whole) {
            // An identifier nobody waits for falls through to the method check below, where a late
            // answer without a method is ignored.
            if (const auto found = session->pending.find(id); found != session->pending.end()) {
                const std::shared_ptr<PendingRequest> waiting = found->second;
                session->pending.erase(found);
                const QJsonValue error = message.value(QStringLiteral("error"));
                if (error.isObject()) {
                    const QJsonValue text = error.toObject().value(QStringLiteral("message"));
                    waiting->fail(std::make_exception_ptr(CodexTaskError::protocolFailure(
                        text.isString() ? text.toString() : QStringLiteral("Unknown protocol error"))));
                } else {
                    const QJsonValue result = message.value(QStringLiteral("result"));
                    // An answer without a result becomes an empty object, so a waiter always
                    // receives valid JSON.
                    waiting->complete(encodeValue(result.isUndefined() ? QJsonValue(QJsonObject()) : result));
                }
                return;
            }
        }
    }

    const QJsonValue methodValue = message.value(QStringLiteral("method"));
    const QJsonValue paramsValue = message.value(QStringLiteral("params"));
    if (!methodValue.isString() || !paramsValue.isObject()) {
        return;
    }
    const QString method = methodValue.toString();
    const QJsonObject params = paramsValue.toObject();

    std::optional<QString> threadID;
    // A notification that names a thread counts only if that thread is registered for this very
    // session; one about another thread must not end the task. Without a thread identifier it is
    // taken as meant for the session.
    if (const QJsonValue thread = params.value(QStringLiteral("threadId")); thread.isString()) {
        const auto found = sessionsByThreadID_.find(thread.toString());
        if (found == sessionsByThreadID_.end() || found->second != session) {
            return;
        }
        threadID = thread.toString();
    }

    if (method == QLatin1String("item/completed")) {
        const QJsonValue item = params.value(QStringLiteral("item"));
        if (!item.isObject()) {
            return;
        }
        const QJsonObject fields = item.toObject();
        if (fields.value(QStringLiteral("type")).toString() != QLatin1String("agentMessage") ||
            !fields.value(QStringLiteral("type")).isString()) {
            return;
        }
        const QJsonValue text = fields.value(QStringLiteral("text"));
        if (text.isString()) {
            // Each agent message replaces the one before, so the outcome is judged by the last
            // message of the turn.
            session->declaredOutcome = declaredTaskOutcome(text.toString());
            session->lastAgentMessage = text.toString();
        }
    } else if (method == QLatin1String("thread/status/changed")) {
        const QJsonValue status = params.value(QStringLiteral("status"));
        if (!status.isObject()) {
            return;
        }
        const QJsonObject fields = status.toObject();
        const QJsonValue type = fields.value(QStringLiteral("type"));
        if (!type.isString()) {
            return;
        }
        // An idle thread counts as a completed turn. If "turn/completed" arrives as well,
        // finishTurn ignores whichever comes second.
        if (type.toString() == QLatin1String("idle")) {
            finishTurn(QStringLiteral("completed"), threadID, session);
        } else if (type.toString() == QLatin1String("active")) {
            const QJsonValue flags = fields.value(QStringLiteral("activeFlags"));
            if (!flags.isArray()) {
                return;
            }
            bool waiting = false;
            for (const QJsonValue& flag : flags.toArray()) {
                // One flag that is not text makes the whole notification unreadable, so it is
                // dropped instead of being judged by half its flags.
                if (!flag.isString()) {
                    return;
                }
                waiting = waiting || flag.toString() == QLatin1String("waitingOnApproval") ||
                          flag.toString() == QLatin1String("waitingOnUserInput");
            }
            // Nobody can answer through this connection, so the session ends and the task is shown
            // as waiting for the user.
            if (waiting) {
                endSession(session, TaskProgress::waiting, true);
            }
        }
    } else if (method == QLatin1String("turn/completed")) {
        const QJsonValue turn = params.value(QStringLiteral("turn"));
        if (!turn.isObject()) {
            return;
        }
        const QJsonValue status = turn.toObject().value(QStringLiteral("status"));
        if (status.isString()) {
            finishTurn(status.toString(), threadID, session);
        }
    } else if (method == QLatin1String("error")) {
        endSession(session, TaskProgress::failed, true);
    }
}

// The prompt comes first, then the attachments in their given order. "/a/plan.pdf" becomes a
// mention named "plan.pdf", while an image is sent as a local image with its path alone.
QJsonArray CodexTaskCoordinator::turnInput(const QString& prompt, const QStringList& attachmentPaths)
{
    QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    for (const QString& path : attachmentPaths) {
        if (isImageFile(path)) {
            input.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("localImage")}, {QStringLiteral("path"), path}});
        } else {
            input.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("mention")},
                                     {QStringLiteral("name"), lastPathComponent(path)},
                                     {QStringLiteral("path"), path}});
        }
    }
    return input;
}

// ---- the conversation ---------------------------------------------------------

QCoro::Task<QString> CodexTaskCoordinator::start(NotionListItem item, QString instruction, QString workspacePath,
                                                 QStringList attachmentPaths)
{
    // Checked before the record is entered as a hand-off, so a missing folder leaves no state
    // behind.
    const QString folder = standardizedFolderPath(workspacePath);
    if (!QFileInfo(folder).isDir()) {
        throw CodexTaskError::workspaceUnavailable(folder);
    }
    const QString recordID = item.id;
    // Clears a withdrawal left from earlier, which would otherwise cancel this new hand-off. The
    // empty pointer entered next lets cancelStart find the record while there is no session yet.
    cancelledHandOffs_.erase(recordID);
    handOffs_.insert_or_assign(recordID, std::weak_ptr<Session>());
    std::shared_ptr<Session> session;
    try {
        session = co_await openSession(recordID, true);
    } catch (...) {
        handOffs_.erase(recordID);
        // A launch that fails after the user withdrew is reported as cancelled, not as an error of
        // the program.
        if (cancelledHandOffs_.erase(recordID))
            throw CodexTaskError::cancelled();
        throw;
    }
    // Withdrawn while the program was launching.
    if (cancelledHandOffs_.contains(recordID)) {
        handOffs_.erase(recordID);
        cancelledHandOffs_.erase(recordID);
        giveUp(session);
        throw CodexTaskError::cancelled();
    }
    // From here on cancelStart can reach the session and end it. The second map owns it until a
    // thread identifier is known, so the destructor can let its child go.
    handOffs_.insert_or_assign(recordID, session);
    startingSessions_.emplace(session.get(), session);

    QString threadID;
    bool turnRequested = false;
    std::exception_ptr failure;
    try {
        // The order matters: the server's answer to "initialize" is awaited, then the notification
        // goes out, and only then is a thread requested.
        co_await request(kInitialize, initializeParams(), session);
        notify(kInitialized, std::nullopt, *session);
        const QByteArray started = co_await request(kThreadStart, threadStartParams(folder), session);
        threadID = json::decodeBytes<ThreadStartResult>(started).thread.id;
        startingSessions_.erase(session.get());
        // A session that already ended while the thread was being made is not
        // entered again: nothing would ever take it out.
        if (!session->reading) {
            throw CodexTaskError::couldNotStart();
        }
        // Must come before the turn starts, since handle() drops notifications for a thread that
        // is not registered.
        sessionsByThreadID_.insert_or_assign(threadID, session);

        co_await request(kThreadNameSet, threadNameParams(threadID, AgentTaskHandoff::conversationTitle(item)), session);
        const QString prompt = AgentTaskHandoff::prompt(item, instruction, codexAgentName(), attachmentPaths);
        // Set before the wait, because the turn may already end while its request is still
        // unanswered.
        turnRequested = true;
        co_await startTurn(threadID, prompt, attachmentPaths, session);
    } catch (...) {
        failure = std::current_exception();
    }
    // A turn can end, and its outcome be reported, before the server has
    // answered "turn/start"; the request then fails with the session. The
    // task was handed over all the same, so the thread is kept.
    const bool handedOver = turnRequested && session->reachedTerminalState;
    // Both marks are removed whatever the outcome, so the next hand-off of this record starts
    // without them.
    handOffs_.erase(recordID);
    const bool cancelled = cancelledHandOffs_.erase(recordID) > 0;
    if (failure && !handedOver) {
        giveUp(session);
        if (cancelled)
            throw CodexTaskError::cancelled();
        std::rethrow_exception(failure);
    }
    // Reached when the turn was accepted or had already ended; a failed or withdrawn hand-off
    // saves no thread.
    save(threadID, item.id);
    co_return QString(threadID);
}

// Answers whether a hand-off was under way. True means only that the withdrawal was noted; the
// cancelled error reaches the caller of start() later, when its wait ends.
bool CodexTaskCoordinator::cancelStart(const QString& recordID)
{
    const auto found = handOffs_.find(recordID);
    if (found == handOffs_.end())
        return false;
    cancelledHandOffs_.insert(recordID);
    // Ending the session fails the request start() waits for; the launch of
    // a program still starting is checked for the withdrawal once it is done.
    if (const std::shared_ptr<Session> session = found->second.lock())
        giveUp(session);
    return true;
}

QCoro::Task<void> CodexTaskCoordinator::startTurn(QString threadID, QString prompt, QStringList attachmentPaths,
                                                  std::shared_ptr<Session> session)
{
    // Set before the request, as the end of the turn may be read before the answer; finishTurn
    // would ignore it otherwise. A failed request takes the mark back.
    session->awaitingTurnCompletion = true;
    try {
        co_await request(kTurnStart, turnStartParams(threadID, turnInput(prompt, attachmentPaths)), session);
    } catch (...) {
        session->awaitingTurnCompletion = false;
        throw;
    }
}

void CodexTaskCoordinator::finishTurn(const QString& status, const std::optional<QString>& threadID,
                                      const std::shared_ptr<Session>& session)
{
    // Lets each turn end once, although the server may announce the end both as an idle thread and
    // as a completed turn.
    if (!session->awaitingTurnCompletion) {
        return;
    }
    session->awaitingTurnCompletion = false;
    const CodexTaskTurnAction action = AgentTaskHandoff::actionAfterTurn(status, session->declaredOutcome);
    if (action.kind() == CodexTaskTurnAction::Case::continueAutomatically) {
        // Without a thread identifier no further turn can be addressed, so the task cannot go on.
        if (!threadID) {
            endSession(session, TaskProgress::failed, false);
        } else if (session->continuations >= maximumContinuations) {
            // An agent that never declares an outcome would be asked again and
            // again; the user reads its last words and decides.
            if (session->reportsProgress) {
                const QString recordID = session->pageID;
                const QString message = session->lastAgentMessage;
                // Copies the record and the message for a later job, by which time the session has
                // been stopped and may be gone.
                QTimer::singleShot(0, this, [this, recordID, message] {
                    if (onContinuationsExhausted) {
                        onContinuationsExhausted(recordID, message);
                    }
                });
            }
            endSession(session, TaskProgress::waiting, false);
        } else {
            ++session->continuations;
            // An outcome declared in the turn just ended must not be taken for that of the next
            // one.
            session->declaredOutcome.reset();
            continueTask(*threadID, session);
        }
        return;
    }
    endSession(session, action.progress(), false);
}

void CodexTaskCoordinator::endSession(const std::shared_ptr<Session>& session, TaskProgress progress,
                                      bool fromNotification)
{
    if (fromNotification) {
        session->awaitingTurnCompletion = false;
    }
    // Set before stop(), which fails the pending requests: start() reads it to see that a turn
    // whose request failed had in fact been handed over.
    session->reachedTerminalState = true;
    // Project discovery opens its session without reporting, as no task stands behind it.
    if (session->reportsProgress) {
        emitProgress(progress, session->pageID);
    }
    stop(session);
}

void CodexTaskCoordinator::continueTask(const QString& threadID, const std::shared_ptr<Session>& session)
{
    const std::weak_ptr<Session> weak = session;
    // Waits for the current message to be handled completely. By then the session may have been
    // stopped, so it must still be registered under the same thread.
    QTimer::singleShot(0, this, [this, threadID, weak] {
        const auto s = weak.lock();
        if (!s) {
            return;
        }
        const auto found = sessionsByThreadID_.find(threadID);
        if (found == sessionsByThreadID_.end() || found->second != s) {
            return;
        }
        runContinuation(QPointer<CodexTaskCoordinator>(this), threadID, s);
    });
}

QCoro::Task<void> CodexTaskCoordinator::runContinuation(QPointer<CodexTaskCoordinator> self, QString threadID,
                                                        std::shared_ptr<Session> session)
{
    try {
        // No attachments are passed; the thread already received them with its first turn.
        co_await self->startTurn(threadID, AgentTaskHandoff::continuationPrompt(), {}, session);
    } catch (...) {
        logHandledFailure(servicesLog(), "continue a Codex task's turn (the task is marked failed)");
        if (self) {
            const auto found = self->sessionsByThreadID_.find(threadID);
            // If the session was stopped meanwhile, stop() has taken it out of the map and its
            // outcome was dealt with there; ending it again could report a second one.
            if (found != self->sessionsByThreadID_.end() && found->second == session) {
                self->endSession(session, TaskProgress::failed, false);
            }
        }
    }
}

// Delivered in a later job, so the receiver does not run in the middle of message handling. The
// callback is read at that time, and destroying the coordinator drops the job.
void CodexTaskCoordinator::emitProgress(TaskProgress progress, const QString& recordID)
{
    QTimer::singleShot(0, this, [this, progress, recordID] {
        if (onProgress) {
            deliverProgress(onProgress, recordID, progress);
        }
    });
}

// Ends a session in a fixed order: no more signals, out of the thread map, process let go, open
// requests failed. Only a session that was still registered announces its thread, so a repeated
// call does not release it twice.
void CodexTaskCoordinator::stop(const std::shared_ptr<Session>& session)
{
    removeReadCallback(*session);
    std::optional<QString> threadID;
    // The session does not know its thread identifier, so the map is searched by value.
    for (auto it = sessionsByThreadID_.begin(); it != sessionsByThreadID_.end(); ++it) {
        if (it->second == session) {
            threadID = it->first;
            sessionsByThreadID_.erase(it);
            break;
        }
    }
    letGo(session->process, false);
    // Nothing will answer these any more; waiting for them would hang their
    // callers for good.
    failPending(*session);
    if (threadID) {
        const QString recordID = session->pageID;
        // letGo does not wait for the child to exit, so the release is announced only after a
        // delay. The identifiers are copied because the session may be gone by then.
        QTimer::singleShot(releaseDelay_, this, [this, threadID = *threadID, recordID] {
            if (onThreadReleased) {
                onThreadReleased(threadID, recordID);
            }
        });
    }
}

// For a child that ended while its session was still reading. reachedTerminalState is left unset,
// so start() takes its failed request as a failed hand-off. The stop() at the end repeats the
// first steps on emptied collections and then releases the thread.
void CodexTaskCoordinator::finishUnexpectedly(const std::shared_ptr<Session>& session)
{
    removeReadCallback(*session);
    failPending(*session);
    if (!session->reachedTerminalState && session->reportsProgress) {
        emitProgress(TaskProgress::failed, session->pageID);
    }
    stop(session);
}

// Ends the session of a hand-off that did not come about. Unlike stop() it announces no released
// thread, and it reports no progress, since start() throws the failure to its caller.
void CodexTaskCoordinator::giveUp(const std::shared_ptr<Session>& session)
{
    startingSessions_.erase(session.get());
    for (auto it = sessionsByThreadID_.begin(); it != sessionsByThreadID_.end(); ++it) {
        if (it->second == session) {
            sessionsByThreadID_.erase(it);
            break;
        }
    }
    removeReadCallback(*session);
    letGo(session->process, false);
    failPending(*session);
}

QCoro::Task<QStringList> CodexTaskCoordinator::discoverThreadProjectPaths()
{
    // Enters neither session map: only this coroutine holds it. The first argument takes the place
    // of a record identifier and is not reported, because progress is off.
    const std::shared_ptr<Session> session = co_await openSession(QStringLiteral("project-discovery"), false);
    QStringList paths;
    std::exception_ptr failure;
    try {
        co_await request(kInitialize, initializeParams(), session);
        notify(kInitialized, std::nullopt, *session);
        std::optional<QString> cursor;
        std::set<QString> seenCursors;
        for (;;) {
            const QByteArray page = co_await request(kThreadList, threadListParams(cursor), session);
            const ThreadListResult result = json::decodeBytes<ThreadListResult>(page);
            for (const auto& summary : result.data) {
                if (summary.cwd) {
                    paths.append(*summary.cwd);
                }
            }
            // A cursor handed out twice would page in a circle for ever.
            if (!result.nextCursor || !seenCursors.insert(*result.nextCursor).second) {
                break;
            }
            cursor = result.nextCursor;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, so the child is let go in both cases. Here its
    // input is closed as well, before it is asked to terminate.
    session->reachedTerminalState = true;
    removeReadCallback(*session);
    letGo(session->process, true);
    failPending(*session);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QStringList(paths);
}

// ---- thread associations ----------------------------------------------------

namespace {

// The stored map of record to thread as it is, where every value is text:
// one value of another kind leaves no association at all.
QVariantMap storedAssociations(const UserDefaults& defaults)
{
    const QVariant stored = defaults.value(CodexTaskCoordinator::associationsKey);
    if (stored.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    QVariantMap map = stored.toMap();
    // An empty map passes this test and is returned as it is; a map holding one text and one
    // number comes back empty.
    const bool allText =
        std::all_of(map.cbegin(), map.cend(), [](const QVariant& value) { return value.typeId() == QMetaType::QString; });
    return allText ? map : QVariantMap();
}

} // namespace

std::map<QString, QString> CodexTaskCoordinator::threadAssociations() const
{
    // Returns a copy, which save() and removeSavedThreadID() change and write back as a whole.
    const QVariantMap map = storedAssociations(*defaults_);
    std::map<QString, QString> result;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        result.emplace(it.key(), it.value().toString());
    }
    return result;
}

bool CodexTaskCoordinator::hasSavedThreadID(const QString& recordID) const
{
    // Asked about every task at a start once any task went to Codex: looked
    // up in the stored map as it is, where a copy of it for each task costs
    // a large account a moment at every start.
    return storedAssociations(*defaults_).contains(recordID);
}

namespace {

QVariantMap toVariantMap(const std::map<QString, QString>& map)
{
    QVariantMap result;
    for (const auto& [key, value] : map) {
        result.insert(key, value);
    }
    return result;
}

} // namespace

void CodexTaskCoordinator::save(const QString& threadID, const QString& recordID)
{
    std::map<QString, QString> map = threadAssociations();
    // A record has one thread: handing it over again replaces the earlier identifier.
    map.insert_or_assign(recordID, threadID);
    defaults_->setValue(associationsKey, toVariantMap(map));
}

void CodexTaskCoordinator::removeSavedThreadID(const QString& recordID)
{
    std::map<QString, QString> map = threadAssociations();
    // A record that is not in the map is no error; the same map is then written again.
    map.erase(recordID);
    defaults_->setValue(associationsKey, toVariantMap(map));
}

// Looks only for an executable file. It does not start the program, so it cannot tell whether the
// user has signed in.
bool CodexTaskCoordinator::isAvailable() const
{
    return CodexExecutableLocator::locate(roots_).has_value();
}

// ---- the provider adapter -------------------------------------------------------

namespace {

// Kept in functions so that the literals stay out of the coroutines that return these texts.
QString chooseWorkspaceText()
{
    return QStringLiteral("Choose a Codex workspace folder in Settings.");
}

QString installCodexText()
{
    return QStringLiteral("Install Codex (the codex program) and sign in to it.");
}

} // namespace

QCoro::Task<AIProviderAvailability> CodexAIProviderAdapter::availability()
{
    // A missing coordinator is answered like a missing program, whereas start() below reports it
    // as a failure.
    if (coordinator_ && coordinator_->isAvailable()) {
        co_return AIProviderAvailability::available();
    }
    co_return AIProviderAvailability::setupRequired(installCodexText());
}

QCoro::Task<AITaskResult> CodexAIProviderAdapter::start(AITaskRequest request)
{
    // Checked first, so a missing choice leads the user to the settings instead of to an error
    // about an unavailable folder.
    if (!request.workspacePath || request.workspacePath->isEmpty()) {
        co_return AITaskResult::setupRequired(chooseWorkspaceText());
    }
    if (!coordinator_) {
        co_return AITaskResult::failed(CodexTaskError::couldNotStart().errorDescription());
    }
    NotionListItem item;
    // This text form of the identifier becomes the key of the hand-off and of the saved thread,
    // and it names the task in progress reports; other lookups must use the same form.
    item.id = uuidText(request.recordID);
    item.url = request.url;
    item.type = request.type;
    item.title = request.title;
    item.source = request.source.value_or(QString());
    item.notes = request.notes;
    item.dueDate = request.dueDate;
    item.priority = request.priority;
    item.progress = request.progress;
    item.labels = request.labels;
    item.isDone = request.isDone;
    item.createdAt = request.createdAt;
    item.updatedAt = request.updatedAt;
    try {
        const QString threadID = co_await coordinator_->start(item, request.instruction, *request.workspacePath,
                                                              request.attachmentPaths);
        co_return AITaskResult::started(threadID);
    } catch (const Error& error) {
        co_return AITaskResult::failed(error.errorDescription());
    } catch (const std::exception& error) {
        co_return AITaskResult::failed(QString::fromUtf8(error.what()));
    }
}

// Completes at once and changes nothing: the saved thread associations stay.
QCoro::Task<void> CodexAIProviderAdapter::removeLocalAuthorization()
{
    co_return;
}

} // namespace tt
