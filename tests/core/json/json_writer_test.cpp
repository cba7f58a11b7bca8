// The writer that goes straight from values to bytes must give exactly the
// bytes of the writer that builds a QJsonValue first: files written by one
// are read and compared by the other, and checksums are taken over them.

#include "core/json/json.h"
#include "core/models/account_store_document.h"
#include "core/models/notion_destinations.h"
#include "support/realistic_records.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>

using namespace tt;
using namespace tt::json;

namespace {

enum class Shade { light, darkBlue, quoted };

struct Everything {
    QString text;
    std::optional<QString> maybeText;
    qint64 big = 0;
    int small = 0;
    quint16 port = 0;
    bool flag = false;
    double ratio = 0;
    QUuid id;
    std::optional<QDateTime> when;
    std::optional<Url> link;
    Shade shade = Shade::light;
    std::vector<QString> list;
    QStringList tags;
    std::vector<std::vector<qint64>> nested;
    std::vector<Everything> children;
};

} // namespace

template <>
struct tt::EnumTraits<Shade> {
    static constexpr std::array<EnumCase<Shade>, 3> cases{
        {{Shade::light, "light"}, {Shade::darkBlue, "dark blue/ü"}, {Shade::quoted, "say \"hi\"\\"}}};
};

namespace {

void toJson(ObjectWriter& out, const Everything& v)
{
    // Keys set out of order, one of them twice, one of them as a temporary,
    // and a key that sorts differently as UTF-16 than as code points.
    out.set(QStringLiteral("text"), v.text);
    out.set(QStringLiteral("maybeText"), v.maybeText);
    out.set(QStringLiteral("big"), v.big);
    out.set(QStringLiteral("small"), v.small);
    out.set(QStringLiteral("port"), v.port);
    out.set(QStringLiteral("flag"), v.flag);
    out.set(QStringLiteral("ratio"), v.ratio);
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("when"), v.when);
    out.set(QStringLiteral("link"), v.link);
    out.set(QStringLiteral("shade"), v.shade);
    out.set(QStringLiteral("list"), v.list);
    out.set(QStringLiteral("tags"), v.tags);
    out.set(QStringLiteral("nested"), v.nested);
    out.set(QStringLiteral("children"), v.children);
    out.set(QStringLiteral("small"), v.small + 1);
    out.set(QStringLiteral("count"), qint64(v.list.size()));
    const QString local = v.text.left(3);
    out.set(QStringLiteral("head"), local);
    out.set(QString::fromUtf16(u"\U0001F600 key"), true);
    out.set(QString::fromUtf16(u"\uFFFD key"), false);
    out.setRaw(QStringLiteral("raw"), QJsonObject{{"z", 1}, {"a", QJsonArray{true, QJsonValue()}}});
}

void fromJson(const ObjectReader&, Everything&) {}

// Keys whose text is borrowed from one buffer: every object of the type sets
// keys at the same addresses, each time with the text of its own names.
char16_t borrowedKeyText[2];

struct BorrowedKeys {
    char16_t first = u'a';
    char16_t second = u'b';
    int one = 1;
    int two = 2;
};

void toJson(ObjectWriter& out, const BorrowedKeys& v)
{
    borrowedKeyText[0] = v.first;
    borrowedKeyText[1] = v.second;
    out.set(QString::fromRawData(reinterpret_cast<const QChar*>(&borrowedKeyText[0]), 1), v.one);
    out.set(QString::fromRawData(reinterpret_cast<const QChar*>(&borrowedKeyText[1]), 1), v.two);
}

void fromJson(const ObjectReader&, BorrowedKeys&) {}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QByteArray viaValue(const auto& value, Format format, Context context = {})
{
    return serialize(encode(value, context), format);
}

} // namespace

TEST(JsonWriter, RealisticDocumentsGiveTheSameBytesAsTheValueWriter)
{
    const AccountStoreDocument account = test::realisticAccountDocument(400);
    const StoreDocument captures = test::realisticCaptureDocument(400);
    for (const Format format : {Format::Pretty, Format::Compact}) {
        for (const Context context : {Context{DateStyle::WholeSecond}, Context{DateStyle::Fractional},
                                      Context{DateStyle::WholeSecond, true}}) {
            EXPECT_EQ(encodeBytes(account, format, context), viaValue(account, format, context));
            EXPECT_EQ(encodeBytes(captures, format, context), viaValue(captures, format, context));
        }
    }
    EXPECT_EQ(encodeBytes(AccountStoreDocument{}, Format::Pretty), viaValue(AccountStoreDocument{}, Format::Pretty));
    // A size hint only saves allocations.
    EXPECT_EQ(encodeBytes(account, Format::Pretty, {}, 1), encodeBytes(account, Format::Pretty, {}, 50'000'000));
}

TEST(JsonWriter, EdgeValuesGiveTheSameBytesAsTheValueWriter)
{
    Everything e;
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0};
    e.text = QString::fromUtf16(lone) + QString::fromUtf16(u"\"\\/\b\f\n\r\t\u0001\u001f\u007f é € 𝄞 \u2028 end") +
             QChar(0) + QChar(0xD83D);
    e.maybeText = QString();
    e.big = std::numeric_limits<qint64>::min();
    e.small = -42;
    e.port = 65535;
    e.flag = true;
    e.ratio = 0.1;
    e.id = QUuid("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    e.link = Url::parse(QStringLiteral("https://example.com/a b?x=ü#frag"));
    e.shade = Shade::quoted;
    e.list = {QString(), QStringLiteral("x")};
    e.nested = {{}, {std::numeric_limits<qint64>::max(), 0, -1}};
    Everything child;
    child.shade = Shade::darkBlue;
    child.ratio = 1e300;
    e.children = {child, Everything{}};

    const std::vector<std::optional<QDateTime>> dates = {
        std::nullopt,
        utc(2026, 3, 1, 9, 30, 0, 750),
        utc(1969, 12, 31, 23, 59, 59, 999),
        utc(1, 1, 1),
        utc(9999, 12, 31, 23, 59, 59, 999),
        utc(2000, 2, 29, 12),
        utc(1900, 3, 1),
        QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone("Asia/Tokyo")),
        QDateTime(QDate(2026, 7, 1), QTime(23, 30), Qt::OffsetFromUTC, -5 * 3600),
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime),
        QDateTime(),
        utc(10000, 1, 1),
        utc(-1, 12, 31, 23),
    };
    for (const auto& when : dates) {
        e.when = when;
        SCOPED_TRACE(when ? when->toString(Qt::ISODateWithMs).toStdString() : "no date");
        for (const Format format : {Format::Pretty, Format::Compact}) {
            for (const DateStyle style : {DateStyle::WholeSecond, DateStyle::Fractional}) {
                EXPECT_EQ(encodeBytes(e, format, Context{style}), viaValue(e, format, Context{style}));
            }
        }
    }
}

// Store files refuse what their reader would refuse, naming where it is,
// instead of writing a file that would not load.
TEST(JsonWriter, StoreFilesRefuseDatesTheirReaderWouldRefuse)
{
    const Context store{DateStyle::WholeSecond, true};
    AccountStoreDocument document = test::realisticAccountDocument(3);
    EXPECT_NO_THROW(encodeBytes(document, Format::Pretty, store));

    struct Case {
        const char* name;
        std::function<void(AccountStoreDocument&)> change;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"five-digit year", [](AccountStoreDocument& d) { d.aiPreference.updatedAt = utc(10000, 1, 1); }, "aiPreference.updatedAt"},
        {"negative year", [](AccountStoreDocument& d) { d.records.edit(1).record.createdAt = utc(-3, 1, 1); }, "records[1].record.createdAt"},
        {"deep inside", [](AccountStoreDocument& d) {
             SynchronizationConflict conflict{QUuid(), QUuid(), d.records[0].record, d.records[0].record, utc(2026, 1, 1)};
             conflict.localCandidate.dueDate = utc(12345, 1, 1);
             d.conflicts = {conflict};
         },
         "conflicts[0].localCandidate.dueDate"},
    };
    for (const auto& c : cases) {
        AccountStoreDocument changed = document;
        c.change(changed);
        try {
            encodeBytes(changed, Format::Pretty, store);
            ADD_FAILURE() << c.name << " was written";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.keyPath(), QString::fromUtf8(c.path)) << c.name;
        }
        // Wire formats write what they are given, as before.
        EXPECT_EQ(encodeBytes(changed, Format::Compact, Context{DateStyle::WholeSecond}),
                  viaValue(changed, Format::Compact, Context{DateStyle::WholeSecond}));
    }
}

// The order of one object's keys is kept for the next object with keys at
// the same addresses; text borrowed from a buffer is at the same addresses
// with other names, which must still be sorted, and of a name set twice the
// last value kept.
TEST(JsonWriter, KeysBorrowedFromOneBufferAreSortedByTheirOwnText)
{
    const std::vector<BorrowedKeys> objects = {
        {u'b', u'a', 1, 2},
        {u'a', u'b', 3, 4},
        {u'a', u'a', 5, 6},
        {u'b', u'a', 7, 8},
    };
    EXPECT_EQ(encodeBytes(objects, Format::Compact),
              QByteArray(R"([{"a":2,"b":1},{"a":3,"b":4},{"a":6},{"a":8,"b":7}])"));
    EXPECT_EQ(encodeBytes(objects, Format::Pretty), viaValue(objects, Format::Pretty));
}
