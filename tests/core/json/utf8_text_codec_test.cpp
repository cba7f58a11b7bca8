// Text kept as UTF-8 must read, write and compare exactly as the same text
// kept as a QString does: record notes moved to it, and the store files and
// wire answers they are read from and written to stay as they were.

#include "core/json/json.h"
#include "core/text/utf8_text.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;

namespace {

struct Case {
    const char* name;
    QByteArray json; // the string value as it stands in a file, quotes included
    bool wellFormed = true; // false: it holds half a surrogate pair
};

const Case kCases[] = {
    {"empty", R"("")"},
    {"plain ASCII", R"("Call the printer people")"},
    {"raw non-ASCII and emoji", "\"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87\""},
    {"the short escapes", R"("a\nb\tc\"d\\e\/f\bg\fh\ri")"},
    {"escaped code points", R"("\u00e9\u20ac\u0001")"},
    {"an escaped surrogate pair", R"("x\ud83d\ude00y")"},
    {"a raw mark at the start", "\"\xEF\xBB\xBFtext\""},
    {"two marks at the start, the second escaped", "\"\xEF\xBB\xBF\\ufeffx\""},
    {"an escaped mark at the start", R"("\ufeffnotes")"},
    {"half a pair alone", R"("a\ud800b")", false},
    {"half a pair before another escape", R"("\ud800\u0041")", false},
    {"a low half alone", R"("\udc00")", false},
    {"a high half at the very end", R"("end\ud83d")", false},
};

// A text as a member of an object, which its reader reads knowing where it ends.
struct Holder {
    Utf8Text text;
    bool operator==(const Holder&) const = default;
};
void toJson(ObjectWriter& out, const Holder& v) { out.set(QStringLiteral("text"), v.text); }
void fromJson(const ObjectReader& in, Holder& v) { v.text = in.required<Utf8Text>(QStringLiteral("text")); }

TEST(Utf8TextCodec, ReadsWritesAndComparesAsTheSameTextInAQString)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QByteArray array = "[" + c.json + "]";
        const QString text = decodeBytes<std::vector<QString>>(array).at(0);
        const Utf8Text utf8 = decodeBytes<std::vector<Utf8Text>>(array).at(0);
        const Utf8Text throughTree = decode<std::vector<Utf8Text>>(parse(array)).at(0);

        // The bytes are the QString's UTF-8, and no more memory than them
        // is held: an account keeps thousands.
        EXPECT_EQ(utf8.utf8(), text.toUtf8());
        EXPECT_EQ(utf8.utf8().capacity(), utf8.utf8().size());
        EXPECT_EQ(Utf8Text(text).utf8().capacity(), Utf8Text(text).utf8().size());
        EXPECT_EQ(utf8, Utf8Text(text));
        EXPECT_TRUE(utf8 == text);
        if (c.wellFormed) {
            EXPECT_EQ(utf8.toString(), text);
        }
        if (!text.startsWith(QChar(0xFEFF))) {
            // Qt's tree takes a mark at the start for a byte order mark.
            EXPECT_EQ(throughTree, utf8);
        }

        // Written back, byte for byte as the QString is.
        EXPECT_EQ(encodeBytes(utf8), encodeBytes(text));
        EXPECT_EQ(encodeBytes(Utf8Text(text)), encodeBytes(text));
    }
}

TEST(Utf8TextCodec, KeepsEveryMarkAtTheStartAndRefusesWhatIsNotAString)
{
    const QString marks = QString(QChar(0xFEFF)) + QChar(0xFEFF) + QStringLiteral("x");
    EXPECT_EQ(Utf8Text(marks).toString(), marks);
    EXPECT_EQ(Utf8Text(QStringLiteral("caf\u00e9")).toString(), QStringLiteral("caf\u00e9"));
    EXPECT_TRUE(Utf8Text().isEmpty());
    EXPECT_TRUE(Utf8Text("") == "");

    try {
        decodeBytes<std::vector<Utf8Text>>(QByteArray("[\"a\", 3]"));
        FAIL() << "a number was read as text";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.keyPath(), QStringLiteral("[1]"));
    }
}

} // namespace

// Texts are written and read many bytes at a time: whatever needs an escape,
// wherever it stands in a text of whatever length, the bytes are a QString's.
TEST(Utf8TextCodec, EveryPlaceOfAnEscapeReadsAndWritesAsAQString)
{
    const QString specials[] = {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\n"), QString(QChar(1)),
                                QString(QChar(0x1F)), QStringLiteral("\u00e9"), QStringLiteral("\U0001F4CC"),
                                QStringLiteral("/")};
    for (int length = 0; length <= 40; ++length) {
        for (const QString& special : specials) {
            for (int at = 0; at <= length; at += (length > 20 ? 3 : 1)) {
                const QString text = QString(at, QLatin1Char('a')) + special + QString(length - at, QLatin1Char('b'));
                SCOPED_TRACE(text.toStdString());
                const Utf8Text utf8(text);
                EXPECT_EQ(encodeBytes(utf8), encodeBytes(text));
                const QByteArray object = encodeBytes(Holder{utf8});
                const Holder read = decodeBytes<Holder>(object);
                EXPECT_EQ(read.text.utf8(), text.toUtf8());
                EXPECT_EQ(read.text.utf8().capacity(), read.text.utf8().size());
                EXPECT_EQ(decodeBytes<std::vector<Utf8Text>>("[" + encodeBytes(text) + "]").at(0), utf8);
            }
        }
    }
}
