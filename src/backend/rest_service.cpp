/*
 * Answers HTTP requests under /rest/v1/ in the manner of PostgREST: a GET of a table becomes one
 * select, a POST to an rpc/ path one call of a function in schema public. RestService::handle
 * checks key and token, then builds either a statement for a transaction of its own or, for one
 * procedure called by a signed-in user, a write for writes_. Either way the session check, claims
 * and role come before the request's SQL, so that SQL runs with the caller's rights. Names from
 * the request enter SQL text only after isIdentifier matched them; filter values and function
 * arguments travel as parameters.
 */
#include "backend/rest_service.h"

#include "backend/log_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>
#include <mutex>
#include <optional>

namespace tt::backend {

namespace {

// One leading character and up to 62 more make 63, the longest name PostgreSQL keeps by default.
// The empty string does not match. Callers rely on a match holding no quote, comma, dot or
// parenthesis, since matched names are built into SQL text and into the cache keys of Signatures.
bool isIdentifier(const QString& text)
{
    // Anchored at the very end: "$" alone also matches before a final line
    // feed, which would let "name\n" through as a name.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{0,62}")));
    return shape.match(text).hasMatch();
}

// PostgREST's error body: its code, message, and empty details and hint.
QByteArray restErrorBody(const QString& code, const QString& message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                     {QStringLiteral("message"), message},
                                     {QStringLiteral("details"), QJsonValue()},
                                     {QStringLiteral("hint"), QJsonValue()}})
        .toJson(QJsonDocument::Compact);
}

HttpResponse restError(int status, const QString& code, const QString& message)
{
    return HttpResponse::rawJson(status, restErrorBody(code, message));
}

// Reads PostgREST's filter syntax, adding parameters as it goes.
class FilterBuilder {
public:
    // The list is the caller's and is filled in place, so it has to outlive the builder. One
    // builder serves all filters of a query; that keeps the placeholders numbered in one sequence.
    explicit FilterBuilder(QList<Parameter>& parameters) : parameters_(parameters) {}

    // "op.value" for one column, with an optional "not." in front.
    QString condition(const QString& column, QString expression)
    {
        // The column becomes part of the SQL text, where no parameter can stand for it, so its
        // shape is checked before anything is built from it.
        if (!isIdentifier(column)) {
            throw TableQueryProblem{QStringLiteral("Unknown column in filter.")};
        }
        bool negated = false;
        if (expression.startsWith(QLatin1String("not."))) {
            negated = true;
            expression = expression.mid(4);
        }
        // Only the first dot separates, so "gte.1.5" gives the operator "gte" and the value "1.5".
        // A position of 0 would mean an empty operator and -1 no dot at all; both are refused.
        const qsizetype dot = expression.indexOf(QLatin1Char('.'));
        if (dot <= 0) {
            throw TableQueryProblem{QStringLiteral("A filter needs an operator and a value.")};
        }
        const QString op = expression.left(dot);
        const QString value = unquoted(expression.mid(dot + 1));
        const QString target = quotedIdentifier(column);
        QString sql;
        static const QMap<QString, QString> comparisons{{QStringLiteral("eq"), QStringLiteral("=")},
                                                        {QStringLiteral("neq"), QStringLiteral("<>")},
                                                        {QStringLiteral("gt"), QStringLiteral(">")},
                                                        {QStringLiteral("gte"), QStringLiteral(">=")},
                                                        {QStringLiteral("lt"), QStringLiteral("<")},
                                                        {QStringLiteral("lte"), QStringLiteral("<=")}};
        if (comparisons.contains(op)) {
            sql = target + QLatin1Char(' ') + comparisons.value(op) + QLatin1Char(' ') + parameter(value);
        } else if (op == QLatin1String("is")) {
            // The word after "is" is SQL syntax and cannot be a parameter. It goes into the text
            // itself, which is why only these four words are let through, in any letter case.
            const QString lowered = value.toLower();
            if (lowered != QLatin1String("null") && lowered != QLatin1String("true") && lowered != QLatin1String("false")
                && lowered != QLatin1String("unknown")) {
                throw TableQueryProblem{QStringLiteral("\"is\" takes null, true, false or unknown.")};
            }
            sql = target + QStringLiteral(" is ") + lowered;
        } else if (op == QLatin1String("in")) {
            if (!value.startsWith(QLatin1Char('(')) || !value.endsWith(QLatin1Char(')'))) {
                throw TableQueryProblem{QStringLiteral("\"in\" takes a list in parentheses.")};
            }
            // The list was not unquoted as a whole, because it starts with a parenthesis; each
            // item is unquoted after the split instead. So ("a,b",c) gives the two parameters a,b
            // and c, and the SQL "in ($1, $2)" when they are the first ones.
            QStringList items;
            for (const QString& item : splitTopLevel(value.mid(1, value.size() - 2))) {
                items << parameter(unquoted(item));
            }
            // SQL has no empty list after "in", so "in.()" becomes the constant false and matches
            // no row; with "not." in front it matches every row.
            sql = items.isEmpty() ? QStringLiteral("false") : target + QStringLiteral(" in (") + items.join(QStringLiteral(", ")) + QLatin1Char(')');
        } else {
            throw TableQueryProblem{QStringLiteral("Unsupported filter operator.")};
        }
        // The parentheses make "not" cover the whole comparison: "not.eq.5" becomes not (column =
        // $1).
        return negated ? QStringLiteral("not (") + sql + QLatin1Char(')') : sql;
    }

    // The inside of "or=(…)" or "and=(…)": conditions "column.op.value" and
    // nested "and(…)", "or(…)", each optionally behind "not.".
    QString tree(const QString& joiner, const QString& text, int depth = 0)
    {
        // The outermost list has depth 0, so nine levels of lists are taken and the tenth is
        // refused. This bounds the recursion, whose depth the request decides.
        if (depth > 8) {
            throw TableQueryProblem{QStringLiteral("The filter is nested too deeply.")};
        }
        if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')'))) {
            throw TableQueryProblem{QStringLiteral("A logic filter takes a list in parentheses.")};
        }
        QStringList parts;
        for (QString item : splitTopLevel(text.mid(1, text.size() - 2))) {
            bool negated = false;
            if (item.startsWith(QLatin1String("not."))) {
                negated = true;
                item = item.mid(4);
            }
            QString sql;
            // Cutting only the word leaves the parentheses on, which the nested call expects. As
            // an example, or=(age.gte.18,and(age.lt.5,name.eq.x)) becomes (age >= $1 or (age < $2
            // and name = $3)), quoting of the names aside.
            if (item.startsWith(QLatin1String("and("))) {
                sql = tree(QStringLiteral("and"), item.mid(3), depth + 1);
            } else if (item.startsWith(QLatin1String("or("))) {
                sql = tree(QStringLiteral("or"), item.mid(2), depth + 1);
            } else {
                const qsizetype dot = item.indexOf(QLatin1Char('.'));
                if (dot <= 0) {
                    throw TableQueryProblem{QStringLiteral("A filter needs a column, an operator and a value.")};
                }
                // The rest after the column may itself begin with "not.", which condition()
                // handles, so "age.not.eq.5" and "not.age.eq.5" both end up negated.
                sql = condition(item.left(dot), item.mid(dot + 1));
            }
            parts << (negated ? QStringLiteral("not (") + sql + QLatin1Char(')') : sql);
        }
        if (parts.isEmpty()) {
            throw TableQueryProblem{QStringLiteral("A logic filter needs at least one condition.")};
        }
        // The outer parentheses keep the list one unit, whatever it is joined to or negated by;
        // without them an "or" list beside another condition would be read by SQL's precedence.
        return QLatin1Char('(') + parts.join(QLatin1Char(' ') + joiner + QLatin1Char(' ')) + QLatin1Char(')');
    }

private:
    // Appends first and counts afterwards, so the first value gets $1, as PostgreSQL numbers from
    // one. A query carries at most 200 values; each item of an "in" list counts as one.
    QString parameter(const QString& value)
    {
        if (parameters_.size() >= 200) {
            throw TableQueryProblem{QStringLiteral("Too many filter values.")};
        }
        parameters_.append(value.toUtf8());
        return QLatin1Char('$') + QString::number(parameters_.size());
    }

    // Takes off one pair of double quotes and the backslashes that escape a character: "a\"b"
    // becomes a"b. Text without both quotes is returned as it is, and "" becomes the empty string.
    // A backslash right before the closing quote has nothing left to escape and stays.
    static QString unquoted(const QString& value)
    {
        if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) {
            return value;
        }
        QString result;
        for (qsizetype i = 1; i < value.size() - 1; ++i) {
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size() - 1) {
                ++i;
            }
            result += value[i];
        }
        return result;
    }

    // Splits at commas outside parentheses and double quotes.
    static QStringList splitTopLevel(const QString& text)
    {
        QStringList items;
        QString current;
        int depth = 0;
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Inside quotes commas and parentheses are plain characters, and a backslash takes the
            // next character along, so an escaped quote does not end the string. Quotes and
            // backslashes stay in the item, because a nested list is split again and unquoted()
            // needs them at the end.
            if (quoted) {
                current += c;
                if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                    current += text[++i];
                } else if (c == QLatin1Char('"')) {
                    quoted = false;
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                quoted = true;
            } else if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')')) {
                // Checking at each closing parenthesis catches text whose counts match but whose
                // order does not: "(a)or(b)" loses its outer characters in tree() and arrives here
                // as "a)or(b", which falls to -1 at once.
                if (--depth < 0) {
                    throw TableQueryProblem{QStringLiteral("Unbalanced parentheses in a filter.")};
                }
            } else if (c == QLatin1Char(',') && depth == 0) {
                items << current;
                current.clear();
                continue;
            }
            current += c;
        }
        if (quoted || depth != 0) {
            throw TableQueryProblem{QStringLiteral("Unbalanced quotes or parentheses in a filter.")};
        }
        // Empty text gives no items, which the callers treat as an empty list. After a comma the
        // last item is added even when it is empty, so "a," gives "a" and "".
        if (!current.isEmpty() || !items.isEmpty()) {
            items << current;
        }
        return items;
    }

    QList<Parameter>& parameters_;
};

} // namespace

// Turns a table name and the request's query pairs into one select with its parameters, without
// touching the database. Whatever it cannot read is thrown as TableQueryProblem, which handle()
// answers with status 400.
TableQuery buildTableQuery(const QString& table, const QList<QPair<QString, QString>>& query)
{
    if (!isIdentifier(table)) {
        throw TableQueryProblem{QStringLiteral("Unknown table.")};
    }
    TableQuery result;
    // The builder writes straight into result.parameters, so the placeholders in the conditions
    // and the list returned with the SQL always belong together.
    FilterBuilder filters(result.parameters);
    QString columns = QStringLiteral("*");
    QStringList conditions;
    QStringList order;
    int limit = RestService::kRowLimit;
    qint64 offset = 0;
    // Filters and order terms add up over the pairs, while a later limit or offset replaces an
    // earlier one. So age=gte.18&age=lt.65&order=name.desc gives where age >= $1 and age < $2
    // order by name desc, with 18 and 65 as parameters.
    for (const auto& [name, value] : query) {
        if (name == QLatin1String("select")) {
            if (value.trimmed() != QLatin1String("*")) {
                QStringList quoted;
                const QStringList asked = value.split(QLatin1Char(','));
                // PostgreSQL refuses a select list of more than 1664 entries
                // with an error of its own; no table here has a tenth of it.
                if (asked.size() > RestService::kSelectedColumnLimit) {
                    throw TableQueryProblem{QStringLiteral("Too many columns selected.")};
                }
                for (const QString& column : asked) {
                    if (!isIdentifier(column.trimmed())) {
                        throw TableQueryProblem{QStringLiteral("Only plain column names can be selected.")};
                    }
                    quoted << quotedIdentifier(column.trimmed());
                }
                columns = quoted.join(QStringLiteral(", "));
            }
        } else if (name == QLatin1String("order")) {
            for (const QString& term : value.split(QLatin1Char(','))) {
                // A term is a column with up to two modifiers: "name.desc.nullslast" becomes name
                // desc nulls last. The modifiers are looked up in a fixed table, so no text of the
                // request reaches the SQL here except the checked column.
                const QStringList parts = term.split(QLatin1Char('.'));
                if (parts.size() > 3 || !isIdentifier(parts[0])) {
                    throw TableQueryProblem{QStringLiteral("Unreadable order.")};
                }
                QString sql = quotedIdentifier(parts[0]);
                for (qsizetype i = 1; i < parts.size(); ++i) {
                    static const QMap<QString, QString> modifiers{{QStringLiteral("asc"), QStringLiteral(" asc")},
                                                                  {QStringLiteral("desc"), QStringLiteral(" desc")},
                                                                  {QStringLiteral("nullsfirst"), QStringLiteral(" nulls first")},
                                                                  {QStringLiteral("nullslast"), QStringLiteral(" nulls last")}};
                    if (!modifiers.contains(parts[i])) {
                        throw TableQueryProblem{QStringLiteral("Unreadable order.")};
                    }
                    sql += modifiers.value(parts[i]);
                }
                order << sql;
            }
        } else if (name == QLatin1String("limit")) {
            bool ok = false;
            const int asked = value.toInt(&ok);
            if (!ok || asked < 0) {
                throw TableQueryProblem{QStringLiteral("The limit must be a whole number.")};
            }
            // Asking for more rows than kRowLimit is no error; the answer is just cut to that
            // many. Without a limit in the request kRowLimit applies too, and a limit of 0 gives
            // an empty array.
            limit = std::min(asked, RestService::kRowLimit);
        } else if (name == QLatin1String("offset")) {
            bool ok = false;
            offset = value.toLongLong(&ok);
            if (!ok || offset < 0) {
                throw TableQueryProblem{QStringLiteral("The offset must be a whole number.")};
            }
        } else if (name == QLatin1String("or") || name == QLatin1String("and")) {
            conditions << filters.tree(name, value);
        } else if (name == QLatin1String("not.or") || name == QLatin1String("not.and")) {
            conditions << QStringLiteral("not ") + filters.tree(name.mid(4), value);
        } else {
            // Any name that is not one of the words above is taken as a column to filter on;
            // condition() refuses it if it has not the shape of a name.
            conditions << filters.condition(name, value);
        }
    }
    // The database builds the whole JSON array, so the result is one row with one text column.
    // json_agg over no rows is null, which coalesce turns into an empty array. Order, limit and
    // offset stand in the inner select, so they act before the rows are gathered.
    result.sql = QStringLiteral("select coalesce(json_agg(_row), '[]'::json)::text from (select ") + columns + QStringLiteral(" from public.")
                 + quotedIdentifier(table);
    if (!conditions.isEmpty()) {
        result.sql += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
    }
    if (!order.isEmpty()) {
        result.sql += QStringLiteral(" order by ") + order.join(QStringLiteral(", "));
    }
    result.sql += QStringLiteral(" limit %1 offset %2) _row").arg(limit).arg(offset);
    return result;
}

namespace {

using Answer = WriteGroups::Answer;

// "set local" lasts until the transaction ends, so this has to run inside one and leaves no time
// limit behind on the connection.
void beginRequest(Connection& connection) { connection.exec(QStringLiteral("set local statement_timeout = '30s'")); }

const QByteArray kSessionEndedBody = QByteArrayLiteral(R"({"code":"PGRST301","message":"JWT session has ended","details":null,"hint":null})");
// What local_backend.require_session raises for a session that ended.
const QString kSessionEndedState = QStringLiteral("TT401");

// The signed-in caller's claims, where the database's functions read them,
// and role, for the rest of the transaction; `check` (a function of the
// session's id) runs first, still as the authenticator: the expressions are
// evaluated in order.
Connection::Statement callerSettings(const Caller& caller, const QString& check)
{
    // The claims go to the database as one JSON text in a parameter. The last argument true of
    // each set_config keeps claims and role to this transaction, so the next user of the
    // connection does not inherit them.
    const QByteArray claims = QJsonDocument(caller.claims).toJson(QJsonDocument::Compact);
    return {QStringLiteral("select %1($1::uuid), set_config('request.jwt.claims', $2, true), set_config('request.jwt.claim.sub', $3, true), "
                           "set_config('request.jwt.claim.role', 'authenticated', true), set_config('role', 'authenticated', true)")
                .arg(check),
            {caller.sessionID.toUtf8(), claims, caller.userID.toUtf8()}};
}

// Runs `statement` inside the open transaction as the caller.
Answer callAs(Connection& connection, const Caller& caller, const std::function<Answer(Connection&)>& statement)
{
    if (caller.role == Caller::Role::authenticated) {
        // session_active answers with a boolean, which is read from the first column before the
        // statement may run. The grouped write in handle() uses require_session, which raises
        // instead, because its statements go out together and no result is looked at in between.
        const Connection::Statement settings = callerSettings(caller, QStringLiteral("local_backend.session_active"));
        if (!connection.exec(settings.sql, settings.parameters).boolean(0, 0)) {
            return Answer{401, kSessionEndedBody};
        }
    } else {
        // An anonymous caller has no session to check, so only the role and fixed claims are set.
        connection.exec(QStringLiteral("select set_config('request.jwt.claims', '{\"role\":\"anon\"}', true), set_config('role', 'anon', true)"));
    }
    return statement(connection);
}

// Runs `statement` in a transaction of its own as the caller.
Answer runAsCaller(Connection& connection, const Caller& caller, const std::function<Answer(Connection&)>& statement)
{
    return connection.transaction([&] {
        beginRequest(connection);
        return callAs(connection, caller, statement);
    });
}

// What procedureCall() has to know of a function. arguments and types run in parallel: the type at
// an index belongs to the argument at the same index.
struct Function {
    QString name;
    QStringList arguments; // input arguments, in order
    QStringList types;
    int required = 0; // leading arguments without a default
    bool returnsSet = false;
    bool returnsVoid = false;
};

// Looks through all functions of that name in schema public and returns the first that can be
// called with exactly the given argument names, in any order; nothing when none fits.
std::optional<Function> findFunction(Connection& connection, const QString& name, const QStringList& given)
{
    // proargnames and proargmodes are null when no argument is named or all are plain inputs;
    // coalesce makes them empty arrays. proargtypes lists input arguments only, and "order by i"
    // keeps the types in the order of the arguments.
    const Result found = connection.exec(
        QStringLiteral("select coalesce(array_to_json(p.proargnames), '[]')::text, coalesce(array_to_json(p.proargmodes), '[]')::text, "
                       "array_to_json(array(select format_type(t, null) from unnest(p.proargtypes::oid[]) with ordinality u(t, i) "
                       "order by i))::text, p.pronargs - p.pronargdefaults, p.proretset, p.prorettype = 'void'::regtype "
                       "from pg_proc p join pg_namespace n on n.oid = p.pronamespace where n.nspname = 'public' and p.proname = $1"),
        {name.toUtf8()});
    for (int row = 0; row < found.rows(); ++row) {
        const QJsonArray names = QJsonDocument::fromJson(found.bytes(row, 0)).array();
        const QJsonArray modes = QJsonDocument::fromJson(found.bytes(row, 1)).array();
        const QJsonArray types = QJsonDocument::fromJson(found.bytes(row, 2)).array();
        Function function;
        function.name = name;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString mode = modes.isEmpty() ? QStringLiteral("i") : modes.at(i).toString();
            // "i" is an input and "b" an argument for both input and output. Output columns are
            // left out, since a caller cannot pass them and proargtypes does not hold them.
            if (mode == QLatin1String("i") || mode == QLatin1String("b")) {
                function.arguments << names.at(i).toString();
            }
        }
        for (const QJsonValue& type : types) {
            function.types << type.toString();
        }
        // The counts differ when a function has unnamed or variadic arguments. Names and types
        // could then not be matched by index, so such a function is passed over.
        if (function.arguments.size() != function.types.size()) {
            continue;
        }
        function.required = int(found.integer(row, 3));
        function.returnsSet = found.boolean(row, 4);
        function.returnsVoid = found.boolean(row, 5);
        bool fits = true;
        // Each given name must exist and each argument without a default must be given. For f(a,
        // b, c default 0) required is 3 - 1 = 2: {a, b} and {a, b, c} fit, {a} and {a, b, d} do
        // not.
        for (const QString& key : given) {
            fits = fits && function.arguments.contains(key);
        }
        for (int i = 0; i < function.required; ++i) {
            fits = fits && given.contains(function.arguments[i]);
        }
        if (fits) {
            return function;
        }
    }
    return std::nullopt;
}

const Answer kNoSuchFunction{404, QByteArrayLiteral(R"({"code":"PGRST202","message":"Could not find the function with those arguments.","details":null,"hint":null})")};

// A call of a database function with the request's named arguments, all
// taken from one JSON parameter.
struct ProcedureCall {
    QString sql;
    QList<Parameter> parameters;
    bool returnsVoid = false;
};

// Each passed argument is picked out of the JSON in $1 by name and cast to its declared type. For
// f(a integer) and {"a":5} the SQL is select to_json(public.f(a := ($1::jsonb ->>
// 'a')::integer))::text. Arguments not given are left out, so their defaults apply.
ProcedureCall procedureCall(const Function& function, const QStringList& given, const QByteArray& argumentText)
{
    QStringList passed;
    for (qsizetype i = 0; i < function.arguments.size(); ++i) {
        const QString& argument = function.arguments[i];
        if (!given.contains(argument)) {
            continue;
        }
        const QString& type = function.types[i];
        QString value;
        if (type == QLatin1String("jsonb") || type == QLatin1String("json")) {
            // "->" yields the JSON value null, not SQL's null, as "->>" does for the other types;
            // nullif makes both the same to the function. The name can stand between single quotes
            // because handle() matched every given key with isIdentifier.
            value = QStringLiteral("nullif($1::jsonb -> '%1', 'null'::jsonb)::%2").arg(argument, type);
        } else {
            value = QStringLiteral("($1::jsonb ->> '%1')::%2").arg(argument, type);
        }
        passed << quotedIdentifier(argument) + QStringLiteral(" := ") + value;
    }
    const QString call = QStringLiteral("public.") + quotedIdentifier(function.name) + QLatin1Char('(') + passed.join(QStringLiteral(", ")) + QLatin1Char(')');
    ProcedureCall made;
    // With no argument passed the SQL mentions no $1, so no parameter may go along either.
    made.parameters = passed.isEmpty() ? QList<Parameter>() : QList<Parameter>{argumentText};
    made.returnsVoid = function.returnsVoid;
    if (function.returnsVoid) {
        made.sql = QStringLiteral("select ") + call;
    } else if (function.returnsSet) {
        made.sql = QStringLiteral("select coalesce(json_agg(_row), '[]'::json)::text from ") + call + QStringLiteral(" _row");
    } else {
        made.sql = QStringLiteral("select to_json(") + call + QStringLiteral(")::text");
    }
    return made;
}

// A void call has nothing to show and becomes 204. For the others to_json of an SQL null is itself
// null, so the word null is written out to keep the body valid JSON.
Answer answerOf(const ProcedureCall& call, const Result& result)
{
    if (call.returnsVoid) {
        return {204, QByteArray()};
    }
    return {200, result.isNull(0, 0) ? QByteArrayLiteral("null") : result.bytes(0, 0)};
}

// Chooses the status by SQLSTATE; the order matters, since the first match answers. Failures the
// request itself caused return before the log is written. For the rest the database's message goes
// only to the log, and the client gets the state with a general text.
Answer databaseFailure(const BackendContext& context, const DatabaseError& error, const Caller& caller)
{
    const QString state = error.sqlState;
    const auto body = restErrorBody;
    if (state == QLatin1String("42501")) {
        // An anonymous caller gets 401, as signing in may help; a signed-in one gets 403, as the
        // role lacks the right.
        return {caller.role == Caller::Role::anon ? 401 : 403, body(state, QStringLiteral("permission denied"))};
    }
    if (state == QLatin1String("42P01") || state == QLatin1String("42883")) {
        return {404, body(state, QStringLiteral("Not found"))};
    }
    // Class 54: a request beyond what the database takes at all (too many
    // columns, a statement too complex), which only the request can change.
    if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")) || state.startsWith(QLatin1String("54"))
        || state == QLatin1String("42703")
        || state == QLatin1String("42804") || state == QLatin1String("42883")) {
        return {400, body(state, QStringLiteral("The request holds a value the database cannot use."))};
    }
    context.log(QStringLiteral("database request failed (%1): %2").arg(state, logText(error.message)));
    if (error.isConnectionFailure()) {
        return {503, body(state, QStringLiteral("The database is not available."))};
    }
    return {500, body(state, QStringLiteral("The database could not complete the request."))};
}

} // namespace

// The functions' signatures as the calls need them, read from the catalog
// once per name and arguments: the schema is made before the server
// listens and stays as it is while it runs. A name not found is looked up
// again on its next call.
struct RestService::Signatures {
    std::optional<Function> find(Connection& connection, const QString& name, const QStringList& given)
    {
        // Sorting makes the key independent of the order of the names: {b, a} and {a, b} both give
        // "f(a,b)". Names and arguments are identifiers by now, so the separators cannot occur
        // inside them.
        QStringList sorted = given;
        sorted.sort();
        const QString key = name + QLatin1Char('(') + sorted.join(QLatin1Char(',')) + QLatin1Char(')');
        {
            std::lock_guard lock(mutex);
            if (const auto found = known.find(key); found != known.end()) {
                return found->second;
            }
        }
        // The lock is not held during the catalog query, so a slow lookup does not hold up other
        // threads. Two threads may then look up the same key; the second emplace leaves the first
        // entry in place. Only functions that were found are kept, so made-up names do not fill
        // the map.
        std::optional<Function> function = findFunction(connection, name, given);
        if (function) {
            std::lock_guard lock(mutex);
            known.emplace(key, *function);
        }
        return function;
    }

    std::mutex mutex;
    std::map<QString, Function> known;
};

RestService::RestService(BackendContext* context)
    : context_(context),
      signatures_(std::make_shared<Signatures>()),
      // The next write of a group checks its own session as the
      // authenticator, and sets its own claims.
      writes_(context->api, context->databaseThreads, beginRequest, QStringLiteral("set local role none"),
              [context](const QString& line) { context->log(line); })
{
}

// The request is taken by value, so it lives in the coroutine's frame and stays valid across the
// co_await. All checks that need no database come first and answer at once; after them exactly one
// of statement and grouped is set.
QCoro::Task<HttpResponse> RestService::handle(HttpRequest request)
{
    if (!carriesKey(*context_, request)) {
        co_return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    }
    const CallerCheck check = callerOf(*context_, request.bearer());
    if (check.problem) {
        co_return restError(401, QStringLiteral("PGRST301"), *check.problem);
    }
    const Caller caller = check.caller;
    // The prefix is cut by length without being compared, so only paths under /rest/v1/ may be
    // handed in. "/rest/v1/rpc/f" leaves "rpc/f", and "/rest/v1/items" leaves "items".
    const QString rest = request.path.mid(QStringLiteral("/rest/v1/").size());
    std::function<Answer(Connection&)> statement;
    std::optional<WriteGroups::Write> grouped;
    if (rest.startsWith(QLatin1String("rpc/"))) {
        if (request.method != "POST") {
            co_return restError(405, QStringLiteral("PGRST101"), QStringLiteral("Remote procedures are called with POST."));
        }
        const QString name = rest.mid(4);
        if (!isIdentifier(name)) {
            co_return restError(404, QStringLiteral("PGRST202"), QStringLiteral("Could not find the function."));
        }
        QJsonObject arguments;
        // An empty or blank body counts as an object without members, so a function without
        // arguments can be called with no body.
        if (!request.body.trimmed().isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                co_return restError(400, QStringLiteral("PGRST102"), QStringLiteral("The body must be one JSON object."));
            }
            arguments = document.object();
        }
        // The keys later stand inside the SQL text and the cache key, so each must have the shape
        // of a name before anything is built from it.
        for (const QString& key : arguments.keys()) {
            if (!isIdentifier(key)) {
                co_return restError(404, QStringLiteral("PGRST202"), QStringLiteral("Could not find the function with those arguments."));
            }
        }
        // Written anew from the parsed object, so the database reads the same keys that were
        // checked above.
        const QByteArray argumentText = QJsonDocument(arguments).toJson(QJsonDocument::Compact);
        const QStringList given = arguments.keys();
        // The lambdas run on database threads and take copies of all they use; the shared pointer
        // keeps the signatures alive as long as one of them needs them.
        const std::shared_ptr<Signatures> signatures = signatures_;
        const auto callOf = [signatures, name, given, argumentText](Connection& connection) -> std::optional<ProcedureCall> {
            const std::optional<Function> function = signatures->find(connection, name, given);
            if (!function) {
                return std::nullopt;
            }
            return procedureCall(*function, given, argumentText);
        };
        // Grouping needs a session and a user to set up, so an anonymous call of the same
        // procedure takes the ordinary way below.
        if (name == QLatin1String(kGroupedProcedure) && caller.role == Caller::Role::authenticated) {
            // The session is checked, the claims set and the procedure called
            // in the same round trip as the group's other writes.
            WriteGroups::Write write;
            write.plan = [callOf, caller](Connection& connection) {
                WriteGroups::Plan plan;
                plan.statements = {callerSettings(caller, QStringLiteral("local_backend.require_session"))};
                const std::optional<ProcedureCall> call = callOf(connection);
                if (!call) {
                    // Still after the session's check, as alone.
                    plan.read = [](const std::vector<Result>&) { return kNoSuchFunction; };
                    return plan;
                }
                plan.statements.push_back({call->sql, call->parameters});
                // The settings come first and the call last, so the last result is the call's own.
                plan.read = [call = *call](const std::vector<Result>& results) { return answerOf(call, results.back()); };
                return plan;
            };
            BackendContext* context = context_;
            write.refusal = [context, caller](const DatabaseError& error) {
                // require_session raised, so this is an ended session and not a failed call; the
                // answer is the same as callAs() gives when session_active says no.
                if (error.sqlState == kSessionEndedState) {
                    return Answer{401, kSessionEndedBody};
                }
                return databaseFailure(*context, error, caller);
            };
            grouped = std::move(write);
        } else {
            statement = [callOf](Connection& connection) -> Answer {
                const std::optional<ProcedureCall> call = callOf(connection);
                if (!call) {
                    return kNoSuchFunction;
                }
                return answerOf(*call, connection.exec(call->sql, call->parameters));
            };
        }
    } else {
        if (request.method != "GET") {
            co_return restError(405, QStringLiteral("PGRST101"), QStringLiteral("Only reads of tables are served here."));
        }
        TableQuery query;
        try {
            query = buildTableQuery(rest, request.query);
        } catch (const TableQueryProblem& problem) {
            co_return restError(400, QStringLiteral("PGRST100"), problem.message);
        }
        statement = [query](Connection& connection) -> Answer {
            const Result result = connection.exec(query.sql, query.parameters);
            return {200, result.bytes(0, 0)};
        };
    }
    BackendContext* context = context_;
    Answer answer;
    if (grouped) {
        answer = co_await writes_.run(caller.userID, std::move(*grouped));
    } else {
        // The connection is acquired inside the try, so a DatabaseError from that is answered like
        // one from the statement. The lease ends with the lambda, before the response is built.
        auto work = [context, caller, statement]() -> Answer {
            try {
                auto lease = context->api->acquire();
                return runAsCaller(*lease, caller, statement);
            } catch (const DatabaseError& error) {
                return databaseFailure(*context, error, caller);
            }
        };
        // Waiting for a connection and for the database blocks, so it happens on the database
        // threads while this coroutine is suspended.
        answer = co_await runBlocking(context_->databaseThreads, std::move(work));
    }
    // A 204 may carry no body in HTTP, so it does not go through rawJson.
    if (answer.status == 204) {
        co_return HttpResponse::empty(204);
    }
    co_return HttpResponse::rawJson(answer.status, answer.body);
}

} // namespace tt::backend
