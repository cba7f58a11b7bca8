/*
 * Plays the Notion HTTP API from memory. A call enters at send(), which hands it to answer(); that
 * logs it, lets scripted injections reply first, checks the token, version header and JSON, and
 * passes it to route(), which picks a handler. Handlers and the direct set-up methods work on the
 * same maps of pages, databases and data sources, so a test can seed state without a logged
 * request and then inspect what a client changed. One counter feeds ids and creation order, and a
 * clock that moves a minute at a time feeds timestamps. Set-up runs from the outside in: a
 * database must exist before its data source, and a data source before its properties and rows.
 */
#include "support/fake_notion.h"

#include "core/json/json.h"
#include "core/models/orlin_error.h"
#include "core/text/dates.h"
#include "core/text/text.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>

namespace tt::test {

namespace {

// The order matters in readDefinition(), which takes the first name of this list found in a
// definition. A type that is absent here can be neither declared through a request nor used in a
// filter.
const QStringList kKnownTypes = {
    QStringLiteral("title"),        QStringLiteral("rich_text"),      QStringLiteral("number"),
    QStringLiteral("select"),       QStringLiteral("multi_select"),   QStringLiteral("status"),
    QStringLiteral("date"),         QStringLiteral("people"),         QStringLiteral("files"),
    QStringLiteral("checkbox"),     QStringLiteral("url"),            QStringLiteral("email"),
    QStringLiteral("phone_number"), QStringLiteral("formula"),        QStringLiteral("relation"),
    QStringLiteral("rollup"),       QStringLiteral("created_time"),   QStringLiteral("created_by"),
    QStringLiteral("last_edited_time"), QStringLiteral("last_edited_by"),
};

// Types whose value Notion computes; a page body may not set them.
bool isComputed(const QString& type)
{
    return type == QLatin1String("created_time") || type == QLatin1String("created_by")
        || type == QLatin1String("last_edited_time") || type == QLatin1String("last_edited_by")
        || type == QLatin1String("formula") || type == QLatin1String("rollup");
}

// Drops whatever is not a hexadecimal digit and lower-cases the rest, so "AB-c1" gives "abc1".
// Letters a to f inside ordinary words survive too, which is why canonicalID() also checks the
// length.
QString hexDigits(const QString& text)
{
    QString digits;
    for (QChar c : text) {
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) {
            digits.append(c.toLower());
        }
    }
    return digits;
}

QString timestamp(const QDateTime& t) { return dates::formatWithMilliseconds(t); }

// Builds one text element in the response form. A missing link is written as JSON null in both
// link and href rather than left out, and the annotations are constants, so styling sent by a
// client does not come back.
QJsonObject richTextOut(const QString& content, const std::optional<QString>& link)
{
    QJsonObject text{{QStringLiteral("content"), content}};
    text.insert(QStringLiteral("link"), link ? QJsonValue(QJsonObject{{QStringLiteral("url"), *link}}) : QJsonValue());
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("text"), text},
        {QStringLiteral("annotations"),
         QJsonObject{{QStringLiteral("bold"), false},
                     {QStringLiteral("italic"), false},
                     {QStringLiteral("strikethrough"), false},
                     {QStringLiteral("underline"), false},
                     {QStringLiteral("code"), false},
                     {QStringLiteral("color"), QStringLiteral("default")}}},
        {QStringLiteral("plain_text"), content},
        {QStringLiteral("href"), link ? QJsonValue(*link) : QJsonValue()},
    };
}

// The result has one element even for empty text, unlike richTextValue(), which gives an empty
// array then.
QJsonArray titleArray(const QString& text)
{
    return QJsonArray{richTextOut(text, std::nullopt)};
}

// Joins the text of a stored rich-text array, so elements "Ab" and "cd" read as "Abcd". A missing
// or non-array value gives an empty string, which matches() takes as an empty property.
QString plainTextOf(const QJsonValue& stored)
{
    QString out;
    for (const QJsonValue& element : stored.toArray()) {
        out += element.toObject().value(QStringLiteral("text")).toObject().value(QStringLiteral("content")).toString();
    }
    return out;
}

// Checks a rich-text array of a request; an error text when Notion would refuse it.
std::optional<QString> checkRichText(const QJsonValue& value, const QString& where)
{
    if (!value.isArray()) {
        return QStringLiteral("%1 should be an array.").arg(where);
    }
    const QJsonArray array = value.toArray();
    // A hundred elements pass and 101 are refused. Longer text has to be split over elements, each
    // with its own length limit below.
    if (array.size() > 100) {
        return QStringLiteral("%1.length should be ≤ `100`, instead was `%2`.").arg(where).arg(array.size());
    }
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject element = array.at(i).toObject();
        // toObject() gives an empty object for a value of another kind, so an element that is no
        // object, or has no text, ends up with an undefined content and is refused instead of
        // being read as empty.
        const QJsonValue content = element.value(QStringLiteral("text")).toObject().value(QStringLiteral("content"));
        if (!content.isString()) {
            return QStringLiteral("%1[%2].text.content should be defined.").arg(where).arg(i);
        }
        // 2000 units pass and 2001 do not. A character outside the basic plane, such as most
        // emoji, takes two units, so 1001 of them are already too long.
        if (content.toString().size() > 2000) { // UTF-16 code units, as Notion counts them
            return QStringLiteral("%1[%2].text.content.length should be ≤ `2000`.").arg(where).arg(i);
        }
    }
    return std::nullopt;
}

// Header names are compared without regard to case, which a plain map lookup would not do. A
// missing header gives a null string, so a caller that tests isEmpty() treats missing and empty
// alike.
QString headerValue(const QMap<QString, QString>& headers, const QString& name)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return it.value();
        }
    }
    return {};
}

} // namespace

// ---- logged requests ------------------------------------------------------

bool FakeNotion::LoggedRequest::isWrite() const
{
    // PATCH and DELETE count at whatever path. POST counts only at exactly "pages" or "databases",
    // because searches and data source queries are also sent by POST but change nothing. The
    // status is not looked at, so a refused or injected attempt to write counts as well.
    if (method == QLatin1String("PATCH") || method == QLatin1String("DELETE")) {
        return true;
    }
    if (method == QLatin1String("POST")) {
        return path == QLatin1String("pages") || path == QLatin1String("databases");
    }
    return false;
}

// A request without a body, with broken JSON or with an array at the top gives an empty object, so
// a test cannot tell these apart here and has to look at body itself.
QJsonObject FakeNotion::LoggedRequest::json() const
{
    if (!body) {
        return {};
    }
    return QJsonDocument::fromJson(*body).object();
}

// ---- set-up ----------------------------------------------------------------

FakeNotion::FakeNotion(QString token, QString baseURL)
    : token_(std::move(token)), baseURL_(std::move(baseURL)),
      now_(QDateTime(QDate(2026, 3, 11), QTime(9, 0), Qt::UTC))
{
}

// Brings dashed, undashed and upper-case spellings of an id to one form with groups of 8, 4, 4, 4
// and 12 digits, which is the form the maps use as keys. Text without exactly 32 hexadecimal
// digits is returned unchanged, so a made-up id such as "nope" simply finds nothing. Applying it
// twice gives the same result.
QString FakeNotion::canonicalID(const QString& id)
{
    const QString d = hexDigits(id);
    if (d.size() != 32) {
        return id;
    }
    return d.mid(0, 8) + u'-' + d.mid(8, 4) + u'-' + d.mid(12, 4) + u'-' + d.mid(16, 4) + u'-' + d.mid(20);
}

// The prefix is padded to 8 digits, then come 11 fixed digits and the counter in 13, which makes
// 32. With prefix "aaaa" and counter 1 the id is aaaa0000-0000-4000-8000-000000000001. A prefix
// must consist of hexadecimal digits, at most eight, or canonicalID() would not see 32 digits and
// would leave the text undashed.
QString FakeNotion::newID(const char* prefix)
{
    ++counter_;
    // A recognisable kind prefix keeps failing tests readable.
    return canonicalID(QString::fromLatin1(prefix).leftJustified(8, u'0') + QStringLiteral("00004000800")
                       + QStringLiteral("%1").arg(counter_, 13, 16, QLatin1Char('0')));
}

// The "%3" in the pattern looks like a place marker to QString::arg(), but one call replaces only
// the lowest-numbered marker, so counter 10 gives "p%3A00a". A second arg() call on the result
// would replace the "%3" and spoil the id. The number is written in base 36, at least three digits
// wide.
QString FakeNotion::newPropertyID()
{
    ++counter_;
    // Notion's property ids are short texts with punctuation; keep some of it.
    return QStringLiteral("p%3A%1").arg(counter_, 3, 36, QLatin1Char('0'));
}

// Moving on before returning gives each creation or edit a time of its own, a whole minute after
// the one before. Sorts by timestamp therefore have a definite order, and a test can see that an
// edit changed last_edited_time.
QDateTime FakeNotion::tick()
{
    now_ = now_.addSecs(60);
    return now_;
}

// Leaving dataSourceID unset is what marks a page as a plain page and not a row: pageJson() then
// shows a workspace parent, and createDatabase() accepts only such a page as parent.
QString FakeNotion::addParentPage(const QString& title)
{
    PageState page;
    page.id = newID("aaaa");
    page.title = title;
    page.createdTime = page.lastEditedTime = tick();
    // newID() has just raised the counter, so order is the same number that the id ends with.
    // Listings sort by it to return objects in the order they were made.
    page.order = counter_;
    pages_[page.id] = page;
    return page.id;
}

// Makes the database together with its first data source, which carries the same title. The parent
// page is not looked up here; createDatabase() checks it before calling. Fixed ids may be given in
// dashed or undashed form, and an id already in use replaces the earlier database.
QString FakeNotion::addDatabase(const QString& parentPageID, const QString& title, const std::vector<Property>& properties,
                                const std::optional<QString>& databaseID, const std::optional<QString>& dataSourceID)
{
    DatabaseState db;
    db.id = databaseID ? canonicalID(*databaseID) : newID("dbdb");
    db.parentPageID = canonicalID(parentPageID);
    db.title = title;
    db.order = counter_;
    // The database has to be in the map before addDataSource() runs, since that looks it up by id
    // and appends to the stored copy. The local db is out of date afterwards, and only its id is
    // still used.
    databases_[db.id] = db;
    addDataSource(db.id, title, properties, dataSourceID);
    return db.id;
}

// Can be called again for the same database to give it several data sources; their ids are listed
// in the order of the calls. An unknown database trips the assertion.
QString FakeNotion::addDataSource(const QString& databaseID, const QString& name, const std::vector<Property>& properties,
                                  const std::optional<QString>& dataSourceID)
{
    DatabaseState* db = database(databaseID);
    Q_ASSERT(db);
    DataSourceState ds;
    ds.id = dataSourceID ? canonicalID(*dataSourceID) : newID("d5d5");
    ds.databaseID = db->id;
    ds.name = name;
    ds.order = counter_;
    db->dataSources.append(ds.id);
    // Stored before the properties are added, because addProperty() finds the data source through
    // the map. The properties land in the stored copy and not in the local ds.
    dataSources_[ds.id] = ds;
    for (const Property& p : properties) {
        addProperty(ds.id, p);
    }
    return ds.id;
}

void FakeNotion::addProperty(const QString& dataSourceID, const Property& property)
{
    DataSourceState* ds = dataSource(dataSourceID);
    Q_ASSERT(ds);
    PropertyState p;
    // An explicit id wins. Otherwise a title property gets the fixed id "title", as in Notion, and
    // the other types get a generated one. Values are stored under this id, so it has to stay the
    // same when the property is renamed.
    p.id = property.id ? *property.id : (property.type == QLatin1String("title") ? QStringLiteral("title") : newPropertyID());
    p.name = property.name;
    p.type = property.type;
    p.options = property.options;
    p.order = ++counter_;
    ds->properties.push_back(p);
}

// Changes the schema only. Values that rows hold for the property stay stored under its id but no
// longer show, since pageJson() walks the schema. patchDataSource() differs: it also drops the
// values and refuses to delete the title property. An unknown name changes nothing.
void FakeNotion::removeProperty(const QString& dataSourceID, const QString& name)
{
    DataSourceState* ds = dataSource(dataSourceID);
    Q_ASSERT(ds);
    std::erase_if(ds->properties, [&](const PropertyState& p) { return p.name == name; });
}

// Takes properties in the form of a request body, as built by the value helpers, and puts them
// through the same checks as a client's request. Nothing is logged, so seeding rows does not raise
// writeCount().
QString FakeNotion::addRow(const QString& dataSourceID, const QJsonObject& properties)
{
    DataSourceState* ds = dataSource(dataSourceID);
    Q_ASSERT(ds);
    PageState page;
    page.id = newID("eeee");
    page.dataSourceID = ds->id;
    page.createdTime = page.lastEditedTime = tick();
    page.order = counter_;
    // The call stands outside the assertion because Q_ASSERT_X does not evaluate its condition in
    // builds without assertions; inside it, rows would lose their values there.
    const auto failure = setPageValues(page, *ds, properties);
    Q_ASSERT_X(!failure, "FakeNotion::addRow", failure ? qPrintable(*failure) : "");
    pages_[page.id] = page;
    return page.id;
}

// Tries pages first, then databases, then data sources, and ignores an unknown id. Trashing a
// database sets only its own flag; dataSourceTrashed() works out what that means for its data
// sources. Unlike a PATCH, this leaves a page's last edited time alone.
void FakeNotion::setTrashed(const QString& id, bool trashed)
{
    const QString key = canonicalID(id);
    if (auto* p = pageState(key)) {
        p->trashed = trashed;
    } else if (auto* db = database(key)) {
        db->trashed = trashed;
    } else if (auto* ds = dataSource(key)) {
        ds->trashed = trashed;
    }
}

QJsonObject FakeNotion::titleValue(const QString& text)
{
    return {{QStringLiteral("title"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                             {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), text}}}}}}};
}

// Empty text becomes an empty array, the form that clears a text property, instead of one element
// with empty content. A filter on is_empty matches either form, since it looks at the joined text.
QJsonObject FakeNotion::richTextValue(const QString& text)
{
    QJsonArray array;
    if (!text.isEmpty()) {
        array.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), text}}}});
    }
    return {{QStringLiteral("rich_text"), array}};
}

QJsonObject FakeNotion::checkboxValue(bool value) { return {{QStringLiteral("checkbox"), value}}; }

QJsonObject FakeNotion::selectValue(const QString& name)
{
    return {{QStringLiteral("select"), QJsonObject{{QStringLiteral("name"), name}}}};
}

QJsonObject FakeNotion::multiSelectValue(const QStringList& names)
{
    QJsonArray array;
    for (const QString& n : names) {
        array.append(QJsonObject{{QStringLiteral("name"), n}});
    }
    return {{QStringLiteral("multi_select"), array}};
}

// The text is stored as given and later compared as text, so its exact spelling matters to
// filters: "2026-03-01" does not equal "2026-03-01T00:00:00Z".
QJsonObject FakeNotion::dateValue(const QString& start)
{
    return {{QStringLiteral("date"), QJsonObject{{QStringLiteral("start"), start}}}};
}

// ---- inspection ------------------------------------------------------------

void FakeNotion::inject(Injection injection) { injections_.push_back(std::move(injection)); }

// The prefix is compared with the decoded path below the base URL, without a leading slash.
// "pages" therefore finds both "pages" and "pages/<id>", and an empty prefix finds every path for
// the method. Results are copies in the order the requests were logged.
std::vector<FakeNotion::LoggedRequest> FakeNotion::requests(const QString& method, const QString& pathPrefix) const
{
    std::vector<LoggedRequest> out;
    for (const auto& r : log_) {
        if (r.method == method && r.path.startsWith(pathPrefix)) {
            out.push_back(r);
        }
    }
    return out;
}

// Counts attempts, not successes: a write that was refused or met an injected failure is included.
// That lets a test show that a client did not even try to write.
int FakeNotion::writeCount() const
{
    return int(std::count_if(log_.begin(), log_.end(), [](const LoggedRequest& r) { return r.isWrite(); }));
}

// The title must match exactly, including case, and trashed databases are left out. Sorting by
// order returns them oldest first, so a test that finds two can tell which one came later.
QStringList FakeNotion::databasesTitled(const QString& title, const QString& parentPageID) const
{
    std::vector<const DatabaseState*> found;
    for (const auto& [id, db] : databases_) {
        if (!db.trashed && db.title == title && db.parentPageID == canonicalID(parentPageID)) {
            found.push_back(&db);
        }
    }
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->order < b->order; });
    QStringList ids;
    for (auto* db : found) {
        ids.append(db->id);
    }
    return ids;
}

QStringList FakeNotion::dataSourcesOf(const QString& databaseID) const
{
    const DatabaseState* db = database(databaseID);
    return db ? db->dataSources : QStringList{};
}

// Gives the properties exactly as a GET of the data source would show them, keyed by name. An
// unknown id gives an empty object.
QJsonObject FakeNotion::schema(const QString& dataSourceID) const
{
    const DataSourceState* ds = dataSource(dataSourceID);
    return ds ? dataSourceJson(*ds).value(QStringLiteral("properties")).toObject() : QJsonObject{};
}

// Sorted by text and not in schema order, so an expected list has to be written in sorted order
// too.
QStringList FakeNotion::propertyNames(const QString& dataSourceID) const
{
    QStringList names;
    if (const DataSourceState* ds = dataSource(dataSourceID)) {
        for (const auto& p : ds->properties) {
            names.append(p.name);
        }
    }
    names.sort();
    return names;
}

// Finds the property by its exact name, never by id. An unknown data source and an unknown
// property both give no value.
std::optional<QString> FakeNotion::propertyType(const QString& dataSourceID, const QString& name) const
{
    if (const DataSourceState* ds = dataSource(dataSourceID)) {
        for (const auto& p : ds->properties) {
            if (p.name == name) {
                return p.type;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> FakeNotion::propertyID(const QString& dataSourceID, const QString& name) const
{
    if (const DataSourceState* ds = dataSource(dataSourceID)) {
        for (const auto& p : ds->properties) {
            if (p.name == name) {
                return p.id;
            }
        }
    }
    return std::nullopt;
}

// Gives the same JSON that a client would receive. A trashed page is still returned, with in_trash
// set, while an unknown id gives an empty object.
QJsonObject FakeNotion::page(const QString& pageID) const
{
    const PageState* p = pageState(pageID);
    return p ? pageJson(*p) : QJsonObject{};
}

bool FakeNotion::pageExists(const QString& pageID) const { return pageState(pageID) != nullptr; }

// For a data source the answer includes the state of its database, but a row is judged by its own
// flag alone, even when its database is in the trash. An unknown id gives false, so for a page
// pageExists() is needed to tell "not trashed" from "not there".
bool FakeNotion::isTrashed(const QString& id) const
{
    if (const PageState* p = pageState(id)) {
        return p->trashed;
    }
    if (const DatabaseState* db = database(id)) {
        return db->trashed;
    }
    if (const DataSourceState* ds = dataSource(id)) {
        return dataSourceTrashed(*ds);
    }
    return false;
}

QStringList FakeNotion::rowsOf(const QString& dataSourceID) const
{
    std::vector<const PageState*> rows;
    const QString key = canonicalID(dataSourceID);
    for (const auto& [id, p] : pages_) {
        // A plain page has no data source id, and an unset optional never equals a string, so such
        // pages drop out here. Whether the data source itself is trashed plays no part, whereas
        // queryDataSource() answers 404 then.
        if (!p.trashed && p.dataSourceID == key) {
            rows.push_back(&p);
        }
    }
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->order < b->order; });
    QStringList ids;
    for (auto* p : rows) {
        ids.append(p->id);
    }
    return ids;
}

// ---- lookup ----------------------------------------------------------------

FakeNotion::DataSourceState* FakeNotion::dataSource(const QString& id)
{
    // This and the lookups below normalise the id first, so callers may pass it with or without
    // dashes. The pointer leads to the stored object itself: a change made through it takes effect
    // at once. An unknown id gives null.
    auto it = dataSources_.find(canonicalID(id));
    return it == dataSources_.end() ? nullptr : &it->second;
}
const FakeNotion::DataSourceState* FakeNotion::dataSource(const QString& id) const
{
    auto it = dataSources_.find(canonicalID(id));
    return it == dataSources_.end() ? nullptr : &it->second;
}
FakeNotion::DatabaseState* FakeNotion::database(const QString& id)
{
    auto it = databases_.find(canonicalID(id));
    return it == databases_.end() ? nullptr : &it->second;
}
const FakeNotion::DatabaseState* FakeNotion::database(const QString& id) const
{
    auto it = databases_.find(canonicalID(id));
    return it == databases_.end() ? nullptr : &it->second;
}
FakeNotion::PageState* FakeNotion::pageState(const QString& id)
{
    auto it = pages_.find(canonicalID(id));
    return it == pages_.end() ? nullptr : &it->second;
}
const FakeNotion::PageState* FakeNotion::pageState(const QString& id) const
{
    auto it = pages_.find(canonicalID(id));
    return it == pages_.end() ? nullptr : &it->second;
}

// Names are tried over the whole list before ids. A property that is named "title" but is not the
// title property is therefore found by "title" ahead of the real one, whose id is "title". Merging
// the two loops would make the result depend on the order of properties.
FakeNotion::PropertyState* FakeNotion::findProperty(DataSourceState& ds, const QString& nameOrID)
{
    for (auto& p : ds.properties) {
        if (p.name == nameOrID) {
            return &p;
        }
    }
    for (auto& p : ds.properties) {
        if (p.id == nameOrID) {
            return &p;
        }
    }
    return nullptr;
}

// The cast is sound only as long as the other overload just reads; the result goes back to const
// here. Changing anything inside that overload would alter state behind const callers such as
// matches().
const FakeNotion::PropertyState* FakeNotion::findProperty(const DataSourceState& ds, const QString& nameOrID)
{
    return findProperty(const_cast<DataSourceState&>(ds), nameOrID);
}

// A data source counts as trashed through its own flag or its database's. Since the database's
// flag is not copied down, restoring the database restores its data sources, except one that was
// trashed by itself.
bool FakeNotion::dataSourceTrashed(const DataSourceState& ds) const
{
    const DatabaseState* db = database(ds.databaseID);
    return ds.trashed || (db && db->trashed);
}

// ---- JSON forms ------------------------------------------------------------

QJsonObject FakeNotion::propertySchemaJson(const PropertyState& p) const
{
    // The response repeats the type as a key that holds its configuration. For types other than
    // select and multi_select the configuration stays an empty object, but the key is still there.
    QJsonObject config;
    if (p.type == QLatin1String("select") || p.type == QLatin1String("multi_select")) {
        QJsonArray options;
        for (const auto& o : p.options) {
            // The option id is made from the name, so "In Progress" becomes "opt-in-progress".
            // propertyValueJson() uses the same formula, and the two must stay alike for a row's
            // value to point at an option of the schema.
            options.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("opt-") + o.name.toLower().replace(u' ', u'-')},
                                       {QStringLiteral("name"), o.name},
                                       {QStringLiteral("color"), o.color},
                                       {QStringLiteral("description"), QJsonValue()}});
        }
        config.insert(QStringLiteral("options"), options);
    }
    return QJsonObject{{QStringLiteral("id"), p.id},
                       {QStringLiteral("name"), p.name},
                       {QStringLiteral("description"), QString()},
                       {QStringLiteral("type"), p.type},
                       {p.type, config}};
}

// Properties are keyed by name, so if two had the same name the later one would hide the earlier.
// Both in_trash and archived show the combined state from dataSourceTrashed(), not only the data
// source's own flag.
QJsonObject FakeNotion::dataSourceJson(const DataSourceState& ds) const
{
    QJsonObject properties;
    for (const auto& p : ds.properties) {
        properties.insert(p.name, propertySchemaJson(p));
    }
    const DatabaseState* db = database(ds.databaseID);
    const bool trashed = dataSourceTrashed(ds);
    return QJsonObject{
        {QStringLiteral("object"), QStringLiteral("data_source")},
        {QStringLiteral("id"), ds.id},
        {QStringLiteral("title"), titleArray(ds.name)},
        {QStringLiteral("parent"), QJsonObject{{QStringLiteral("type"), QStringLiteral("database_id")},
                                               {QStringLiteral("database_id"), ds.databaseID}}},
        {QStringLiteral("database_parent"), QJsonObject{{QStringLiteral("type"), QStringLiteral("page_id")},
                                                        {QStringLiteral("page_id"), db ? db->parentPageID : QString()}}},
        {QStringLiteral("in_trash"), trashed},
        {QStringLiteral("archived"), trashed},
        {QStringLiteral("properties"), properties},
    };
}

// Data sources appear with id and name only, so a client has to fetch each one to learn its
// properties. Trashed data sources stay in the list.
QJsonObject FakeNotion::databaseJson(const DatabaseState& db) const
{
    QJsonArray sources;
    for (const QString& id : db.dataSources) {
        const DataSourceState* ds = dataSource(id);
        sources.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), ds ? ds->name : QString()}});
    }
    return QJsonObject{
        {QStringLiteral("object"), QStringLiteral("database")},
        {QStringLiteral("id"), db.id},
        {QStringLiteral("title"), titleArray(db.title)},
        {QStringLiteral("parent"), QJsonObject{{QStringLiteral("type"), QStringLiteral("page_id")},
                                               {QStringLiteral("page_id"), db.parentPageID}}},
        {QStringLiteral("is_inline"), false},
        {QStringLiteral("in_trash"), db.trashed},
        {QStringLiteral("archived"), db.trashed},
        {QStringLiteral("data_sources"), sources},
    };
}

// Turns a value stored in request form into response form. Values are looked up by property id, so
// a rename does not lose them. A property the row has never been given shows its type's empty
// form: an empty array for texts and multi_select, false for a checkbox, null for select and date.
QJsonValue FakeNotion::propertyValueJson(const PageState& page, const PropertyState& p) const
{
    const QJsonValue stored = page.values.value(p.id);
    if (p.type == QLatin1String("title") || p.type == QLatin1String("rich_text")) {
        QJsonArray out;
        for (const QJsonValue& element : stored.toArray()) {
            const QJsonObject text = element.toObject().value(QStringLiteral("text")).toObject();
            const QJsonValue link = text.value(QStringLiteral("link")).toObject().value(QStringLiteral("url"));
            out.append(richTextOut(text.value(QStringLiteral("content")).toString(),
                                   link.isString() ? std::optional<QString>(link.toString()) : std::nullopt));
        }
        return out;
    }
    if (p.type == QLatin1String("checkbox")) {
        return stored.toBool(false);
    }
    if (p.type == QLatin1String("select")) {
        if (!stored.isObject()) {
            return QJsonValue();
        }
        const QString name = stored.toObject().value(QStringLiteral("name")).toString();
        return QJsonObject{{QStringLiteral("id"), QStringLiteral("opt-") + name.toLower().replace(u' ', u'-')},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("color"), QStringLiteral("default")}};
    }
    if (p.type == QLatin1String("multi_select")) {
        QJsonArray out;
        for (const QJsonValue& v : stored.toArray()) {
            const QString name = v.toObject().value(QStringLiteral("name")).toString();
            out.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("opt-") + name.toLower().replace(u' ', u'-')},
                                   {QStringLiteral("name"), name},
                                   {QStringLiteral("color"), QStringLiteral("default")}});
        }
        return out;
    }
    if (p.type == QLatin1String("date")) {
        if (!stored.isObject()) {
            return QJsonValue();
        }
        // Only the start is carried over; an end or time zone sent by a client is not shown again.
        return QJsonObject{{QStringLiteral("start"), stored.toObject().value(QStringLiteral("start"))},
                           {QStringLiteral("end"), QJsonValue()},
                           {QStringLiteral("time_zone"), QJsonValue()}};
    }
    if (p.type == QLatin1String("created_time")) {
        return timestamp(page.createdTime);
    }
    if (p.type == QLatin1String("last_edited_time")) {
        return timestamp(page.lastEditedTime);
    }
    // Types without special handling, such as number or url, come back as they were sent. An
    // undefined value has to become null, because QJsonObject leaves out a key whose value is
    // undefined and the property would lose its type key.
    return stored.isUndefined() ? QJsonValue() : stored;
}

// Walks the current schema and not the stored values, so a property added later appears at once on
// older rows with its empty form. A page without a data source gets a single title property and
// the workspace as parent.
QJsonObject FakeNotion::pageJson(const PageState& page) const
{
    QJsonObject properties;
    QJsonObject parent;
    if (page.dataSourceID) {
        const DataSourceState* ds = dataSource(*page.dataSourceID);
        if (ds) {
            for (const auto& p : ds->properties) {
                properties.insert(p.name, QJsonObject{{QStringLiteral("id"), p.id},
                                                      {QStringLiteral("type"), p.type},
                                                      {p.type, propertyValueJson(page, p)}});
            }
            parent = QJsonObject{{QStringLiteral("type"), QStringLiteral("data_source_id")},
                                 {QStringLiteral("data_source_id"), ds->id},
                                 {QStringLiteral("database_id"), ds->databaseID}};
        }
    } else {
        properties.insert(QStringLiteral("title"), QJsonObject{{QStringLiteral("id"), QStringLiteral("title")},
                                                               {QStringLiteral("type"), QStringLiteral("title")},
                                                               {QStringLiteral("title"), titleArray(page.title)}});
        parent = QJsonObject{{QStringLiteral("type"), QStringLiteral("workspace")}, {QStringLiteral("workspace"), true}};
    }
    return QJsonObject{
        {QStringLiteral("object"), QStringLiteral("page")},
        {QStringLiteral("id"), page.id},
        {QStringLiteral("created_time"), timestamp(page.createdTime)},
        {QStringLiteral("last_edited_time"), timestamp(page.lastEditedTime)},
        {QStringLiteral("in_trash"), page.trashed},
        {QStringLiteral("archived"), page.trashed},
        {QStringLiteral("url"), QStringLiteral("https://www.notion.so/") + hexDigits(page.id)},
        {QStringLiteral("public_url"), QJsonValue()},
        {QStringLiteral("parent"), parent},
        {QStringLiteral("properties"), properties},
    };
}

QJsonObject FakeNotion::searchResultJson(const DataSourceState& ds) const { return dataSourceJson(ds); }

// ---- the exchange ----------------------------------------------------------

FakeNotion::Answer FakeNotion::error(int status, const QString& code, const QString& message) const
{
    // The status is given twice, as the HTTP status and inside the body. Built here but not
    // logged; answer() logs whatever finally goes out.
    Answer a;
    a.statusCode = status;
    a.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
    a.body = json::serialize(QJsonObject{{QStringLiteral("object"), QStringLiteral("error")},
                                         {QStringLiteral("status"), status},
                                         {QStringLiteral("code"), code},
                                         {QStringLiteral("message"), message}});
    return a;
}

FakeNotion::Answer FakeNotion::ok(const QJsonValue& value) const
{
    Answer a;
    a.statusCode = 200;
    a.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
    a.body = json::serialize(value);
    return a;
}

// Handles one exchange and logs it exactly once, whichever way it ends. Injections come before the
// URL, token and version checks, so a scripted failure hits even a request that would have been
// refused. Only a scripted transport failure, or a respond function that throws, makes it throw
// instead of returning an answer.
FakeNotion::Answer FakeNotion::answer(const QString& method, const QString& url, const QMap<QString, QString>& headers,
                                      const std::optional<QByteArray>& body)
{
    LoggedRequest logged;
    logged.method = method;
    logged.url = url;
    logged.headers = headers;
    logged.body = body;

    // The path below the base URL, one decoded segment at a time.
    QStringList segments;
    const QUrl parsed(url, QUrl::StrictMode);
    const QUrl base(baseURL_);
    QString basePath = base.path(QUrl::FullyEncoded);
    // The path is kept encoded until it has been split at slashes. A segment "a%2Fb" thus stays
    // one segment and is decoded to "a/b"; decoding first would turn it into two and send the
    // request to another route.
    QString path = parsed.path(QUrl::FullyEncoded);
    // QUrl::port() gives -1 when the URL names no port, so a base URL without one and a request
    // that spells out the default port do not count as the same origin.
    const bool sameOrigin = parsed.scheme() == base.scheme() && parsed.host() == base.host() && parsed.port() == base.port();
    // The added slash makes the base end at a segment boundary: with base path "/v1", a path
    // "/v10/pages" does not match. When nothing matches, segments stays empty and the request is
    // refused as an invalid URL further down.
    if (sameOrigin && path.startsWith(basePath + u'/')) {
        for (const QString& s : path.mid(basePath.size() + 1).split(u'/')) {
            segments.append(QUrl::fromPercentEncoding(s.toUtf8()));
        }
    }
    logged.path = segments.join(u'/');

    // Every answer that is returned leaves through here, so that the log holds the status actually
    // sent. A new early return has to use it too, or the request would be missing from the log.
    const auto finish = [&](Answer a) {
        logged.statusCode = a.statusCode;
        log_.push_back(logged);
        return a;
    };

    // The first matching injection in the order they were added wins, and a request uses up at
    // most one. An empty method matches every method, and an empty prefix every path.
    for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        if ((it->method.isEmpty() || it->method == method) && logged.path.startsWith(it->pathPrefix)) {
            // Copied before the count goes down, because erase() destroys the element and the
            // answer is still built from it. The iterator is not used after the erase, as each way
            // on from here returns or throws.
            Injection injection = *it;
            // With times 2 the injection serves two requests and is then removed. A count of zero
            // or less is never lowered, so such an injection stays for good.
            if (it->times > 0 && --it->times == 0) {
                injections_.erase(it);
            }
            // No answer exists in this case, so the request is logged here by hand, with status 0,
            // before the exception leaves.
            if (injection.transportFailure) {
                logged.statusCode = 0;
                log_.push_back(logged);
                throw OrlinError::transportFailure(QStringLiteral("Network request failed."));
            }
            if (injection.respond) {
                return finish(injection.respond(logged));
            }
            // Without a body the answer is a normal error in Notion's JSON form with the code
            // "injected". A given body is sent raw and without a content type, which allows broken
            // or non-JSON answers.
            Answer a = injection.body.isEmpty()
                ? error(injection.statusCode, QStringLiteral("injected"), injection.message)
                : Answer{injection.statusCode, {}, injection.body};
            if (injection.retryAfter) {
                a.headers.insert(QStringLiteral("Retry-After"), *injection.retryAfter);
            }
            return finish(a);
        }
    }

    // Reached by a request outside the base URL. The check follows the injections, so an injection
    // with an empty prefix can still answer such a request, whose logged path is empty.
    if (segments.isEmpty()) {
        return finish(error(400, QStringLiteral("invalid_request_url"), QStringLiteral("Invalid request URL.")));
    }
    if (headerValue(headers, QStringLiteral("Authorization")) != QStringLiteral("Bearer ") + token_) {
        return finish(error(401, QStringLiteral("unauthorized"), QStringLiteral("API token is invalid.")));
    }
    if (headerValue(headers, QStringLiteral("Notion-Version")).isEmpty()) {
        return finish(error(400, QStringLiteral("missing_version"),
                            QStringLiteral("Notion-Version header failed validation: Notion-Version header should be defined.")));
    }

    QJsonObject object;
    // An empty body is not parsed and counts as an empty object, since parsing nothing would be a
    // JSON error. Its presence still matters below: route() refuses a GET that has a body, even an
    // empty one.
    if (body && !body->isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(*body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            return finish(error(400, QStringLiteral("invalid_json"), QStringLiteral("Error parsing JSON body.")));
        }
        object = doc.object();
    }
    return finish(route(method, segments, object, body.has_value()));
}

FakeNotion::Answer FakeNotion::route(const QString& method, const QStringList& s, const QJsonObject& body, bool hasBody)
{
    // Compares the method and the whole path by segments, where "*" stands for one segment of
    // whatever content. The number of segments must be equal, so "data_sources/x/query" does not
    // match the shape of "data_sources/x".
    const auto is = [&](const char* m, std::initializer_list<const char*> shape) {
        if (method != QLatin1String(m) || s.size() != qsizetype(shape.size())) {
            return false;
        }
        qsizetype i = 0;
        for (const char* part : shape) {
            if (part[0] != '*' && s.at(i) != QLatin1String(part)) {
                return false;
            }
            ++i;
        }
        return true;
    };
    if (method == QLatin1String("GET") && hasBody) {
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("A GET request carries no body."));
    }
    if (is("GET", {"pages", "*"})) {
        return getPage(s.at(1));
    }
    if (is("POST", {"pages"})) {
        return createPage(body);
    }
    if (is("PATCH", {"pages", "*"})) {
        return patchPage(s.at(1), body);
    }
    if (is("POST", {"search"})) {
        return search(body);
    }
    if (is("POST", {"databases"})) {
        return createDatabase(body);
    }
    if (is("GET", {"databases", "*"})) {
        return getDatabase(s.at(1));
    }
    if (is("GET", {"data_sources", "*"})) {
        return getDataSource(s.at(1));
    }
    if (is("PATCH", {"data_sources", "*"})) {
        return patchDataSource(s.at(1), body);
    }
    if (is("POST", {"data_sources", "*", "query"})) {
        return queryDataSource(s.at(1), body);
    }
    // Whatever has no route ends here, including a known path with the wrong method, such as a
    // DELETE of a page.
    return error(400, QStringLiteral("invalid_request_url"), QStringLiteral("Invalid request URL."));
}

// A trashed page is still answered with 200 and in_trash set; only an unknown id gives 404.
// patchPage() calls this to get the same 404.
FakeNotion::Answer FakeNotion::getPage(const QString& id)
{
    const PageState* p = pageState(id);
    if (!p) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find page with ID: %1. Make sure the relevant pages and databases are shared with your integration.")
                         .arg(canonicalID(id)));
    }
    return ok(pageJson(*p));
}

// Returns the text of the first problem found, or nothing on success. Row creation, page updates
// and addRow() share it, so seeded rows obey the same rules as a client's.
std::optional<QString> FakeNotion::setPageValues(PageState& page, DataSourceState& ds, const QJsonObject& properties)
{
    // Checks everything before changing anything: Notion applies a body whole or not at all.
    std::vector<std::pair<PropertyState*, QJsonValue>> changes;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // A key may be the name or the id of a property. The collected pointers lead into the data
        // source's own property list, so nothing may be added to or removed from that list until
        // the second loop is done.
        PropertyState* p = findProperty(ds, it.key());
        if (!p) {
            return QStringLiteral("%1 is not a property that exists.").arg(it.key());
        }
        const QJsonObject value = it.value().toObject();
        // The value must carry the property's type as key: for a checkbox named Done, {"Done":
        // {"checkbox": true}} passes, while a bare true is refused.
        if (!it.value().isObject() || !value.contains(p->type)) {
            return QStringLiteral("%1 is expected to be %2.").arg(it.key(), p->type);
        }
        if (isComputed(p->type)) {
            return QStringLiteral("Cannot update a %1 property.").arg(p->type);
        }
        const QJsonValue inner = value.value(p->type);
        const QString where = QStringLiteral("body.properties.%1.%2").arg(it.key(), p->type);
        if (p->type == QLatin1String("title") || p->type == QLatin1String("rich_text")) {
            if (auto failure = checkRichText(inner, where)) {
                return failure;
            }
        } else if (p->type == QLatin1String("checkbox")) {
            if (!inner.isBool()) {
                return QStringLiteral("%1 should be a boolean.").arg(where);
            }
        } else if (p->type == QLatin1String("select")) {
            // Null is accepted because it clears the selection; an object without a name is
            // refused. The date check below follows the same pattern with start.
            if (!inner.isNull() && !inner.toObject().value(QStringLiteral("name")).isString()) {
                return QStringLiteral("%1 should be an object with a name, or null.").arg(where);
            }
        } else if (p->type == QLatin1String("multi_select")) {
            if (!inner.isArray()) {
                return QStringLiteral("%1 should be an array.").arg(where);
            }
            for (const QJsonValue& v : inner.toArray()) {
                if (!v.toObject().value(QStringLiteral("name")).isString()) {
                    return QStringLiteral("%1 options should have a name.").arg(where);
                }
            }
        } else if (p->type == QLatin1String("date")) {
            if (!inner.isNull() && !inner.toObject().value(QStringLiteral("start")).isString()) {
                return QStringLiteral("%1.start should be defined.").arg(where);
            }
        }
        // A type without a branch above, such as number or url, arrives here with its content
        // unchecked.
        changes.emplace_back(p, inner);
    }
    // Nothing in this second pass can fail, which is what makes the whole change apply or not at
    // all. A new check belongs in the loop above.
    for (auto& [p, inner] : changes) {
        // Selecting an option that does not exist yet creates it, as Notion does.
        const auto ensureOption = [p = p](const QString& name) {
            // Option names are compared with regard to case, so "Open" and "open" become two
            // options. A name that is already known leaves the option and its color as they are.
            if (std::none_of(p->options.begin(), p->options.end(), [&](const SelectOption& o) { return o.name == name; })) {
                p->options.push_back({name, QStringLiteral("default")});
            }
        };
        if (p->type == QLatin1String("select") && inner.isObject()) {
            ensureOption(inner.toObject().value(QStringLiteral("name")).toString());
        } else if (p->type == QLatin1String("multi_select")) {
            for (const QJsonValue& v : inner.toArray()) {
                ensureOption(v.toObject().value(QStringLiteral("name")).toString());
            }
        }
        // Stored in request form under the property's id, nulls included. propertyValueJson()
        // turns it into response form on each read.
        page.values.insert(p->id, inner);
    }
    return std::nullopt;
}

FakeNotion::Answer FakeNotion::createPage(const QJsonObject& body)
{
    const QJsonObject parent = body.value(QStringLiteral("parent")).toObject();
    // Only a data_source_id is accepted as parent; a body that names a database or a page instead
    // is refused as invalid.
    const QJsonValue dsID = parent.value(QStringLiteral("data_source_id"));
    if (!dsID.isString()) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("body.parent.data_source_id should be defined."));
    }
    DataSourceState* ds = dataSource(dsID.toString());
    if (!ds) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find data_source with ID: %1.").arg(dsID.toString()));
    }
    if (dataSourceTrashed(*ds)) {
        return error(400, QStringLiteral("validation_error"),
                     QStringLiteral("Can't edit block that is archived. You must unarchive the block before editing."));
    }
    PageState page;
    page.id = newID("eeee");
    page.dataSourceID = ds->id;
    // The page is still a local object here, so a refused body leaves no half-made row behind. The
    // clock has not moved yet either, though the id has already used up a number.
    if (auto failure = setPageValues(page, *ds, body.value(QStringLiteral("properties")).toObject())) {
        return error(400, QStringLiteral("validation_error"), *failure);
    }
    page.createdTime = page.lastEditedTime = tick();
    page.order = counter_;
    pages_[page.id] = page;
    return ok(pageJson(page));
}

FakeNotion::Answer FakeNotion::patchPage(const QString& id, const QJsonObject& body)
{
    PageState* page = pageState(id);
    if (!page) {
        return getPage(id);
    }
    // in_trash takes precedence when a body has both keys; archived is read only when in_trash is
    // absent.
    const QJsonValue trash = body.contains(QStringLiteral("in_trash")) ? body.value(QStringLiteral("in_trash"))
                                                                        : body.value(QStringLiteral("archived"));
    // A trashed page accepts a change only if the same body also restores it. With {"in_trash":
    // false, "properties": ...} both take effect, while properties alone, or in_trash true once
    // more, are refused.
    if (page->trashed && !(trash.isBool() && !trash.toBool())) {
        return error(400, QStringLiteral("validation_error"),
                     QStringLiteral("Can't edit block that is archived. You must unarchive the block before editing."));
    }
    if (body.contains(QStringLiteral("properties"))) {
        DataSourceState* ds = page->dataSourceID ? dataSource(*page->dataSourceID) : nullptr;
        if (!ds) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("This page has no such properties."));
        }
        // Values are applied before the trash flag, so when they are refused the page keeps its
        // old flag too.
        if (auto failure = setPageValues(*page, *ds, body.value(QStringLiteral("properties")).toObject())) {
            return error(400, QStringLiteral("validation_error"), *failure);
        }
    }
    if (trash.isBool()) {
        page->trashed = trash.toBool();
    }
    // Reached by every accepted PATCH, even one with an empty body, so the edit time moves
    // although no value changed.
    page->lastEditedTime = tick();
    return ok(pageJson(*page));
}

FakeNotion::Answer FakeNotion::search(const QJsonObject& body)
{
    const QString query = body.value(QStringLiteral("query")).toString();
    const QJsonObject filter = body.value(QStringLiteral("filter")).toObject();
    // A missing page_size, or one that is not a whole number, counts as 100.
    const int pageSize = body.value(QStringLiteral("page_size")).toInt(100);
    if (pageSize < 1 || pageSize > 100) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("body.page_size should be ≤ `100`."));
    }
    if (!filter.isEmpty() && filter.value(QStringLiteral("property")) != QLatin1String("object")) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("body.filter.property should be `\"object\"`."));
    }
    if (!filter.isEmpty() && filter.value(QStringLiteral("value")) != QLatin1String("data_source")
        && filter.value(QStringLiteral("value")) != QLatin1String("page")) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("body.filter.value should be page or data_source."));
    }
    std::vector<const DataSourceState*> hits;
    // Only data sources are ever found; a filter for pages is accepted but gives an empty list.
    // Trashed data sources are not left out, so a client has to look at in_trash itself.
    if (filter.value(QStringLiteral("value")) != QLatin1String("page")) {
        for (const auto& [id, ds] : dataSources_) {
            if (query.isEmpty() || ds.name.contains(query, Qt::CaseInsensitive)) {
                hits.push_back(&ds);
            }
        }
    }
    // Paging needs the same order on each call. Creation order gives that, and new data sources
    // are added at the end without shifting earlier pages.
    std::sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->order < b->order; });

    size_t start = 0;
    if (body.contains(QStringLiteral("start_cursor"))) {
        const QString cursor = body.value(QStringLiteral("start_cursor")).toString();
        // The cursor is the id of the first item of the next page. It is looked up among the
        // current hits, so a cursor used with a different query that no longer finds that item is
        // refused.
        auto it = std::find_if(hits.begin(), hits.end(), [&](auto* ds) { return ds->id == cursor; });
        if (it == hits.end()) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("start_cursor provided is invalid: %1").arg(cursor));
        }
        start = size_t(it - hits.begin());
    }
    // The smaller of the two limits applies, so a page can be shorter than requested. With
    // page_size 100, a limit of 2 and five hits, the pages hold 2, 2 and 1 items, and has_more is
    // true for the first two. A client that trusts the count instead of has_more would stop too
    // early.
    const size_t limit = size_t(std::min(pageSize, searchPageLimit_));
    QJsonArray results;
    size_t i = start;
    for (; i < hits.size() && i < start + limit; ++i) {
        results.append(searchResultJson(*hits[i]));
    }
    const bool more = i < hits.size();
    return ok(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                          {QStringLiteral("results"), results},
                          {QStringLiteral("has_more"), more},
                          {QStringLiteral("next_cursor"), more ? QJsonValue(hits[i]->id) : QJsonValue()},
                          {QStringLiteral("type"), QStringLiteral("page_or_data_source")}});
}

// Reads a property's type and options into a property that may be new or already in use. On
// failure it can leave the target half changed, so callers pass one they can throw away: a fresh
// object, or one inside a copy of the data source.
std::optional<QString> FakeNotion::readDefinition(const QJsonObject& definition, PropertyState& into)
{
    QString type;
    for (const QString& t : kKnownTypes) {
        if (definition.contains(t)) {
            type = t;
            break;
        }
    }
    if (type.isEmpty()) {
        return QStringLiteral("The property definition names no property type.");
    }
    // Options go only when the type changes. A select defined again as select without an options
    // list keeps the ones it had.
    if (into.type != type) {
        into.options.clear();
    }
    into.type = type;
    if (type == QLatin1String("select") || type == QLatin1String("multi_select")) {
        const QJsonValue options = definition.value(type).toObject().value(QStringLiteral("options"));
        if (options.isArray()) {
            // A given list replaces the old one as a whole and is not merged, so a client that
            // adds an option has to send the existing ones too. An empty list removes them all.
            into.options.clear();
            for (const QJsonValue& o : options.toArray()) {
                const QJsonObject option = o.toObject();
                if (!option.value(QStringLiteral("name")).isString()) {
                    return QStringLiteral("An option needs a name.");
                }
                into.options.push_back({option.value(QStringLiteral("name")).toString(),
                                        option.value(QStringLiteral("color")).toString(QStringLiteral("default"))});
            }
        }
    }
    return std::nullopt;
}

FakeNotion::Answer FakeNotion::createDatabase(const QJsonObject& body)
{
    const QJsonObject parent = body.value(QStringLiteral("parent")).toObject();
    const QString parentID = parent.value(QStringLiteral("page_id")).toString();
    const PageState* parentPage = pageState(parentID);
    // A row is a page as well but belongs to a data source; it cannot hold a database here and
    // gets the same 404 as an unknown page.
    if (!parentPage || parentPage->dataSourceID) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find page with ID: %1.").arg(parentID));
    }
    if (parentPage->trashed) {
        return error(400, QStringLiteral("validation_error"),
                     QStringLiteral("Can't edit block that is archived. You must unarchive the block before editing."));
    }
    QString title;
    for (const QJsonValue& t : body.value(QStringLiteral("title")).toArray()) {
        title += t.toObject().value(QStringLiteral("text")).toObject().value(QStringLiteral("content")).toString();
    }
    const QJsonObject properties =
        body.value(QStringLiteral("initial_data_source")).toObject().value(QStringLiteral("properties")).toObject();
    std::vector<Property> declared;
    int titles = 0;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        PropertyState p;
        // Each definition is read into a fresh object and nothing is stored until all have passed,
        // so a refused request leaves no database behind.
        if (auto failure = readDefinition(it.value().toObject(), p)) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("%1: %2").arg(it.key(), *failure));
        }
        titles += p.type == QLatin1String("title") ? 1 : 0;
        declared.push_back({it.key(), p.type, p.options, std::nullopt});
    }
    // Both none and two title properties are refused. An absent initial_data_source gives no
    // properties at all and therefore fails here too.
    if (titles != 1) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("A data source needs exactly one title property."));
    }
    const QString id = addDatabase(parentID, title, declared);
    return ok(databaseJson(*database(id)));
}

// Answers for a trashed database as well, with in_trash set; only an unknown id gives 404.
// getDataSource() behaves the same way.
FakeNotion::Answer FakeNotion::getDatabase(const QString& id)
{
    const DatabaseState* db = database(id);
    if (!db) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find database with ID: %1.").arg(canonicalID(id)));
    }
    return ok(databaseJson(*db));
}

FakeNotion::Answer FakeNotion::getDataSource(const QString& id)
{
    const DataSourceState* ds = dataSource(id);
    if (!ds) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find data_source with ID: %1.").arg(canonicalID(id)));
    }
    return ok(dataSourceJson(*ds));
}

FakeNotion::Answer FakeNotion::patchDataSource(const QString& id, const QJsonObject& body)
{
    DataSourceState* ds = dataSource(id);
    if (!ds) {
        return getDataSource(id);
    }
    if (dataSourceTrashed(*ds)) {
        return error(400, QStringLiteral("validation_error"),
                     QStringLiteral("Can't edit block that is archived. You must unarchive the block before editing."));
    }
    // Validated on a copy so that a refused body changes nothing.
    DataSourceState changed = *ds;
    // Only the properties of the body are read; other keys, such as a title, have no effect.
    const QJsonObject properties = body.value(QStringLiteral("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // Looked up in the copy, so each entry sees what earlier entries of the same body did. A
        // property removed by one entry cannot be found by a later one.
        PropertyState* existing = findProperty(changed, it.key());
        // Null means delete. It differs from an empty object, which changes nothing on an existing
        // property and is refused for a new one because it names no type.
        if (it.value().isNull()) {
            if (!existing) {
                return error(400, QStringLiteral("validation_error"),
                             QStringLiteral("Could not find property with name or id: %1").arg(it.key()));
            }
            if (existing->type == QLatin1String("title")) {
                return error(400, QStringLiteral("validation_error"), QStringLiteral("Cannot delete the title property."));
            }
            // The id is copied first because existing points into the very list that is about to
            // change; reading it during the erase could see a moved or destroyed element.
            const QString gone = existing->id;
            std::erase_if(changed.properties, [&](const PropertyState& p) { return p.id == gone; });
            continue;
        }
        const QJsonObject definition = it.value().toObject();
        if (existing) {
            if (definition.value(QStringLiteral("name")).isString()) {
                existing->name = definition.value(QStringLiteral("name")).toString();
            }
            // A definition may hold just a new name. readDefinition() would refuse that for lack
            // of a type, so it is called only when a type is named. A rename keeps the id, and
            // with it the values of the rows.
            bool namesType = false;
            for (const QString& t : kKnownTypes) {
                namesType = namesType || definition.contains(t);
            }
            if (namesType) {
                if (auto failure = readDefinition(definition, *existing)) {
                    return error(400, QStringLiteral("validation_error"), QStringLiteral("%1: %2").arg(it.key(), *failure));
                }
            }
            continue;
        }
        PropertyState p;
        // For a new property a name inside the definition wins over the key; without one the key
        // becomes the name.
        p.name = definition.value(QStringLiteral("name")).toString(it.key());
        if (auto failure = readDefinition(definition, p)) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("%1: %2").arg(it.key(), *failure));
        }
        if (p.type == QLatin1String("title")) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("A data source has one title property."));
        }
        p.id = newPropertyID();
        p.order = counter_;
        changed.properties.push_back(p);
    }
    // Values of removed or retyped properties go with them.
    for (auto& [pid, page] : pages_) {
        if (page.dataSourceID != ds->id) {
            continue;
        }
        // keys() returns a list of its own, which makes it possible to remove values while walking
        // it.
        for (const QString& key : page.values.keys()) {
            const auto now = std::find_if(changed.properties.begin(), changed.properties.end(),
                                          [&](const PropertyState& p) { return p.id == key; });
            // Compares the old schema in ds with the new one in changed, so this has to run before
            // ds is overwritten below. A value goes when its property is gone or has another type,
            // as when a select becomes rich_text; a rename alone keeps it, since the id is the
            // same.
            const auto before = std::find_if(ds->properties.begin(), ds->properties.end(),
                                             [&](const PropertyState& p) { return p.id == key; });
            if (now == changed.properties.end() || (before != ds->properties.end() && before->type != now->type)) {
                page.values.remove(key);
            }
        }
    }
    *ds = changed;
    return ok(dataSourceJson(*ds));
}

std::optional<QString> FakeNotion::matches(const QJsonObject& filter, const PageState& page, const DataSourceState& ds,
                                           bool& result) const
{
    // Compound filters come first and call this method again for each part, to whatever depth.
    // "and" starts from true and "or" from false, so an empty "and" keeps the row and an empty
    // "or" drops it. The result parameter means something only when no error text is returned.
    for (const char* compound : {"and", "or"}) {
        const QString key = QString::fromLatin1(compound);
        if (filter.contains(key)) {
            const bool isAnd = key == QLatin1String("and");
            result = isAnd;
            for (const QJsonValue& part : filter.value(key).toArray()) {
                bool partResult = false;
                // The parts are all evaluated even when the result is already settled, so a faulty
                // condition after a false one in an "and" is still reported.
                if (auto failure = matches(part.toObject(), page, ds, partResult)) {
                    return failure;
                }
                result = isAnd ? (result && partResult) : (result || partResult);
            }
            return std::nullopt;
        }
    }
    const QString name = filter.value(QStringLiteral("property")).toString();
    const PropertyState* p = findProperty(ds, name);
    if (!p) {
        return QStringLiteral("Could not find property with name or id: %1").arg(name);
    }
    QString filterType;
    for (const QString& t : kKnownTypes) {
        if (filter.contains(t)) {
            filterType = t;
        }
    }
    const bool textual = p->type == QLatin1String("title") || p->type == QLatin1String("rich_text");
    // The filter must name the property's own type, except that title and rich_text may stand in
    // for each other. A checkbox filter on a select is refused instead of quietly matching
    // nothing.
    if (filterType != p->type && !(textual && (filterType == QLatin1String("rich_text") || filterType == QLatin1String("title")))) {
        return QStringLiteral("body.filter: the filter type does not match the type of property %1 (%2).").arg(name, p->type);
    }
    const QJsonObject condition = filter.value(filterType).toObject();
    if (condition.size() != 1) {
        return QStringLiteral("body.filter.%1 should hold one condition.").arg(filterType);
    }
    const QString op = condition.begin().key();
    const QJsonValue operand = condition.begin().value();
    // Taken in response form, so a value the row was never given appears as its type's empty form.
    // The branches below reduce it to an empty flag, a text and a list of names that the operators
    // share.
    const QJsonValue value = propertyValueJson(page, *p);

    bool empty = false;
    QString text;
    QStringList names;
    if (textual) {
        text = plainTextOf(page.values.value(p->id));
        empty = text.isEmpty();
    } else if (p->type == QLatin1String("select")) {
        empty = value.isNull();
        text = value.toObject().value(QStringLiteral("name")).toString();
    } else if (p->type == QLatin1String("multi_select")) {
        for (const QJsonValue& v : value.toArray()) {
            names.append(v.toObject().value(QStringLiteral("name")).toString());
        }
        empty = names.isEmpty();
    } else if (p->type == QLatin1String("date")) {
        empty = value.isNull();
        text = value.toObject().value(QStringLiteral("start")).toString();
    } else if (p->type == QLatin1String("created_time") || p->type == QLatin1String("last_edited_time")) {
        empty = false;
        text = value.toString();
    }

    // Decided apart because a checkbox has no empty state. A row that never had a value reads as
    // false and so matches equals false; is_empty is refused.
    if (p->type == QLatin1String("checkbox")) {
        if (op == QLatin1String("equals")) {
            result = value.toBool() == operand.toBool();
        } else if (op == QLatin1String("does_not_equal")) {
            result = value.toBool() != operand.toBool();
        } else {
            return QStringLiteral("body.filter.checkbox.%1 is not a checkbox condition.").arg(op);
        }
        return std::nullopt;
    }
    if (op == QLatin1String("is_empty")) {
        result = empty;
    } else if (op == QLatin1String("is_not_empty")) {
        result = !empty;
    } else if (op == QLatin1String("equals")) {
        // An empty property does not equal anything, not even an empty operand. does_not_equal is
        // true for it unless the operand is empty too, so rows without a value are kept when a
        // filter excludes one option.
        result = !empty && text == operand.toString();
    } else if (op == QLatin1String("does_not_equal")) {
        result = text != operand.toString();
    } else if (op == QLatin1String("contains")) {
        // For multi_select an option's whole name must match, with regard to case. For the other
        // types a part of the text is enough and case is ignored: "ada" is contained in "Canada",
        // but an option "Canada" is not found by it.
        result = p->type == QLatin1String("multi_select") ? names.contains(operand.toString())
                                                           : text.contains(operand.toString(), Qt::CaseInsensitive);
    } else if (op == QLatin1String("does_not_contain")) {
        result = p->type == QLatin1String("multi_select") ? !names.contains(operand.toString())
                                                           : !text.contains(operand.toString(), Qt::CaseInsensitive);
    } else {
        return QStringLiteral("body.filter.%1.%2 is not supported.").arg(filterType, op);
    }
    return std::nullopt;
}

FakeNotion::Answer FakeNotion::queryDataSource(const QString& id, const QJsonObject& body)
{
    const DataSourceState* ds = dataSource(id);
    // A trashed data source cannot be queried and gives the same 404 as an unknown one, although
    // getDataSource() still returns it.
    if (!ds || dataSourceTrashed(*ds)) {
        return error(404, QStringLiteral("object_not_found"),
                     QStringLiteral("Could not find data_source with ID: %1.").arg(canonicalID(id)));
    }
    const int pageSize = body.value(QStringLiteral("page_size")).toInt(100);
    if (pageSize < 1 || pageSize > 100) {
        return error(400, QStringLiteral("validation_error"), QStringLiteral("body.page_size should be ≤ `100`."));
    }
    std::vector<const PageState*> rows;
    for (const auto& [pid, page] : pages_) {
        if (page.trashed || page.dataSourceID != ds->id) {
            continue;
        }
        if (body.contains(QStringLiteral("filter"))) {
            bool keep = false;
            if (auto failure = matches(body.value(QStringLiteral("filter")).toObject(), page, *ds, keep)) {
                return error(400, QStringLiteral("validation_error"), *failure);
            }
            if (!keep) {
                continue;
            }
        }
        rows.push_back(&page);
    }
    // Creation order is the base order. The stable sorts below keep it for rows whose timestamps
    // are equal.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->order < b->order; });
    const QJsonArray sorts = body.value(QStringLiteral("sorts")).toArray();
    // Runs from the last sort to the first, because each stable sort keeps the earlier order among
    // equals and the one applied last counts most. With sorts by created_time and then
    // last_edited_time, the edit time is applied first and the creation time last, which makes
    // creation time the main key.
    for (qsizetype i = sorts.size() - 1; i >= 0; --i) {
        const QJsonObject sort = sorts.at(i).toObject();
        const QString timestampName = sort.value(QStringLiteral("timestamp")).toString();
        const bool descending = sort.value(QStringLiteral("direction")) == QLatin1String("descending");
        if (timestampName != QLatin1String("created_time") && timestampName != QLatin1String("last_edited_time")) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("body.sorts: only timestamp sorts are supported."));
        }
        const bool created = timestampName == QLatin1String("created_time");
        std::stable_sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
            const QDateTime ta = created ? a->createdTime : a->lastEditedTime;
            const QDateTime tb = created ? b->createdTime : b->lastEditedTime;
            return descending ? ta > tb : ta < tb;
        });
    }
    size_t start = 0;
    if (body.contains(QStringLiteral("start_cursor"))) {
        const QString cursor = body.value(QStringLiteral("start_cursor")).toString();
        // The cursor is a row's id, looked up in the freshly filtered and sorted rows. If that row
        // has been trashed or no longer fits the filter since the previous page, the cursor is
        // refused; a client that changes rows while paging meets this.
        auto it = std::find_if(rows.begin(), rows.end(), [&](auto* p) { return p->id == cursor; });
        if (it == rows.end()) {
            return error(400, QStringLiteral("validation_error"), QStringLiteral("start_cursor provided is invalid: %1").arg(cursor));
        }
        start = size_t(it - rows.begin());
    }
    QJsonArray results;
    size_t i = start;
    // With five rows and page_size 2 the pages start at rows 0, 2 and 4. The first two name the
    // next start as next_cursor, and the last has null and has_more false.
    for (; i < rows.size() && i < start + size_t(pageSize); ++i) {
        results.append(pageJson(*rows[i]));
    }
    const bool more = i < rows.size();
    return ok(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                          {QStringLiteral("results"), results},
                          {QStringLiteral("has_more"), more},
                          {QStringLiteral("next_cursor"), more ? QJsonValue(rows[i]->id) : QJsonValue()},
                          {QStringLiteral("type"), QStringLiteral("page_or_data_source")}});
}

// ---- transport seam ----------------------------------------------------------

QCoro::Task<HTTPResponse> FakeNotion::send(HTTPRequest request)
{
    // Without this wait the coroutine never suspends and the answer is ready when the call
    // returns. With it the answer comes from the event loop, and the request is checked, applied
    // and logged only then, so a test can act while the call is in flight. The request is taken by
    // value, so it outlives the suspension.
    if (answersLater_) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    // A scripted transport failure is thrown in here and reaches the caller when it awaits the
    // task, like a real network error.
    const Answer a = answer(rawValue(request.method), request.url.text(), request.headers, request.body);
    HTTPResponse response;
    response.statusCode = a.statusCode;
    for (auto it = a.headers.cbegin(); it != a.headers.cend(); ++it) {
        // Names are lower-cased for the response, so an injected "Retry-After" has to be read as
        // "retry-after".
        response.headers.insert(it.key().toLower(), it.value());
    }
    response.body = a.body;
    co_return response;
}

} // namespace tt::test
