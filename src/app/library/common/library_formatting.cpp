#include "app/library/common/library_formatting.h"

#include "core/selection/source_location_resolver.h"

#include "app/library/common/library_palette.h"

namespace tt {

QString sourceApplicationName(const SourceContext& source)
{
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
            if (identifier.compare(QStringView(known_identifier), Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(known_name);
        }
        // Any other application is known by its window class, which is its
        // name ("XTerm"); a reverse-domain identifier is no name to show.
        if (!identifier.contains(QLatin1Char('.')))
            return identifier;
    }
    return name.isEmpty() ? SourceContext::unknown().applicationName : name;
}

QString knownApplicationName(const SourceContext& source)
{
    QString name = sourceApplicationName(source);
    if (enumFromRaw<TaskSourceCategory>(name) || name == SourceContext::unknown().applicationName) {
        return {};
    }
    return name;
}

namespace {

// What a pattern counts as blank around the parts taken out of it: ASCII
// white space only. Locales put no-break spaces between a time and its
// AM/PM, and those stay.
bool isBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

qsizetype skipBlanks(const QString& text, qsizetype at)
{
    while (at < text.size() && isBlank(text.at(at)))
        ++at;
    return at;
}

// The locale's long date pattern without the weekday ("dddd"), and the
// comma or full stop and the blanks that part it from the date. Plain
// scanning: the library formats dates at every start, and a regular
// expression here would be compiled to machine code each time.
QString longDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    const QStringView weekday = u"dddd";
    for (qsizetype at = 0; at < pattern.size();) {
        if (QStringView(pattern).mid(at).startsWith(weekday)) {
            // The weekday first, then its separator: "dddd, d MMMM yyyy".
            qsizetype end = at + weekday.size();
            if (end < pattern.size() && (pattern.at(end) == u',' || pattern.at(end) == u'.'))
                ++end;
            pattern.remove(at, skipBlanks(pattern, end) - at);
            continue;
        }
        // The separator first, then the weekday: "d MMMM yyyy, dddd".
        qsizetype end = skipBlanks(pattern, at);
        if (end < pattern.size() && (pattern.at(end) == u',' || pattern.at(end) == u'.'))
            end = skipBlanks(pattern, end + 1);
        if (QStringView(pattern).mid(end).startsWith(weekday)) {
            pattern.remove(at, end + weekday.size() - at);
            continue;
        }
        ++at;
    }
    return pattern.trimmed();
}

// The locale's long time pattern without its time zone ("t", "tttt", in
// brackets or not) and the blanks before it.
QString timePatternWithoutZone(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::LongFormat);
    for (qsizetype at = 0; at < pattern.size();) {
        qsizetype end = skipBlanks(pattern, at);
        if (end < pattern.size() && pattern.at(end) == u'(')
            ++end;
        if (end < pattern.size() && pattern.at(end) == u't') {
            while (end < pattern.size() && pattern.at(end) == u't')
                ++end;
            if (end < pattern.size() && pattern.at(end) == u')')
                ++end;
            pattern.remove(at, end - at);
            continue;
        }
        ++at;
    }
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
    // The time zone name is dropped: the moment is shown in local terms.
    return locale.toString(moment.date(), longDatePattern(locale)) + QLatin1Char(' ') +
           locale.toString(moment.time(), timePatternWithoutZone(locale));
}

std::optional<QColor> taskUrgencyColor(const NotionListItem& item, const QDateTime& now,
                                       const UserCalendar& calendar)
{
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
