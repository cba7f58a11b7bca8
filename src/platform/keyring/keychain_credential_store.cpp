#include "platform/keyring/keychain_credential_store.h"

#include "core/models/orlin_error.h"
#include "core/text/text.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tt {

namespace {

// Items are matched by "service" and "account" alone, whatever schema name
// another program stored them under.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// What one blocking call found; turned into a result or an error on the
// caller's thread. Never carries the token in an error.
struct Reply {
    bool ok = true;
    qint32 status = 0;
    bool found = false;
    QByteArray data;
};

qint32 statusOf(const GError* error)
{
    // A failure must never read as the "not text" status 0.
    return error->code == 0 ? -1 : qint32(error->code);
}

Reply failed(GError* error)
{
    Reply reply;
    reply.ok = false;
    reply.status = statusOf(error);
    g_error_free(error);
    return reply;
}

Reply lookup(const QByteArray& service, const QByteArray& account)
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(tokenSchema(), nullptr, &error, "service",
                                                            service.constData(), "account", account.constData(),
                                                            nullptr);
    if (error != nullptr) {
        return failed(error);
    }
    Reply reply;
    if (value != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        reply.found = true;
        reply.data = QByteArray(bytes, qsizetype(length));
        secret_value_unref(value);
    }
    return reply;
}

// Updates every item that reading could find, so that no older item under
// another schema name keeps answering reads; adds one only when none exists.
Reply store(const QByteArray& service, const QByteArray& account, const QByteArray& token)
{
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(tokenSchema(), "service", service.constData(), "account",
                                                     account.constData(), nullptr);
    GList* items = secret_service_search_sync(nullptr, tokenSchema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                                              &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        return failed(error);
    }
    SecretValue* value = secret_value_new(token.constData(), gssize(token.size()), "text/plain");
    if (items != nullptr) {
        for (GList* item = items; item != nullptr && error == nullptr; item = item->next) {
            secret_item_set_secret_sync(SECRET_ITEM(item->data), value, nullptr, &error);
        }
        g_list_free_full(items, g_object_unref);
    } else {
        const QByteArray label = service + ' ' + account;
        secret_password_store_binary_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr,
                                          &error, "service", service.constData(), "account", account.constData(),
                                          nullptr);
    }
    secret_value_unref(value);
    if (error != nullptr) {
        return failed(error);
    }
    return {};
}

Reply clear(const QByteArray& service, const QByteArray& account)
{
    GError* error = nullptr;
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", service.constData(), "account",
                               account.constData(), nullptr);
    if (error != nullptr) {
        return failed(error);
    }
    return {};
}

// The blocking call is started outside the coroutine: GCC 12 destroys the
// captures of a lambda written inside a co_await expression twice.
template <typename Call>
QFuture<Reply> inBackground(Call call)
{
    return QtConcurrent::run(std::move(call));
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QString account)
    : service_(std::move(service)), account_(std::move(account))
{
}

std::shared_ptr<KeychainCredentialStore> KeychainCredentialStore::notionIntegrationToken()
{
    return std::make_shared<KeychainCredentialStore>(QStringLiteral("com.orlin.app.notion"),
                                                     QStringLiteral("integration-token"));
}

std::shared_ptr<KeychainCredentialStore> KeychainCredentialStore::agentAPIBearerToken()
{
    return std::make_shared<KeychainCredentialStore>(QStringLiteral("com.orlin.app.agent-api"),
                                                     QStringLiteral("bearer-token"));
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readToken()
{
    const QByteArray service = service_.toUtf8();
    const QByteArray account = account_.toUtf8();
    QFuture<Reply> pending = inBackground([service, account] { return lookup(service, account); });
    const Reply reply = co_await pending;
    if (!reply.ok) {
        throw OrlinError::keychainFailure(reply.status);
    }
    if (!reply.found) {
        co_return std::nullopt;
    }
    // A leading byte-order mark is part of what was stored, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString token = decoder.decode(reply.data);
    if (decoder.hasError()) {
        throw OrlinError::keychainFailure(0);
    }
    co_return token;
}

QCoro::Task<void> KeychainCredentialStore::saveToken(QString token)
{
    const QString trimmed = text::trimmed(token);
    if (trimmed.isEmpty()) {
        throw OrlinError::credentialNotFound();
    }
    const QByteArray service = service_.toUtf8();
    const QByteArray account = account_.toUtf8();
    const QByteArray bytes = trimmed.toUtf8();
    QFuture<Reply> pending = inBackground([service, account, bytes] { return store(service, account, bytes); });
    const Reply reply = co_await pending;
    if (!reply.ok) {
        throw OrlinError::keychainFailure(reply.status);
    }
}

QCoro::Task<void> KeychainCredentialStore::deleteToken()
{
    const QByteArray service = service_.toUtf8();
    const QByteArray account = account_.toUtf8();
    QFuture<Reply> pending = inBackground([service, account] { return clear(service, account); });
    const Reply reply = co_await pending;
    if (!reply.ok) {
        throw OrlinError::keychainFailure(reply.status);
    }
}

} // namespace tt
