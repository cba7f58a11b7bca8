/*
 * Turns record data into the short texts and the urgency colour that the library shows.
 * Application names are settled in two steps: one function always looks for a name to show, and a
 * stricter one blanks out names that identify no application. Both date texts start from the
 * locale's own long pattern with the weekday removed, so the order of day, month and year stays
 * the locale's. Nothing here changes its input.
 */
#include "app/library/library_formatting.h"

#include "core/selection/source_location_resolver.h"

#include "app/library/library_palette.h"

#include <QRegularExpression>

namespace tt {

QString sourceApplicationName(const SourceContext& source)
{
    // The record's own name wins, unless it is empty or merely the raw value of a source category;
    // then the bundle identifier is tried.
    const QString& name = source.applicationName;
    if (!name.isEmpty() && !enumFromRaw<TaskSourceCategory>(name))
        return name;
    const QString identifier = source.bundleIdentifier.value_or(QString()).trimmed();
    if (!identifier.isEmpty()) {
        // The identifiers this program gives the applications it knows.
        static const std::pair<const char16_t*, const char*> known[] = {
            {u"com.orlin.app", "TackTrove"},
            {kSlackBundleIdentifier, "Slack"},
            {kAppleMailBundleIdentifier, "Mail"},
            {u"com.google.Chrome", "Google Chrome"},
            {u"org.chromium.Chromium", "Chromium"},
            {u"org.mozilla.firefox", "Firefox"},
            {u"com.brave.Browser", "Brave Browser"},
            {u"com.microsoft.edgemac", "Microsoft Edge"},
            {u"com.operasoftware.Opera", "Opera"},
            {kThunderbirdBundleIdentifier, "Thunderbird"},
            {kEvolutionBundleIdentifier, "Evolution"},
        };
        for (const auto& [known_identifier, known_name] : known) {
            // Case is ignored, so "COM.GOOGLE.CHROME" still gives "Google Chrome".
            if (identifier.compare(QStringView(known_identifier), Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(known_name);
        }
        // Any other application is known by its window class, which is its
        // name ("XTerm"); a reverse-domain identifier is no name to show.
        if (!identifier.contains(QLatin1Char('.')))
            return identifier;
    }
    // Reached with no identifier, or with a dotted one missing from the table. A category word is
    // still returned here, which is why knownApplicationName tests for it again.
    return name.isEmpty() ? SourceContext::unknown().applicationName : name;
}

QString knownApplicationName(const SourceContext& source)
{
    QString name = sourceApplicationName(source);
    // An empty result means that no particular application is known, so callers need not compare
    // with category words or the unknown name themselves.
    if (enumFromRaw<TaskSourceCategory>(name) || name == SourceContext::unknown().applicationName) {
        return {};
    }
    return name;
}

namespace {

// The locale's long date pattern without the weekday.
QString longDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*|\\s*[,.]?\\s*d{4}"));
    // The weekday may stand at either end: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and "yyyy
    // MMMM d, dddd" becomes "yyyy MMMM d".
    pattern.remove(weekday);
    return pattern.trimmed();
}

} // namespace

QString abbreviatedDatePattern(const QLocale& locale)
{
    QString pattern = longDatePattern(locale);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern;
}

QString abbreviatedDate(QDate date, const QLocale& locale)
{
    return locale.toString(date, abbreviatedDatePattern(locale));
}

QString longDateTime(const QDateTime& moment, const QLocale& locale)
{
    QString timePattern = locale.timeFormat(QLocale::LongFormat);
    // The time zone name is dropped: the moment is shown in local terms.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    // For example, "h:mm:ss AP t" becomes "h:mm:ss AP", and a bracketed "(t)" goes with its
    // brackets.
    timePattern.remove(zone);
    return locale.toString(moment.date(), longDatePattern(locale)) + QLatin1Char(' ') +
           locale.toString(moment.time(), timePattern.trimmed());
}

std::optional<QColor> taskUrgencyColor(const NotionListItem& item, const QDateTime& now,
                                       const UserCalendar& calendar)
{
    // Tested before the due date, so a finished task gets no colour however late it is.
    if (item.isDone || item.progress == TaskProgress::completed) {
        return std::nullopt;
    }
    switch (TaskDueDateUrgency::evaluate(item.dueDate, now, calendar)) {
    case TaskDueDateUrgency::normal:
        return std::nullopt;
    case TaskDueDateUrgency::approaching:
        return library_palette::amber();
    case TaskDueDateUrgency::overdue:
        return library_palette::red();
    }
    return std::nullopt;
}

QString labelsText(const std::vector<RecordLabel>& labels)
{
    QStringList names;
    for (RecordLabel label : labels) {
        names << rawValue(label);
    }
    return names.join(QStringLiteral(" · "));
}

} // namespace tt
