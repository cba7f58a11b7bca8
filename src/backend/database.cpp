/*
 * Runs SQL through libpq on a bounded set of reusable connections. ConnectionPool lends a
 * Connection inside a Lease, whose destructor gives it back. On it, exec runs one statement with
 * parameters, execScript a text of several, and pipeline a batch in one round trip. Failures
 * become DatabaseError values carrying an SQLSTATE: exec and execScript throw them, while pipeline
 * returns a statement's failure in its outcome and throws when the connection itself fails. A
 * broken connection is opened again by the next of these calls, or dropped when it returns to the
 * pool.
 */
#include "backend/database.h"

#include <libpq-fe.h>

namespace tt::backend {

namespace {

// Prefers what the result says and falls back to the connection's message. A lost connection often
// yields no SQLSTATE, so 08006 stands in for it. The result is only read here and stays the
// caller's to free.
DatabaseError errorOf(pg_conn* connection, const PGresult* result)
{
    QString state;
    QString message;
    if (result != nullptr) {
        if (const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE)) {
            state = QString::fromLatin1(code);
        }
        message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    }
    if (message.isEmpty() && connection != nullptr) {
        message = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    }
    if (state.isEmpty() && connection != nullptr && PQstatus(connection) != CONNECTION_OK) {
        state = QStringLiteral("08006");
    }
    return DatabaseError(state, message);
}

} // namespace

int Result::rows() const { return PQntuples(result_.get()); }
int Result::columns() const { return PQnfields(result_.get()); }
bool Result::isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
QByteArray Result::bytes(int row, int column) const
{
    // A NULL comes back as empty bytes, just like an empty text; only isNull tells them apart.
    return QByteArray(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}
void Result::clear(pg_result* result) { PQclear(result); }

Connection::Connection(QByteArray conninfo) : conninfo_(std::move(conninfo)) { connect(); }

Connection::~Connection()
{
    if (connection_ != nullptr) {
        PQfinish(connection_);
    }
}

void Connection::connect()
{
    if (connection_ != nullptr) {
        PQfinish(connection_);
    }
    connection_ = PQconnectdb(conninfo_.constData());
    if (PQstatus(connection_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it. libpq
        // hands out an object even for a failed attempt, and that must be finished too.
        const DatabaseError error = errorOf(connection_, nullptr);
        PQfinish(connection_);
        connection_ = nullptr;
        throw DatabaseError(QStringLiteral("08001"), error.message);
    }
    // The server's own log has its notices; they are no business of a client.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
}

// PQstatus tells what the client last noticed and asks the server nothing, so a dropped connection
// may show only after the next statement fails.
bool Connection::isBroken() const { return connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK; }

namespace {

// Parameters as libpq takes them, pointing into `parameters`.
std::vector<const char*> parameterValues(const QList<Parameter>& parameters)
{
    std::vector<const char*> values;
    values.reserve(std::size_t(parameters.size()));
    for (const Parameter& parameter : parameters) {
        // Sent as C strings: a NUL would end the value early, and the rest
        // would go unseen. No text in the database holds one anyway.
        if (parameter && parameter->contains('\0')) {
            throw DatabaseError(QStringLiteral("22021"), QStringLiteral("A text value holds a NUL character."));
        }
        // A null pointer is sent as SQL NULL. The others point into `parameters`, which must
        // outlive the call that uses them.
        values.push_back(parameter ? parameter->constData() : nullptr);
    }
    return values;
}

} // namespace

Result Connection::exec(const QString& sql, const QList<Parameter>& parameters)
{
    if (isBroken()) {
        // A new connection is a new session: a transaction or session setting from the old one is
        // gone.
        connect();
    }
    const QByteArray text = sql.toUtf8();
    const std::vector<const char*> values = parameterValues(parameters);
    // With no types given the server infers them, and the final 0 asks for results as text.
    PGresult* raw = PQexecParams(connection_, text.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    Result result(raw);
    const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw errorOf(connection_, raw);
    }
    return result;
}

void Connection::execScript(const QString& sql)
{
    if (isBroken()) {
        connect();
    }
    const QByteArray text = sql.toUtf8();
    // The simple query protocol takes several statements in one text, but no parameters.
    if (PQsendQuery(connection_, text.constData()) == 0) {
        throw errorOf(connection_, nullptr);
    }
    std::optional<DatabaseError> failure;
    // libpq accepts no further command until PQgetResult has returned null, so the first failure
    // is kept and thrown only after the loop.
    while (PGresult* raw = PQgetResult(connection_)) {
        const ExecStatusType status = PQresultStatus(raw);
        if (!failure && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            failure = errorOf(connection_, raw);
        }
        PQclear(raw);
    }
    if (failure) {
        throw *failure;
    }
}

Connection::PipelineOutcome Connection::pipeline(const std::vector<Statement>& statements)
{
    if (isBroken()) {
        connect();
    }
    PipelineOutcome outcome;
    std::optional<DatabaseError> refusal;
    std::size_t sent = 0;
    // Finds how many leading statements can be sent. If the second of three holds a NUL, `sent`
    // stays 1: the first runs, the second is the refusal and the third is not looked at.
    for (; sent < statements.size() && !refusal; ++sent) {
        try {
            (void)parameterValues(statements[sent].parameters);
        } catch (const DatabaseError& error) {
            // Refused before anything is sent: what comes before it still runs.
            refusal = error;
            break;
        }
    }
    if (sent == 0) {
        outcome.failure = refusal;
        return outcome;
    }
    // Broken off half-way, the connection cannot be trusted with another
    // statement: it is closed, and the pool makes a new one.
    const auto broken = [this]() {
        // The error is read before PQfinish, which frees its message. The null pointer then makes
        // isBroken true.
        DatabaseError error = errorOf(connection_, nullptr);
        error.sqlState = QStringLiteral("08006");
        PQfinish(connection_);
        connection_ = nullptr;
        return error;
    };
    if (PQenterPipelineMode(connection_) != 1) {
        throw broken();
    }
    // libpq copies each statement into its own buffer, so `text` and `values` may go at the end of
    // each round.
    for (std::size_t i = 0; i < sent; ++i) {
        const QByteArray text = statements[i].sql.toUtf8();
        const std::vector<const char*> values = parameterValues(statements[i].parameters);
        if (PQsendQueryParams(connection_, text.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0) != 1) {
            throw broken();
        }
    }
    if (PQpipelineSync(connection_) != 1) {
        throw broken();
    }
    // Each statement's result ends with a null; the sync's result ends the
    // pipeline.
    std::size_t index = 0;
    std::optional<Result> pending;
    while (true) {
        PGresult* raw = PQgetResult(connection_);
        if (raw == nullptr) {
            // Nulls beyond one for each statement mean that the sync's result is not coming;
            // without this test the loop could go on for ever.
            if (isBroken() || index > sent) {
                throw broken();
            }
            if (pending) {
                outcome.results.push_back(std::move(*pending));
                pending.reset();
            }
            // Counts finished statements, failed and skipped ones included. If the second of three
            // fails, `results` holds one entry, the third arrives as aborted and adds nothing, and
            // `index` still reaches 3.
            ++index;
            continue;
        }
        Result result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_PIPELINE_SYNC) {
            break;
        }
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            if (!outcome.failure) {
                pending = result;
            }
        } else if (status != PGRES_PIPELINE_ABORTED && !outcome.failure) {
            outcome.failure = errorOf(connection_, raw);
        } else if (status == PGRES_PIPELINE_ABORTED && !outcome.failure) {
            outcome.failure = DatabaseError(QStringLiteral("08006"), QStringLiteral("A statement was skipped without a failure before it."));
        }
    }
    if (PQexitPipelineMode(connection_) != 1) {
        throw broken();
    }
    if (!outcome.failure && index != sent) {
        throw DatabaseError(QStringLiteral("08006"), QStringLiteral("The database answered a different number of statements."));
    }
    if (!outcome.failure) {
        // A failure reported by the server concerns an earlier statement than the refused one, so
        // it takes precedence.
        outcome.failure = refusal;
    }
    return outcome;
}

void Connection::rollbackQuietly()
{
    if (isBroken()) {
        return;
    }
    // The result is freed without a look at its status, so a failed rollback goes unreported.
    PQclear(PQexec(connection_, "rollback"));
}

ConnectionPool::ConnectionPool(QByteArray conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

ConnectionPool::Lease::~Lease()
{
    // A lease whose connection was moved away has nothing to give back.
    if (connection_) {
        pool_->release(std::move(connection_));
    }
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    std::unique_lock lock(mutex_);
    // Checked again after each wake-up, as another thread may have taken the connection or the
    // free place first.
    while (idle_.empty() && created_ >= size_) {
        freed_.wait(lock);
    }
    if (!idle_.empty()) {
        std::unique_ptr<Connection> connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(connection));
    }
    // The place is taken before the lock is let go, so other threads cannot exceed `size_` while
    // this one connects, and they need not wait for it to finish.
    ++created_;
    lock.unlock();
    try {
        return Lease(this, std::make_unique<Connection>(conninfo_));
    } catch (...) {
        lock.lock();
        // A failed attempt gives its place back and wakes a waiter, which would otherwise sleep on
        // with room in the pool.
        --created_;
        freed_.notify_one();
        throw;
    }
}

void ConnectionPool::release(std::unique_ptr<Connection> connection)
{
    std::lock_guard lock(mutex_);
    if (connection->isBroken()) {
        // Made again on the next acquire.
        --created_;
    } else {
        idle_.push_back(std::move(connection));
    }
    // Either branch gives a waiter what it needs: an idle connection or room to make one.
    freed_.notify_one();
}

QString quotedIdentifier(const QString& name)
{
    QString escaped = name;
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace tt::backend
