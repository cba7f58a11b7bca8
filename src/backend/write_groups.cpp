/*
 * Gathers the writes of an account into groups and runs each group in one transaction on a pool
 * thread. run queues a write and starts a drain if the account has none; drain takes groups from
 * the queue and fulfils the promises the callers await. runGroup plans the writes and opens the
 * transaction, in which runPlanned sends them as a pipeline, again from the next write after each
 * refusal. The queues are shared between callers and drains and are touched under the mutex alone.
 */
#include "backend/write_groups.h"

#include "backend/log_text.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <iterator>

namespace tt::backend {

namespace {

const QString kSavepoint = QStringLiteral("savepoint grouped_write");
const QString kRelease = QStringLiteral("release savepoint grouped_write");
const QString kRollback = QStringLiteral("rollback to savepoint grouped_write");

} // namespace

QCoro::Task<WriteGroups::Answer> WriteGroups::run(const QString& account, Write write)
{
    auto promise = std::make_shared<QPromise<Answer>>();
    QFuture<Answer> answered = promise->future();
    promise->start();
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // The map entry doubles as the sign that a drain is running: a new entry means none is, so
        // this caller has to start one.
        auto [queue, added] = queues_.try_emplace(account);
        queue->second.push_back(Waiting{std::move(write), promise});
        first = added;
    }
    if (first) {
        // One drain per account at a time: the account's writes are taken in
        // the order they came, and the next group gathers while this one
        // waits for the disk.
        (void)QtConcurrent::run(threads_, [this, account] { drain(account); });
    }
    co_return co_await answered;
}

void WriteGroups::drain(const QString& account)
{
    while (true) {
        std::vector<Waiting> group;
        {
            std::lock_guard lock(mutex_);
            const auto found = queues_.find(account);
            std::deque<Waiting>& waiting = found->second;
            // The emptiness check and the erase happen under one lock. A write queued before it is
            // seen here, and one queued after it finds no entry and starts a new drain, so none is
            // left behind.
            if (waiting.empty()) {
                queues_.erase(found);
                return;
            }
            // With 30 writes waiting, this round takes 24 and the next one the other 6, along with
            // what has arrived meanwhile.
            const auto taken = std::ptrdiff_t(std::min(waiting.size(), kGroupLimit));
            std::move(waiting.begin(), waiting.begin() + taken, std::back_inserter(group));
            waiting.erase(waiting.begin(), waiting.begin() + taken);
        }
        const std::vector<Answer> answers = runGroup(group);
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i].promise->addResult(answers[i]);
            group[i].promise->finish();
        }
    }
}

std::vector<WriteGroups::Answer> WriteGroups::runGroup(std::vector<Waiting>& group)
{
    std::vector<Answer> answers(group.size());
    try {
        auto lease = pool_->acquire();
        Connection& connection = *lease;
        // A write whose plan is refused keeps an empty plan: its answer is set here and runPlanned
        // passes over it. A lost connection is thrown on instead, since it fails the whole group.
        std::vector<std::optional<Plan>> plans(group.size());
        for (std::size_t i = 0; i < group.size(); ++i) {
            try {
                plans[i] = group[i].write.plan(connection);
            } catch (const DatabaseError& error) {
                if (error.isConnectionFailure()) {
                    throw;
                }
                answers[i] = group[i].write.refusal(error);
            }
        }
        connection.transaction([&] {
            begin_(connection);
            bool opened = false;
            std::optional<std::size_t> next = 0;
            while (next) {
                next = runPlanned(connection, group, plans, *next, opened, answers);
            }
        });
    } catch (const DatabaseError& error) {
        // Nothing of the group was kept: each write answers as its own
        // failed transaction would have.
        for (std::size_t i = 0; i < group.size(); ++i) {
            answers[i] = group[i].write.refusal(error);
        }
    } catch (const std::exception& error) {
        log_(QStringLiteral("a group of writes failed: ") + logText(QString::fromUtf8(error.what())));
        std::fill(answers.begin(), answers.end(),
                  Answer{500, QByteArrayLiteral(R"({"code":"XX000","message":"The database could not complete the request.","details":null,"hint":null})")});
    }
    return answers;
}

// Lays the statements out flat and finds each write again by its position. Two writes of one and
// two statements give savepoint, A, between, release, savepoint, B1, B2, so their first statements
// are at 1 and 5. If B1 fails, five results came back: A is answered from result 1, B is refused,
// and the return value is the index after B.
std::optional<std::size_t> WriteGroups::runPlanned(Connection& connection, std::vector<Waiting>& group, std::vector<std::optional<Plan>>& plans,
                                                   std::size_t next, bool& opened, std::vector<Answer>& answers)
{
    struct Placed {
        std::size_t write;
        std::size_t first; // its first statement
    };
    std::vector<Connection::Statement> statements;
    std::vector<Placed> placed;
    for (std::size_t i = next; i < group.size(); ++i) {
        if (!plans[i]) {
            continue;
        }
        // A savepoint is still open here, be it the previous write's or, in a later call, the one
        // just rolled back to, because PostgreSQL keeps a savepoint after a rollback to it.
        if (opened) {
            statements.push_back({between_, {}});
            statements.push_back({kRelease, {}});
        }
        statements.push_back({kSavepoint, {}});
        opened = true;
        placed.push_back({i, statements.size()});
        statements.insert(statements.end(), plans[i]->statements.begin(), plans[i]->statements.end());
    }
    if (placed.empty()) {
        return std::nullopt;
    }
    const Connection::PipelineOutcome outcome = connection.pipeline(statements);
    const std::size_t done = outcome.results.size();
    for (const Placed& write : placed) {
        const Plan& plan = *plans[write.write];
        const std::size_t end = write.first + plan.statements.size();
        if (end <= done) {
            answers[write.write] = plan.read(std::vector<Result>(outcome.results.begin() + std::ptrdiff_t(write.first),
                                                                 outcome.results.begin() + std::ptrdiff_t(end)));
            continue;
        }
        // The first statement not run is this write's, or one around it.
        const DatabaseError& failure = *outcome.failure;
        // A failure before the write's own first statement belongs to the grouping itself and is
        // no one write's fault, so the whole transaction is given up.
        if (done < write.first || failure.isConnectionFailure()) {
            throw failure;
        }
        connection.exec(kRollback);
        answers[write.write] = group[write.write].write.refusal(failure);
        return write.write + 1;
    }
    return std::nullopt;
}

} // namespace tt::backend
