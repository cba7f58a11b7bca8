// The local backend's reading of PostgREST table queries (columns, filters
// with their "or"/"and" trees, order, limit, offset) into SQL. Whatever the
// query says, the statement may carry the client's text only as numbered
// parameters and as identifiers of the one accepted shape.

#include "fuzz_support.h"

#include "backend/rest_service.h"

#include <fuzzer/FuzzedDataProvider.h>

// Builds a table name and a list of name and value pairs from the input, has buildTableQuery turn
// them into SQL, and scans the result character by character. The scan tracks whether it is inside
// double quotes, where only identifier characters may stand; outside them a small set of SQL
// characters is allowed too. A query refused with TableQueryProblem is a normal end.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt::backend;

// The scan starts behind this prefix, which holds brackets, colons and single quotes that it would
// refuse.
const QString kPrefix = QStringLiteral("select coalesce(json_agg(_row), '[]'::json)::text from (select ");

bool identifierCharacter(QChar c)
{
    // Spelled out as ASCII ranges because QChar::isLetter would also admit letters of other
    // scripts.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

void checkStatement(const TableQuery& query)
{
    const QString& sql = query.sql;
    tt::fuzz::require(sql.startsWith(kPrefix), "a statement that does not start as every table read does", sql);
    bool quoted = false;
    for (qsizetype i = kPrefix.size(); i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            tt::fuzz::require(identifierCharacter(c), "an identifier of another shape in the statement", sql);
            continue;
        }
        // Keywords, operators, parentheses, parameters and numbers only.
        const bool allowed = identifierCharacter(c) || QStringView(u" (),=<>$*.").contains(c);
        // Single quotes, semicolons, hyphens and slashes are not in the set, so a string literal,
        // a second statement or an SQL comment fails here.
        tt::fuzz::require(allowed, "client text outside a parameter", sql);
        if (c == u'$') {
            qsizetype end = i + 1;
            while (end < sql.size() && sql[end].isDigit()) {
                ++end;
            }
            bool ok = false;
            // For "$12)" end stops at the parenthesis, number is 12, and at least 12 parameters
            // must exist. A lone "$" yields an empty string, which toInt reports through ok.
            const int number = sql.mid(i + 1, end - i - 1).toInt(&ok);
            tt::fuzz::require(ok && number >= 1 && number <= query.parameters.size(), "a parameter that was not given", sql);
        }
    }
    tt::fuzz::require(!quoted, "an identifier left open", sql);
    tt::fuzz::require(query.parameters.size() <= 200, "more parameters than the limit");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString table = provider.ConsumeBool() ? QStringLiteral("orlin_records")
                                                 : QString::fromUtf8(provider.ConsumeRandomLengthString(70));
    // A list keeps the order and repeated names, which a map would lose.
    QList<QPair<QString, QString>> items;
    // An exhausted provider returns empty strings, so without the first condition the list would
    // always fill up to 32 pairs.
    while (provider.remaining_bytes() > 0 && items.size() < 32) {
        const QString name = QString::fromUtf8(provider.ConsumeRandomLengthString(24));
        const QString value = QString::fromUtf8(provider.ConsumeRandomLengthString(400));
        items.append({name, value});
    }
    try {
        checkStatement(buildTableQuery(table, items));
    } catch (const TableQueryProblem&) {
    }
    return 0;
}
