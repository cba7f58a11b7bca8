#pragma once

// moc cannot read the standard library's concepts that the coroutine headers pull in.
#ifndef Q_MOC_RUN
#include "cloud/backend_address.h"
#include "cloud/wakeup.h"
#include "core/async/async_mutex.h"
#include "core/base/error.h"
#include "core/services/interfaces/date_providing.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#endif

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QTimer;

namespace tt {

class RealtimeSocket;
class SessionStorage;

// A failure of the hosted backend or of the way to it. The description
// carries the HTTP status and the server's message where there are any, and
// never a password, token or key. Callers decide by the kind and the status;
// the text is for people and logs (a server's message may say anything).
class BackendError : public Error {
public:
    enum class Kind {
        other,          // a local failure or an answer that could not be read
        unreachable,    // no HTTP answer arrived: refused, reset, timed out
        status,         // the server answered with a failure status
        sessionMissing, // nobody is signed in, or the server refused the session
    };

    explicit BackendError(QString description, Kind kind = Kind::other, int status = 0, QString code = {})
        : description_(std::move(description)), kind_(kind), status_(status), code_(std::move(code))
    {
    }
    QString errorDescription() const override { return description_; }

    Kind kind() const { return kind_; }
    // The HTTP status of a `status` failure; 0 otherwise.
    int status() const { return status_; }
    // The server's machine-readable reason of a `status` failure
    // ("weak_password"), empty when it gave none.
    const QString& code() const { return code_; }
    // Worth trying again later: the backend could not be reached, asked us to
    // slow down (429), timed out (408) or failed on its side (5xx). Such a
    // failure says nothing about the session or the credentials.
    bool isTemporary() const
    {
        return kind_ == Kind::unreachable
               || (kind_ == Kind::status && (status_ == 408 || status_ == 429 || status_ >= 500));
    }

private:
    QString description_;
    Kind kind_;
    int status_;
    QString code_;
};

struct BackendIdentity {
    QString provider;
};

// A user as the backend's authentication service describes it.
struct BackendUser {
    QUuid id;
    std::optional<QString> email;
    std::optional<std::vector<BackendIdentity>> identities;
    QDateTime createdAt;

    static BackendUser fromJson(const QJsonValue& value);
};

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    // Seconds since 1970 after which the access token is no longer good.
    qint64 expiresAt = 0;
    BackendUser user;
    // The user as the server sent it, kept whole in the stored session.
    QJsonObject userJson;
};

// The session an answer of the authentication service (or a stored
// session) describes; `now` (seconds since 1970) is asked only when the
// answer gives the token's lifetime instead of its end. Throws BackendError
// when the answer holds no session or no readable user.
BackendSession backendSessionFromJson(const QJsonValue& value, const std::function<qint64()>& now);

// The failure an answer with a failure status stands for: the status, and
// the server's reason and words when its body gives them.
BackendError backendStatusError(int status, const QByteArray& body);

struct SignUpResult {
    BackendUser user;
    std::optional<BackendSession> session; // none while the address awaits confirmation
};

// One realtime subscription to the changes of a database table.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    // `rejoining`: the connection dropped after the subscription and is
    // being made again; events resume once the server confirms the rejoin.
    enum class State { idle, joining, joined, rejoining, closed };

    ~RealtimeChannel() override;

    // Returns once the server confirmed the subscription; throws BackendError
    // when it refuses, the connection fails or no answer comes in time.
    QCoro::Task<void> subscribe();
    // Leaves the channel and closes its connection; never fails. Before
    // that, a dropped connection is made again after a pause, at most five
    // times in a row; then the channel closes.
    void unsubscribe();
    // The server has just answered another request: a dropped connection
    // that waits for its next try is made again now, as the server is
    // evidently back. Does nothing otherwise.
    void rejoinNow();

    State state() const { return state_; }
    // Confirmed joins so far: the subscription and every rejoin after a
    // dropped connection (events of the time in between are lost).
    int joins() const { return joins_; }
    // Change events received and not yet taken; their content is not kept.
    int pendingEvents() const { return pendingEvents_; }
    void takeEvent() { if (pendingEvents_ > 0) --pendingEvents_; }

    // Returns when something changed since the last wait: a new event, the
    // subscription's answer, or the end.
    Wakeup::Awaiter changed() { return wakeup_.wait(); }

private:
    friend class BackendClient;
    using TokenSource = std::function<QCoro::Task<QString>()>;
    // The feed's address as it is now: a backend that was restarted may
    // listen elsewhere, and its old port may be anyone's.
    using AddressSource = std::function<QCoro::Task<QUrl>()>;
    // What the feed tells its client: the backend's port refused a knock,
    // and the dropped connection was joined again.
    struct ClientNotices {
        std::function<void()> refused;
        std::function<void()> rejoined;
    };
    RealtimeChannel(std::unique_ptr<RealtimeSocket> socket, QUrl socketURL, QString topic, QJsonObject joinPayload,
                    TokenSource tokenSource, AddressSource addressSource, ClientNotices notices,
                    std::chrono::milliseconds reconnectDelay);

    void onMessage(const QString& message);
    void onDisconnected();
    // While a dropped plain (ws://) connection waits for its next try, the
    // backend's port is knocked on often, with nothing sent: a backend that
    // listens again (restarted on this computer or the local network) is
    // rejoined at once instead of at the next try.
    void knock();
    QCoro::Task<void> reconnect();
    QCoro::Task<void> pushFreshToken();
    // A new message reference unless one is given (a join's is its join reference).
    void sendMessage(const QJsonValue& joinRef, const QString& topic, const QString& event, const QJsonObject& payload,
                     const QString& ref = QString());
    void close();

    QUrl socketURL_;
    QString topic_;
    QJsonObject joinPayload_;
    RealtimeSocket* socket_ = nullptr;
    QTimer* heartbeat_ = nullptr;
    QTimer* knocking_ = nullptr;
    QTcpSocket* knock_ = nullptr;
    State state_ = State::idle;
    bool wasJoined_ = false;
    int joins_ = 0;
    TokenSource tokenSource_;
    AddressSource addressSource_;
    ClientNotices notices_;
    std::chrono::milliseconds reconnectDelay_;
    int reconnectAttempts_ = 0;
    quint64 connectionGeneration_ = 0;
    // A try to make the dropped connection again is under way.
    bool rejoinUnderWay_ = false;
    QString joinRef_;
    quint64 nextRef_ = 0;
    int pendingEvents_ = 0;
    QString failure_;
    Wakeup wakeup_{this};
};

// The few calls of the hosted backend (Supabase) this application makes: its
// authentication service with a stored, self-refreshing session, the REST
// interface of the database (table reads and remote procedures) and the
// realtime feed. One object per process, shared by sign-in and record
// traffic, so every request carries the signed-in user's access token.
class BackendClient : public std::enable_shared_from_this<BackendClient> {
public:
    // `storage` keeps the session across restarts; the proof key of an
    // external sign-in in progress is kept there too.
    BackendClient(Url projectURL, QString publishableKey, std::shared_ptr<SessionStorage> storage,
                  std::shared_ptr<const DateProviding> clock, QNetworkAccessManager* network = nullptr);
    // A backend whose address may be learnt later (the local backend, still
    // starting); `projectHost` names the stored session meanwhile.
    BackendClient(std::shared_ptr<BackendAddressSource> address, QString projectHost,
                  std::shared_ptr<SessionStorage> storage, std::shared_ptr<const DateProviding> clock,
                  QNetworkAccessManager* network = nullptr);
    virtual ~BackendClient();

    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    // False while the backend's address is still to come: a request now
    // would wait for it.
    bool addressKnown() const { return address_->known(); }
    // "sb-<first label of the project host>-auth-token".
    const QString& storageKey() const { return storageKey_; }

    // --- authentication ---
    // The stored session, refreshed first when its access token has (nearly)
    // expired. Throws "Auth session missing." when there is none.
    QCoro::Task<BackendSession> session();
    // The stored session as it is, without refreshing it; none when there is
    // none or after forgetStoredSession().
    QCoro::Task<std::optional<BackendSession>> storedSession();
    // Removes the stored session. From the call on this client behaves as
    // signed out even when the keyring refuses the removal (then it throws the
    // storage failure after a few tries); the next stored session ends that.
    QCoro::Task<void> forgetStoredSession();
    QCoro::Task<SignUpResult> signUp(QString email, QString password, Url redirectTo);
    QCoro::Task<BackendSession> signInWithPassword(QString email, QString password);
    // The sign-in page of an external provider; keeps a new proof key for
    // the code that comes back.
    QCoro::Task<Url> oauthSignInURL(QString provider, Url redirectTo);
    // Exchanges a callback URL (a code, or tokens in the fragment) for a
    // session and stores it.
    QCoro::Task<BackendSession> sessionFromURL(Url url);
    QCoro::Task<void> resetPasswordForEmail(QString email, Url redirectTo);
    QCoro::Task<BackendUser> updatePassword(QString password);
    // Ends the session on every device, then forgets it here. A failure to
    // tell the server is thrown as a BackendError after the local session is
    // gone; a failure to remove the stored session is thrown as the storage's
    // own error (this client still behaves as signed out).
    QCoro::Task<void> signOut();

    // --- database ---
    // GET of /rest/v1/<table> with the given query items (PostgREST syntax).
    // The rows' JSON text as the server sent it: a large page is decoded
    // straight from its bytes.
    QCoro::Task<QByteArray> select(QString table, QList<QPair<QString, QString>> query);
    // POST of /rest/v1/rpc/<function> with the arguments as one object.
    QCoro::Task<QJsonValue> rpc(QString function, QJsonObject arguments);

    // --- realtime ---
    // A channel listening to every change of `schema`.`table`; not yet joined.
    // Its access token follows the session's refreshes while it lives. Only
    // for a client held by a shared_ptr.
    QCoro::Task<std::unique_ptr<RealtimeChannel>> postgresChangesChannel(QString topic, QString schema, QString table);

    // The pause before a dropped realtime connection is made again (7 s).
    void setRealtimeReconnectDelay(std::chrono::milliseconds delay) { realtimeReconnectDelay_ = delay; }
    // How long one request may take before it fails as unreachable (30 s): a
    // backend that never answers must not hold a sign-in or a pass forever.
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

    // The network managers table reads and procedure calls are spread over:
    // with six connections each to one server, four carry the sync engine's
    // 24 calls in flight at once.
    static constexpr std::size_t kDataNetworks = 4;

private:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    // Which connections a request takes: the session's (sign-in, refresh)
    // or one of the data lanes (table reads, procedures).
    enum class Lane { session, data };
    QCoro::Task<Reply> send(QByteArray verb, QString path, QList<QPair<QString, QString>> query, std::optional<QJsonValue> body,
                            std::optional<QString> bearer, Lane lane = Lane::session);
    QCoro::Task<QJsonValue> sendExpectingJson(QByteArray verb, QString path, QList<QPair<QString, QString>> query,
                                              std::optional<QJsonValue> body, std::optional<QString> bearer,
                                              Lane lane = Lane::session);
    QNetworkAccessManager* nextDataNetwork();
    // Nobody listens at the backend's port now.
    void backendRefused() { sentBeforeRefusal_ = requestsSent_; }
    // The backend answers again after it refused: the requests sent before
    // it refused and still unanswered fail as unreachable, soon but not from
    // within the caller (an abort finishes its reply at once, and the pass
    // waiting on it resumes right there).
    void giveUpRequestsBeforeRefusal();
    QCoro::Task<std::optional<BackendSession>> loadSession();
    QCoro::Task<void> saveSession(BackendSession session);
    // Forgets the session here and removes it from storage, trying the
    // removal a few times; throws the storage's failure. For a caller that
    // holds the session guard.
    QCoro::Task<void> removeStoredSession();
    QCoro::Task<BackendSession> refreshed(BackendSession session);
    QCoro::Task<std::optional<QString>> accessTokenIfSignedIn();
    QCoro::Task<QString> bearerForData();
    QCoro::Task<QString> newCodeChallenge();
    BackendSession sessionFromJson(const QJsonValue& value) const;
    QString verifierKey() const { return storageKey_ + QStringLiteral("-code-verifier"); }

    std::shared_ptr<BackendAddressSource> address_;
    QString storageKey_;
    std::shared_ptr<SessionStorage> storage_;
    std::shared_ptr<const DateProviding> clock_;
    std::unique_ptr<QNetworkAccessManager> ownedNetwork_;
    QNetworkAccessManager* network_;
    // A network manager keeps at most six HTTP/1.1 connections to one
    // server and sends one request at a time on each, so the sync engine's
    // calls in flight would queue in the client instead of at the backend.
    // Data calls take these managers in turn: each has its own connections.
    std::vector<std::unique_ptr<QNetworkAccessManager>> dataNetworks_;
    std::size_t nextDataNetwork_ = 0;
    // Requests sent so far, and those perhaps not yet answered by their
    // number (finished ones are pruned as new ones are sent).
    quint64 requestsSent_ = 0;
    std::vector<std::pair<quint64, QPointer<QNetworkReply>>> inFlight_;
    // Requests sent before the backend's port last refused a connection.
    quint64 sentBeforeRefusal_ = 0;
    AsyncMutex sessionMutex_;
    // Set by forgetStoredSession(), cleared when a new session is stored: a
    // session the keyring would not give up is not used any more.
    bool sessionForgotten_ = false;
    std::chrono::milliseconds realtimeReconnectDelay_{7000};
    std::chrono::milliseconds requestTimeout_{30000};
};

} // namespace tt
