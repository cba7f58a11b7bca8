#include "backend/database.h"

#include <libpq-fe.h>

namespace tt::backend {

namespace {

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
        const DatabaseError error = errorOf(connection_, nullptr);
        PQfinish(connection_);
        connection_ = nullptr;
        throw DatabaseError(QStringLiteral("08001"), error.message);
    }
    // The server's own log has its notices; they are no business of a client.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
}

bool Connection::isBroken() const { return connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK; }

Result Connection::exec(const QString& sql, const QList<Parameter>& parameters)
{
    if (isBroken()) {
        connect();
    }
    const QByteArray text = sql.toUtf8();
    std::vector<const char*> values;
    values.reserve(std::size_t(parameters.size()));
    for (const Parameter& parameter : parameters) {
        // Sent as C strings: a NUL would end the value early, and the rest
        // would go unseen. No text in the database holds one anyway.
        if (parameter && parameter->contains('\0')) {
            throw DatabaseError(QStringLiteral("22021"), QStringLiteral("A text value holds a NUL character."));
        }
        values.push_back(parameter ? parameter->constData() : nullptr);
    }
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
    if (PQsendQuery(connection_, text.constData()) == 0) {
        throw errorOf(connection_, nullptr);
    }
    std::optional<DatabaseError> failure;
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

void Connection::rollbackQuietly()
{
    if (isBroken()) {
        return;
    }
    PQclear(PQexec(connection_, "rollback"));
}

ConnectionPool::ConnectionPool(QByteArray conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

ConnectionPool::Lease::~Lease()
{
    if (connection_) {
        pool_->release(std::move(connection_));
    }
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    std::unique_lock lock(mutex_);
    while (idle_.empty() && created_ >= size_) {
        freed_.wait(lock);
    }
    if (!idle_.empty()) {
        std::unique_ptr<Connection> connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(connection));
    }
    ++created_;
    lock.unlock();
    try {
        return Lease(this, std::make_unique<Connection>(conninfo_));
    } catch (...) {
        lock.lock();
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
    freed_.notify_one();
}

QString quotedIdentifier(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace tt::backend
