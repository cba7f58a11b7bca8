#include "core/json/json.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;

namespace {

enum class Colour { red, darkBlue };

struct Sample {
    QUuid id;
    QString name;
    Colour colour = Colour::red;
    std::optional<QDateTime> when;
    std::optional<Url> link;
    std::vector<qint64> numbers;
    bool operator==(const Sample&) const = default;
};

void toJson(ObjectWriter& out, const Sample& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("name"), v.name);
    out.set(QStringLiteral("colour"), v.colour);
    out.set(QStringLiteral("when"), v.when);
    out.set(QStringLiteral("link"), v.link);
    out.set(QStringLiteral("numbers"), v.numbers);
}

void fromJson(const ObjectReader& in, Sample& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.name = in.required<QString>(QStringLiteral("name"));
    v.colour = in.required<Colour>(QStringLiteral("colour"));
    v.when = in.optional<QDateTime>(QStringLiteral("when"));
    v.link = in.optional<Url>(QStringLiteral("link"));
    v.numbers = in.required<std::vector<qint64>>(QStringLiteral("numbers"));
}

struct Holder {
    std::vector<Sample> items;
    bool operator==(const Holder&) const = default;
};
void toJson(ObjectWriter& out, const Holder& v) { out.set(QStringLiteral("items"), v.items); }
void fromJson(const ObjectReader& in, Holder& v) { v.items = in.required<std::vector<Sample>>(QStringLiteral("items")); }

const char* kGood = R"({"items":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"a/b","colour":"darkBlue",
  "when":"2026-03-01T09:30:00Z","link":"https://example.com/x?y=1","numbers":[1,9007199254740993],"extra":true}]})";

} // namespace

template <>
struct tt::EnumTraits<Colour> {
    static constexpr std::array<EnumCase<Colour>, 2> cases{{{Colour::red, "red"}, {Colour::darkBlue, "darkBlue"}}};
};

TEST(Json, decodesAndReencodesWithSortedKeysAndExactIntegers)
{
    const Holder h = decodeBytes<Holder>(kGood);
    ASSERT_EQ(h.items.size(), 1u);
    const Sample& s = h.items[0];
    EXPECT_EQ(s.colour, Colour::darkBlue);
    EXPECT_EQ(s.numbers.at(1), 9007199254740993LL); // above 2^53, kept exactly
    EXPECT_EQ(s.when->toSecsSinceEpoch(), QDateTime::fromString("2026-03-01T09:30:00Z", Qt::ISODate).toSecsSinceEpoch());

    const QByteArray written = encodeBytes(h);
    EXPECT_EQ(written,
              QByteArray(R"({"items":[{"colour":"darkBlue","id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("link":"https://example.com/x?y=1","name":"a/b","numbers":[1,9007199254740993],)"
                         R"("when":"2026-03-01T09:30:00Z"}]})"));
    EXPECT_EQ(decodeBytes<Holder>(written), h);
}

TEST(Json, everyMalformedValueFailsTheWholeDocumentNamingThePath)
{
    struct Case {
        const char* what;
        QString from;
        QString to;
        QString path;
    };
    const QString good = QString::fromUtf8(kGood);
    const std::vector<Case> cases{
        {"missing required", R"("name":"a/b",)", "", "items[0].name"},
        {"null required", R"("name":"a/b")", R"("name":null)", "items[0].name"},
        {"wrong type", R"("name":"a/b")", R"("name":5)", "items[0].name"},
        {"unknown enumeration", R"("darkBlue")", R"("DarkBlue")", "items[0].colour"},
        {"bad UUID", "0f8fad5b-d9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}", "items[0].id"},
        {"short UUID", "0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950", "items[0].id"},
        {"bad URL", "https://example.com/x?y=1", "https://exa mple.com", "items[0].link"},
        {"fractional date", "09:30:00Z", "09:30:00.250Z", "items[0].when"},
        {"date without zone", "09:30:00Z", "09:30:00", "items[0].when"},
        {"fraction in whole number", "[1,", "[1.5,", "items[0].numbers[0]"},
        {"string in number list", "[1,", R"(["1",)", "items[0].numbers[0]"},
    };
    for (const auto& c : cases) {
        QString text = good;
        ASSERT_TRUE(text.contains(c.from)) << c.what;
        text.replace(c.from, c.to);
        try {
            decodeBytes<Holder>(text.toUtf8());
            ADD_FAILURE() << c.what << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.keyPath(), c.path) << c.what;
        }
    }
    EXPECT_THROW(decodeBytes<Holder>("{\"items\": ["), DecodingError);
    EXPECT_THROW(decodeBytes<Holder>("[]"), DecodingError);
    // A raw tab inside a string is not JSON; escaped it is.
    EXPECT_THROW(decodeBytes<Holder>(good.toUtf8().replace("a/b", "a\tb")), DecodingError);
    EXPECT_EQ(decodeBytes<Holder>(good.toUtf8().replace("a/b", "a\\tb\\\"")).items.at(0).name, u"a\tb\""_qs);
}

TEST(Json, optionalKeysReadAbsentWhenNullAndAreLeftOutOnWriting)
{
    QString text = QString::fromUtf8(kGood);
    text.replace(R"("when":"2026-03-01T09:30:00Z")", R"("when":null)");
    text.replace(R"("link":"https://example.com/x?y=1",)", "");
    const Holder h = decodeBytes<Holder>(text.toUtf8());
    EXPECT_FALSE(h.items[0].when.has_value());
    EXPECT_FALSE(h.items[0].link.has_value());
    const QByteArray written = encodeBytes(h);
    EXPECT_FALSE(written.contains("when"));
    EXPECT_FALSE(written.contains("null"));
}

TEST(Json, prettyFormatIndentsAndEscapesOnlyWhatJsonNeeds)
{
    QJsonObject o;
    o.insert("b", QJsonArray{1, 2.5});
    o.insert("a", QStringLiteral("x/y \"q\"\n\u00e9\x01"));
    o.insert("c", QJsonObject{});
    o.insert("d", QJsonArray{});
    EXPECT_EQ(serialize(o, Format::Pretty),
              QByteArray("{\n  \"a\" : \"x/y \\\"q\\\"\\n\xc3\xa9\\u0001\",\n  \"b\" : [\n    1,\n    2.5\n  ],\n"
                         "  \"c\" : {},\n  \"d\" : []\n}"));
}

TEST(Json, fractionalDatesInWireContext)
{
    const Context wire{DateStyle::Fractional};
    const QDateTime d = decode<QDateTime>(QJsonValue("2026-03-01T09:30:00.123Z"), wire);
    EXPECT_EQ(d.time().msec(), 123);
    EXPECT_EQ(encode(d, wire).toString(), "2026-03-01T09:30:00.123Z");
    EXPECT_EQ(encode(d).toString(), "2026-03-01T09:30:00Z");
}
