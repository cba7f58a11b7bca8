#pragma once

#ifndef Q_MOC_RUN
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#endif

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tt::backend {

// A failure reported by PostgreSQL, with its SQLSTATE. `message` is the
// server's text: it goes to the backend's log, never to a client.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(QString sqlState, QString message)
        : std::runtime_error(message.toStdString()), sqlState(std::move(sqlState)), message(std::move(message)) {}
    QString sqlState;
    QString message;

    // The server cannot be reached or the connection broke.
    bool isConnectionFailure() const { return sqlState.startsWith(QLatin1String("08")) || sqlState.isEmpty(); }
};

using Parameter = std::optional<QByteArray>;

class Result {
public:
    explicit Result(pg_result* result) : result_(result, &Result::clear) {}
    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArray bytes(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(bytes(row, column)); }
    bool boolean(int row, int column) const { return bytes(row, column) == "t"; }
    qint64 integer(int row, int column) const { return bytes(row, column).toLongLong(); }

private:
    static void clear(pg_result* result);
    std::shared_ptr<pg_result> result_;
};

// One libpq connection, used by one thread at a time.
class Connection {
public:
    explicit Connection(QByteArray conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Text parameters and results; throws DatabaseError.
    Result exec(const QString& sql, const QList<Parameter>& parameters = {});
    // Several statements in one go, no parameters.
    void execScript(const QString& sql);

    // Statements sent one behind the other without waiting for answers, in
    // one round trip: a round trip costs two wake-ups, which on a busy
    // machine cost more than a small statement's work. The statements after
    // one that fails are not run; `results` holds the answers of those
    // before it. The open transaction, if any, is left as the failure left it.
    struct Statement {
        QString sql;
        QList<Parameter> parameters;
    };
    struct PipelineOutcome {
        std::vector<Result> results;
        std::optional<DatabaseError> failure;
    };
    PipelineOutcome pipeline(const std::vector<Statement>& statements);
    // Runs `work` between BEGIN and COMMIT; rolls back when it throws.
    template <typename F>
    auto transaction(F&& work) -> decltype(work())
    {
        exec(QStringLiteral("begin"));
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                exec(QStringLiteral("commit"));
            } else {
                auto result = work();
                exec(QStringLiteral("commit"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    bool isBroken() const;
    pg_conn* raw() { return connection_; }

private:
    void connect();
    void rollbackQuietly();

    QByteArray conninfo_;
    pg_conn* connection_ = nullptr;
};

// A few connections with the same settings, shared by worker threads.
class ConnectionPool {
public:
    ConnectionPool(QByteArray conninfo, int size);

    class Lease {
    public:
        Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection)
            : pool_(pool), connection_(std::move(connection)) {}
        Lease(Lease&&) = default;
        ~Lease();
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return connection_.get(); }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Connection> connection_;
    };
    // Blocks until a connection is free; a broken one is replaced first.
    Lease acquire();

private:
    friend class Lease;
    void release(std::unique_ptr<Connection> connection);

    QByteArray conninfo_;
    int size_;
    int created_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// Runs blocking work off the main thread and hands its result (or its
// exception) back to the awaiting coroutine.
template <typename F>
auto runBlocking(QThreadPool* threads, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    struct Outcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };
    auto job = [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                outcome.value = work();
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QFuture<Outcome> future = QtConcurrent::run(threads, std::move(job));
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome.value);
    }
}

// Quotes an identifier for SQL text.
QString quotedIdentifier(const QString& name);

} // namespace tt::backend
