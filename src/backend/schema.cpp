#include "backend/schema.h"

#include <QDir>
#include <QFile>

namespace tt::backend {

namespace {

QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DatabaseError(QStringLiteral("58P01"), QStringLiteral("missing schema file ") + path);
    }
    return QString::fromUtf8(file.readAll());
}

void applyOnce(Connection& connection, const QString& name, const QString& path)
{
    const Result seen = connection.exec(QStringLiteral("select 1 from local_backend.schema_migrations where name = $1"), {name.toUtf8()});
    if (seen.rows() > 0) {
        return;
    }
    // The script and the row that records it share a transaction: a script that fails leaves no
    // row, and the next start tries it again.
    connection.transaction([&] {
        try {
            connection.execScript(resourceText(path));
        } catch (const DatabaseError& error) {
            throw DatabaseError(error.sqlState, name + QStringLiteral(": ") + error.message);
        }
        connection.exec(QStringLiteral("insert into local_backend.schema_migrations (name) values ($1)"), {name.toUtf8()});
    });
}

} // namespace

QStringList migrationNames()
{
    // Sorted by file name, which is what fixes the order in which migrations run.
    QStringList names = QDir(QStringLiteral(":/backend/migrations")).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    return names;
}

void installSchema(Connection& superuser)
{
    superuser.execScript(QStringLiteral(
        "set client_min_messages = warning;"
        "create schema if not exists local_backend;"
        "create table if not exists local_backend.schema_migrations ("
        "  name text primary key, applied_at timestamptz not null default now());"));
    applyOnce(superuser, QStringLiteral("hosted_standin.sql"), QStringLiteral(":/backend/local/hosted_standin.sql"));
    for (const QString& name : migrationNames()) {
        applyOnce(superuser, name, QStringLiteral(":/backend/migrations/") + name);
    }
    for (const QString& name : {QStringLiteral("local_support.sql"), QStringLiteral("local_realtime.sql")}) {
        superuser.transaction([&] { superuser.execScript(resourceText(QStringLiteral(":/backend/local/") + name)); });
    }
}

} // namespace tt::backend
