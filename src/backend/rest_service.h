#pragma once

#include "backend/context.h"
#include "backend/http_server.h"

#include <QStringList>

namespace tt::backend {

// A read of a table as the REST interface expresses it: columns, filters
// (PostgREST operators and "or"/"and" trees), order, limit and offset, made
// into one SQL statement whose values are all parameters.
struct TableQuery {
    QString sql;
    QList<Parameter> parameters;
};
struct TableQueryProblem {
    QString message;
};
// Throws TableQueryProblem for a query it does not accept.
TableQuery buildTableQuery(const QString& table, const QList<QPair<QString, QString>>& query);

// The REST interface of the database as far as the application uses it:
// reads of tables (the row policies decide what a caller sees) and remote
// procedure calls with named arguments. Each request runs in a transaction
// of its own, as the caller's role and with the caller's token claims.
class RestService {
public:
    explicit RestService(BackendContext* context) : context_(context) {}

    // Every path under /rest/v1/.
    QCoro::Task<HttpResponse> handle(HttpRequest request);

    // At most this many rows per read.
    static constexpr int kRowLimit = 10000;
    // Columns one select may name (repeats count).
    static constexpr int kSelectedColumnLimit = 200;

private:
    BackendContext* context_;
};

} // namespace tt::backend
