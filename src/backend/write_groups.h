#pragma once

#include "backend/database.h"

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QByteArray>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tt::backend {

// Writes of one account that arrive together share one transaction. An
// account's writes are taken one at a time anyway (the mutation procedure
// locks the account), and each paid, while the next ones waited on that
// lock, a commit that waits for the disk and some eight round trips to the
// database. Now a group commits once, and all its writes go to the
// database in one round trip. Each write runs in a savepoint of its own,
// so one the database refuses is undone alone and answers as it would have
// alone (the writes after it are sent again); no write is answered before
// its group's commit is on disk. Writes are taken in the order they
// arrive, so a group gives the answers those writes would have had one
// after another.
class WriteGroups {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    // What a write runs, made before its group's transaction begins.
    struct Plan {
        std::vector<Connection::Statement> statements;
        // The answer, from the results of `statements`.
        std::function<Answer(const std::vector<Result>&)> read;
    };
    struct Write {
        // May read the database; throws DatabaseError.
        std::function<Plan(Connection&)> plan;
        // The answer to a write the database refused (or whose group failed).
        std::function<Answer(const DatabaseError&)> refusal;
    };

    // `begin` runs first in each group's transaction; `between` (one
    // statement without parameters) after each write, to undo what a write
    // set for itself.
    WriteGroups(ConnectionPool* pool, QThreadPool* threads, std::function<void(Connection&)> begin, QString between,
                std::function<void(const QString&)> log)
        : pool_(pool), threads_(threads), begin_(std::move(begin)), between_(std::move(between)), log_(std::move(log))
    {
    }

    // Runs `write` for `account` in the next group of that account; answers
    // once its group is committed.
    QCoro::Task<Answer> run(const QString& account, Write write);

    // Writes in one group at most. Each may use two subtransactions (its
    // savepoint and the procedure's own exception block); beyond 64 in one
    // transaction PostgreSQL stops caching them, which slows every other
    // session's reads while it lasts.
    static constexpr std::size_t kGroupLimit = 24;

private:
    struct Waiting {
        Write write;
        std::shared_ptr<QPromise<Answer>> promise;
    };

    // On a database thread: groups and runs the account's writes until none
    // is left waiting.
    void drain(const QString& account);
    std::vector<Answer> runGroup(std::vector<Waiting>& group);
    // Runs the planned writes from `next` on in one round trip, inside the
    // open transaction; returns where to go on after a write the database
    // refused, or nothing once all have run.
    std::optional<std::size_t> runPlanned(Connection& connection, std::vector<Waiting>& group, std::vector<std::optional<Plan>>& plans,
                                          std::size_t next, bool& opened, std::vector<Answer>& answers);

    ConnectionPool* pool_;
    QThreadPool* threads_;
    std::function<void(Connection&)> begin_;
    QString between_;
    std::function<void(const QString&)> log_;
    std::mutex mutex_;
    // An account is here while a database thread drains its queue.
    std::map<QString, std::deque<Waiting>> queues_;
};

} // namespace tt::backend
