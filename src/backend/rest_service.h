#pragma once

#include "backend/context.h"
#include "backend/http_server.h"
#include "backend/write_groups.h"

#include <QStringList>
#include <memory>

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
// procedure calls with named arguments. Each request runs as the caller's
// role and with the caller's token claims, in a transaction of its own, but
// for the record mutations, which share one with the account's others that
// arrive together (WriteGroups).
class RestService {
public:
    explicit RestService(BackendContext* context);

    // Every path under /rest/v1/.
    QCoro::Task<HttpResponse> handle(HttpRequest request);

    // At most this many rows per read.
    static constexpr int kRowLimit = 10000;
    // Columns one select may name (repeats count).
    static constexpr int kSelectedColumnLimit = 200;

    // The procedure through which an account changes its records: its calls
    // of one account share a transaction when they arrive together.
    static constexpr const char* kGroupedProcedure = "apply_orlin_record_mutation";

private:
    struct Signatures;

    BackendContext* context_;
    std::shared_ptr<Signatures> signatures_;
    WriteGroups writes_;
};

} // namespace tt::backend
