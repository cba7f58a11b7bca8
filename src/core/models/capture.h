#pragma once

#include "core/json/json.h"
#include "core/base/enum_traits.h"
#include "core/url/url.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

enum class RecordLabel { work, personal };
template <>
struct EnumTraits<RecordLabel> {
    static constexpr std::array<EnumCase<RecordLabel>, 2> cases{{{RecordLabel::work, "Work"}, {RecordLabel::personal, "Personal"}}};
};

// Each label at most once, sorted by raw-value text ("Personal" before "Work").
std::vector<RecordLabel> inLabelOrder(std::vector<RecordLabel> labels);

enum class TaskSourceCategory { slack, gmail, mail, web, file, none };
template <>
struct EnumTraits<TaskSourceCategory> {
    static constexpr std::array<EnumCase<TaskSourceCategory>, 6> cases{{
        {TaskSourceCategory::slack, "Slack"},
        {TaskSourceCategory::gmail, "Gmail"},
        {TaskSourceCategory::mail, "Apple Mail"},
        {TaskSourceCategory::web, "Web"},
        {TaskSourceCategory::file, "File"},
        {TaskSourceCategory::none, "None"},
    }};
};

enum class CaptureType : quint8 { task, bookmark };
template <>
struct EnumTraits<CaptureType> {
    static constexpr std::array<EnumCase<CaptureType>, 2> cases{{{CaptureType::task, "task"}, {CaptureType::bookmark, "bookmark"}}};
};
QString displayName(CaptureType type);

enum class TaskPriority : quint8 { low, medium, high };
template <>
struct EnumTraits<TaskPriority> {
    static constexpr std::array<EnumCase<TaskPriority>, 3> cases{
        {{TaskPriority::low, "low"}, {TaskPriority::medium, "medium"}, {TaskPriority::high, "high"}}};
};
QString displayName(TaskPriority priority);

// `new_`: the status of a task nobody has started ("New").
enum class TaskStatus { new_, working, review };
template <>
struct EnumTraits<TaskStatus> {
    static constexpr std::array<EnumCase<TaskStatus>, 3> cases{
        {{TaskStatus::new_, "New"}, {TaskStatus::working, "Working"}, {TaskStatus::review, "Review"}}};
};
QString displayName(TaskStatus status);
bool isActive(TaskStatus status);

enum class TaskProgress : quint8 { notStarted, working, waiting, completed, failed };
template <>
struct EnumTraits<TaskProgress> {
    static constexpr std::array<EnumCase<TaskProgress>, 5> cases{{
        {TaskProgress::notStarted, "Not Started"},
        {TaskProgress::working, "Working"},
        {TaskProgress::waiting, "Waiting"},
        {TaskProgress::completed, "Completed"},
        {TaskProgress::failed, "Failed"},
    }};
};
QString displayName(TaskProgress progress);
TaskStatus taskStatus(TaskProgress progress);

enum class DeliveryState { pending, delivering, delivered, failed };
template <>
struct EnumTraits<DeliveryState> {
    static constexpr std::array<EnumCase<DeliveryState>, 4> cases{{{DeliveryState::pending, "pending"},
                                                                   {DeliveryState::delivering, "delivering"},
                                                                   {DeliveryState::delivered, "delivered"},
                                                                   {DeliveryState::failed, "failed"}}};
};

enum class DeliveryOutcome { delivered, retryableFailure, permanentFailure, ambiguous };
template <>
struct EnumTraits<DeliveryOutcome> {
    static constexpr std::array<EnumCase<DeliveryOutcome>, 4> cases{{{DeliveryOutcome::delivered, "delivered"},
                                                                     {DeliveryOutcome::retryableFailure, "retryableFailure"},
                                                                     {DeliveryOutcome::permanentFailure, "permanentFailure"},
                                                                     {DeliveryOutcome::ambiguous, "ambiguous"}}};
};

struct SourceContext {
    QString applicationName;
    std::optional<QString> bundleIdentifier;
    std::optional<qint32> processIdentifier;
    OptionalUrl sourceURL;

    // "Unknown Application", nothing else known.
    static const SourceContext& unknown();

    // A file URL's path, any other URL's text, or the empty text.
    QString displaySource() const;
    TaskSourceCategory taskSourceCategory() const;
    // The same context with the category text as application name.
    SourceContext normalizedForAnalytics() const;
    // Whether normalizedForAnalytics() would leave it as it is, told without a copy.
    bool isNormalizedForAnalytics() const;

    bool operator==(const SourceContext&) const = default;
};

TaskSourceCategory classify(const SourceContext& source);

// Hosts that tell Slack's and Gmail's web clients apart from other pages.
inline constexpr char16_t kSlackWebDomain[] = u"slack.com";
inline constexpr char16_t kGmailWebHost[] = u"mail.google.com";
// The desktop mail clients, filed with the mail sources under their own
// identifiers (their desktop entry names).
inline constexpr char16_t kThunderbirdBundleIdentifier[] = u"org.mozilla.Thunderbird";
inline constexpr char16_t kEvolutionBundleIdentifier[] = u"org.gnome.Evolution";

struct DeliveryAttempt {
    QUuid id;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    DeliveryOutcome outcome = DeliveryOutcome::delivered;
    std::optional<qint64> statusCode;
    std::optional<QString> safeMessage;

    bool operator==(const DeliveryAttempt&) const = default;
};

struct Capture {
    QUuid id;
    QString title;
    Utf8Text body;
    CaptureType type = CaptureType::task;
    SourceContext source;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    QStringList tags;
    // Absent only in documents that predate labels; built captures always hold a list.
    std::optional<std::vector<RecordLabel>> labels;
    QDateTime createdAt;
    QDateTime updatedAt;
    DeliveryState delivery = DeliveryState::pending;
    std::optional<QString> remotePageID;
    std::optional<Url> remotePageURL;
    std::vector<DeliveryAttempt> attempts;

    // The initializer: a bookmark loses its due date and priority, labels are
    // made distinct and put in label order, everything else is stored as given.
    // Decoding does not pass through here.
    static Capture make(Capture fields);

    std::vector<RecordLabel> recordLabels() const { return labels.value_or(std::vector<RecordLabel>{}); }

    bool operator==(const Capture&) const = default;
};

void toJson(json::ObjectWriter& out, const SourceContext& value);
void fromJson(const json::ObjectReader& in, SourceContext& value);
void toJson(json::ObjectWriter& out, const DeliveryAttempt& value);
void fromJson(const json::ObjectReader& in, DeliveryAttempt& value);
void toJson(json::ObjectWriter& out, const Capture& value);
void fromJson(const json::ObjectReader& in, Capture& value);

} // namespace tt
