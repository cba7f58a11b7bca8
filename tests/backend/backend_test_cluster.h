#pragma once

// A throw-away PostgreSQL 15 cluster with the backend's schema, and ways to
// run SQL as a signed-in account the way the REST side does.

#include "backend/database.h"
#include "backend/postgres_cluster.h"
#include "backend/schema.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace tt::test {

class TestCluster {
public:
    TestCluster()
    {
        if (backend::PostgresCluster::findBinDirectory().isEmpty()) {
            return;
        }
        cluster_ = std::make_unique<backend::PostgresCluster>(backend::PostgresCluster::Options{
            dir_.filePath(QStringLiteral("cluster")), dir_.filePath(QStringLiteral("run")), dir_.filePath(QStringLiteral("postgres.log")),
            QString(), QStringLiteral("postgres")});
        cluster_->initialize();
        cluster_->start();
        superuser_ = std::make_unique<backend::Connection>(cluster_->conninfo(QStringLiteral("postgres")));
        backend::installSchema(*superuser_);
        api_ = std::make_unique<backend::Connection>(cluster_->conninfo(QStringLiteral("authenticator")));
    }

    bool available() const { return cluster_ != nullptr; }
    backend::Connection& superuser() { return *superuser_; }
    backend::Connection& api() { return *api_; }

    QString addUser(const QString& email)
    {
        const backend::Result row = superuser_->exec(
            QStringLiteral("insert into auth.users (id, email, encrypted_password) values (gen_random_uuid(), $1, 'x') returning id::text"),
            {email.toUtf8()});
        return row.text(0, 0);
    }

    // Runs `work` in a transaction as the role, with the account's claims,
    // as the REST side does. The writer role is reached through the
    // superuser, standing in for a faulty procedure.
    template <typename F>
    auto as(const QString& role, const QString& userID, F work)
    {
        backend::Connection& connection = role == QLatin1String("orlin_record_writer") ? *superuser_ : *api_;
        return connection.transaction([&] {
            const QByteArray claims = QJsonDocument(QJsonObject{{QStringLiteral("sub"), userID},
                                                                {QStringLiteral("role"), QStringLiteral("authenticated")}})
                                          .toJson(QJsonDocument::Compact);
            connection.exec(QStringLiteral("select set_config('request.jwt.claims', $1, true)"), {claims});
            connection.exec(QStringLiteral("set local role ") + backend::quotedIdentifier(role));
            return work(connection);
        });
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<backend::PostgresCluster> cluster_;
    std::unique_ptr<backend::Connection> superuser_;
    std::unique_ptr<backend::Connection> api_;
};

} // namespace tt::test
