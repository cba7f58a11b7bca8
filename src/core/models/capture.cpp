/*
 * Holds the rules for captured items: label order, display texts, the filing of sources into
 * categories, and JSON conversion. classify() is the centre of the source handling:
 * taskSourceCategory() returns its answer, and normalizedForAnalytics() puts that answer's text in
 * place of the application name. Since classify() first accepts a name that already is a category
 * text, normalizing twice gives the same result as once. Capture::make() applies the field rules
 * to captures being built, while fromJson stores what it reads.
 */
#include "core/models/capture.h"

#include <algorithm>

namespace tt {

std::vector<RecordLabel> inLabelOrder(std::vector<RecordLabel> labels)
{
    // Sorted in the list given, by the raw texts themselves (ASCII, so their
    // bytes order as their characters): every library row passes its
    // record's labels through here, and they are nearly always in order
    // already.
    const auto before = [](RecordLabel a, RecordLabel b) { return rawText(a) < rawText(b); };
    // Searches for a neighbouring pair that is not strictly increasing. Equal neighbours count as
    // such a pair, so a list that passes is both sorted and free of repeats: {personal, work}
    // returns at once, while {work, work} goes on to the steps below.
    if (std::adjacent_find(labels.begin(), labels.end(), [&](RecordLabel a, RecordLabel b) { return !before(a, b); })
        == labels.end()) {
        return labels;
    }
    std::sort(labels.begin(), labels.end(), before);
    // unique drops only neighbouring repeats, so the sort has to come first: {work, personal,
    // work} is sorted to {personal, work, work} and ends as {personal, work}.
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

QString displayName(CaptureType type)
{
    return type == CaptureType::task ? QStringLiteral("Task") : QStringLiteral("Bookmark");
}

QString displayName(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::low: return QStringLiteral("Low");
    case TaskPriority::medium: return QStringLiteral("Medium");
    case TaskPriority::high: return QStringLiteral("High");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// The text shown is the raw value, so changing a text in EnumTraits<TaskStatus> also changes what
// is displayed.
QString displayName(TaskStatus status)
{
    return rawValue(status);
}

// Both working and review count as active. A task whose progress is completed or failed is
// therefore active too, since taskStatus() files it under review.
bool isActive(TaskStatus status)
{
    return status != TaskStatus::new_;
}

QString displayName(TaskProgress progress)
{
    return rawValue(progress);
}

// Folds five progress values into three statuses. Waiting, completed and failed all become review,
// so the progress cannot be worked out again from the status.
TaskStatus taskStatus(TaskProgress progress)
{
    switch (progress) {
    case TaskProgress::notStarted: return TaskStatus::new_;
    case TaskProgress::working: return TaskStatus::working;
    case TaskProgress::waiting:
    case TaskProgress::completed:
    case TaskProgress::failed: return TaskStatus::review;
    }
    return TaskStatus::new_;
}

// The value is built on the first call and shared by later ones, so the returned reference stays
// valid after the call.
const SourceContext& SourceContext::unknown()
{
    static const SourceContext value{QStringLiteral("Unknown Application"), std::nullopt, std::nullopt, std::nullopt};
    return value;
}

QString SourceContext::displaySource() const
{
    if (!sourceURL) {
        return {};
    }
    if (sourceURL->isFileUrl()) {
        return sourceURL->decodedPath();
    }
    return sourceURL->text();
}

TaskSourceCategory SourceContext::taskSourceCategory() const
{
    return classify(*this);
}

// Only the name is replaced; the bundle identifier, process identifier and URL are carried over.
// "Google Chrome" showing an ordinary https page becomes "Web".
SourceContext SourceContext::normalizedForAnalytics() const
{
    SourceContext copy = *this;
    const QString category = rawValue(classify(*this));
    // Thousands of records name a handful of categories: a name that already
    // is its category stays, and a decoding in progress shares the others.
    if (copy.applicationName != category)
        copy.applicationName = json::SharedShortStrings::share(category);
    return copy;
}

bool SourceContext::isNormalizedForAnalytics() const
{
    // A name that is a category's own is classified as that category; any
    // other name is not, whatever it classifies as. Every start asks this of
    // every record, so no text is made for it.
    return enumFromRaw<TaskSourceCategory>(applicationName).has_value();
}

// The rules run in order and the first match wins, so their order settles overlaps. A Gmail or
// Slack page also has a web scheme, and would be filed as web if the http rule came before theirs.
TaskSourceCategory classify(const SourceContext& source)
{
    // A name that already is a category text outranks the bundle identifier and the URL: "None"
    // stays none even with an https address. This keeps normalized contexts in their category.
    if (auto exact = enumFromRaw<TaskSourceCategory>(source.applicationName)) {
        return *exact;
    }
    const QString name = source.applicationName.toLower();
    // A missing bundle identifier or URL becomes empty text, which matches none of the tests
    // below, so the rules need no checks for absence.
    const QString bundle = source.bundleIdentifier.value_or(QString()).toLower();
    const QString host = source.sourceURL ? source.sourceURL->host().toLower() : QString();
    const QString absolute = source.sourceURL ? source.sourceURL->text().toLower() : QString();
    const QString scheme = source.sourceURL ? source.sourceURL->scheme() : QString();
    const QString slackDomain = QString::fromUtf16(kSlackWebDomain);
    const QString gmailHost = QString::fromUtf16(kGmailWebHost);

    // The host is tested by its ending, so subdomains of the Slack domain match as well as the
    // domain itself.
    if (name == u"slack" || bundle.contains(u"slack") || bundle.contains(u"tinyspeck") || host.endsWith(slackDomain)
        || scheme == u"slack") {
        return TaskSourceCategory::slack;
    }
    // The bundle identifier was lowercased above, so the two constants, which contain capitals,
    // must be lowercased too or they would never match.
    if (bundle == u"com.apple.mail" || name == u"mail" || scheme == u"message" || scheme == u"mid"
        || bundle == QString::fromUtf16(kThunderbirdBundleIdentifier).toLower()
        || bundle == QString::fromUtf16(kEvolutionBundleIdentifier).toLower()) {
        return TaskSourceCategory::mail;
    }
    // The second address test looks through the whole URL text, so the Gmail host followed by a
    // slash also counts when it stands inside another address, such as in a query.
    if (name == u"gmail" || host == gmailHost || absolute.contains(gmailHost + u'/')) {
        return TaskSourceCategory::gmail;
    }
    // A file URL is filed as a file even when a browser shows it, because this rule comes before
    // the browser names.
    if (scheme == u"file" || name == u"finder" || bundle == u"com.apple.finder") {
        return TaskSourceCategory::file;
    }
    if (scheme == u"http" || scheme == u"https") {
        return TaskSourceCategory::web;
    }
    // Reached when the URL is missing or has some other scheme: a browser is then recognised by a
    // word within its name or bundle identifier, as "chrome" is in "Google Chrome".
    for (const char16_t* word : {u"safari", u"chrome", u"firefox", u"edge", u"arc", u"brave", u"opera"}) {
        if (name.contains(QStringView(word)) || bundle.contains(QStringView(word))) {
            return TaskSourceCategory::web;
        }
    }
    return TaskSourceCategory::none;
}

Capture Capture::make(Capture fields)
{
    if (fields.type == CaptureType::bookmark) {
        fields.dueDate.reset();
        fields.priority.reset();
    }
    // An absent list becomes an empty one, so labels holds a value after make().
    fields.labels = inLabelOrder(fields.labels.value_or(std::vector<RecordLabel>{}));
    return fields;
}

void toJson(json::ObjectWriter& out, const SourceContext& v)
{
    out.set(QStringLiteral("applicationName"), v.applicationName);
    out.set(QStringLiteral("bundleIdentifier"), v.bundleIdentifier);
    out.set(QStringLiteral("processIdentifier"), v.processIdentifier);
    // The field is an OptionalUrl; it is converted to the std::optional<Url> form that fromJson
    // also reads.
    out.set(QStringLiteral("sourceURL"), std::optional<Url>(v.sourceURL));
}

void fromJson(const json::ObjectReader& in, SourceContext& v)
{
    v.applicationName = in.required<QString>(QStringLiteral("applicationName"));
    v.bundleIdentifier = in.optional<QString>(QStringLiteral("bundleIdentifier"));
    v.processIdentifier = in.optional<qint32>(QStringLiteral("processIdentifier"));
    v.sourceURL = in.optional<Url>(QStringLiteral("sourceURL"));
}

void toJson(json::ObjectWriter& out, const DeliveryAttempt& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("startedAt"), v.startedAt);
    out.set(QStringLiteral("finishedAt"), v.finishedAt);
    out.set(QStringLiteral("outcome"), v.outcome);
    out.set(QStringLiteral("statusCode"), v.statusCode);
    out.set(QStringLiteral("safeMessage"), v.safeMessage);
}

// An attempt may lack an end time, a status code and a message, but its outcome is required.
void fromJson(const json::ObjectReader& in, DeliveryAttempt& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.startedAt = in.required<QDateTime>(QStringLiteral("startedAt"));
    v.finishedAt = in.optional<QDateTime>(QStringLiteral("finishedAt"));
    v.outcome = in.required<DeliveryOutcome>(QStringLiteral("outcome"));
    v.statusCode = in.optional<qint64>(QStringLiteral("statusCode"));
    v.safeMessage = in.optional<QString>(QStringLiteral("safeMessage"));
}

void toJson(json::ObjectWriter& out, const Capture& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("title"), v.title);
    out.set(QStringLiteral("body"), v.body);
    out.set(QStringLiteral("type"), v.type);
    out.set(QStringLiteral("source"), v.source);
    out.set(QStringLiteral("dueDate"), v.dueDate);
    out.set(QStringLiteral("priority"), v.priority);
    out.set(QStringLiteral("tags"), v.tags);
    out.set(QStringLiteral("labels"), v.labels);
    out.set(QStringLiteral("createdAt"), v.createdAt);
    out.set(QStringLiteral("updatedAt"), v.updatedAt);
    out.set(QStringLiteral("delivery"), v.delivery);
    out.set(QStringLiteral("remotePageID"), v.remotePageID);
    out.set(QStringLiteral("remotePageURL"), v.remotePageURL);
    out.set(QStringLiteral("attempts"), v.attempts);
}

// Because Capture::make() is bypassed, a stored bookmark keeps any due date or priority it has,
// and labels keep their stored order and repeats.
void fromJson(const json::ObjectReader& in, Capture& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.title = in.required<QString>(QStringLiteral("title"));
    v.body = in.required<Utf8Text>(QStringLiteral("body"));
    v.type = in.required<CaptureType>(QStringLiteral("type"));
    v.source = in.required<SourceContext>(QStringLiteral("source"));
    v.dueDate = in.optional<QDateTime>(QStringLiteral("dueDate"));
    v.priority = in.optional<TaskPriority>(QStringLiteral("priority"));
    v.tags = in.required<QStringList>(QStringLiteral("tags"));
    // Absence is kept apart from an empty list here; recordLabels() gives an empty list for both.
    v.labels = in.optional<std::vector<RecordLabel>>(QStringLiteral("labels"));
    v.createdAt = in.required<QDateTime>(QStringLiteral("createdAt"));
    v.updatedAt = in.required<QDateTime>(QStringLiteral("updatedAt"));
    v.delivery = in.required<DeliveryState>(QStringLiteral("delivery"));
    v.remotePageID = in.optional<QString>(QStringLiteral("remotePageID"));
    v.remotePageURL = in.optional<Url>(QStringLiteral("remotePageURL"));
    v.attempts = in.required<std::vector<DeliveryAttempt>>(QStringLiteral("attempts"));
}

} // namespace tt
