#pragma once

#include "support/fake_backend.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace tt::test {

// The hosted backend's accounts, records and change feed, played on a
// FakeBackend: password sign-in for known addresses (any password), token
// refresh and sign-out; the table "orlin_records" with the server's version
// and microsecond update time, read after a cursor and confined to the
// session's account; the procedure "apply_orlin_record_mutation" with its
// duplicate, conflict and rejection answers; a change broadcast after every
// write. A fault script chooses what happens to each data request.
class FakeRecordBackend {
public:
    explicit FakeRecordBackend(FakeBackend& backend);

    // An account that signs in with any password.
    QUuid addAccount(const QString& email);

    enum class Fault {
        none,
        // The connection is closed before anything is done.
        drop,
        // The work is done, then the connection closes without an answer.
        dropAfterWork,
        serverError, // 503, nothing done
        rateLimited, // 429, nothing done
        timeOut,     // no answer at all
        slow,        // the answer comes late
    };
    // Asked once per data request (a pull or a mutation); `client` is the
    // request's "apikey" header, which tells the clients apart.
    std::function<Fault(const QString& client, const FakeHttpRequest& request)> faults;
    std::map<Fault, int> faultCounts;
    std::chrono::milliseconds slowAnswerDelay{300};

    struct Counts {
        int pulls = 0;
        int mutations = 0;
        int accepted = 0;
        int duplicates = 0;
        int conflicts = 0;
        int rejected = 0;
    };
    Counts counts;

    // Conflict answers that were sent to their client: (client, account,
    // record), and whether it was a deletion of a row already deleted (the
    // client has nothing to decide then).
    struct ConflictAnswer {
        QString client;
        QUuid account;
        QUuid record;
        bool deletedOnBothSides = false;
    };
    std::vector<ConflictAnswer> conflictsAnswered;

    // Every row of the account, tombstones included, in wire form.
    std::vector<QJsonObject> rowsOf(const QUuid& account) const;

private:
    FakeHttpResponse signIn(const FakeHttpRequest& request);
    FakeHttpResponse pull(const FakeHttpRequest& request);
    FakeHttpResponse mutate(const FakeHttpRequest& request);
    // The account of the request's session; none for an unknown token.
    std::optional<QUuid> accountOf(const FakeHttpRequest& request) const;
    // Runs `work` under the fault chosen for the request.
    FakeHttpResponse withFault(const FakeHttpRequest& request, const std::function<FakeHttpResponse()>& work,
                               const std::function<void(const FakeHttpResponse&)>& delivered = {});
    QString nextTimeText();

    FakeBackend& backend_;
    std::map<QString, QUuid> accounts_; // by e-mail
    std::map<QUuid, QString> emails_;
    std::map<QString, QUuid> accessTokens_;
    std::map<QString, QUuid> refreshTokens_;
    int sessions_ = 0;
    std::map<QUuid, QJsonObject> rows_;
    std::map<QUuid, qint64> rowTimes_; // microseconds of each row's updated_at
    std::map<QUuid, QJsonObject> acceptedMutations_;
    qint64 lastTime_ = 0;
};

} // namespace tt::test
