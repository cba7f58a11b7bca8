#pragma once

#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/base/enum_traits.h"

#include <QString>
#include <optional>
#include <variant>

namespace tt {

// Why no selected text could be read.
enum class SelectionFailureReason { permissionDenied, noSelection, unsupported, sourceUnresponsive };
template <>
struct EnumTraits<SelectionFailureReason> {
    static constexpr std::array<EnumCase<SelectionFailureReason>, 4> cases{{
        {SelectionFailureReason::permissionDenied, "permissionDenied"},
        {SelectionFailureReason::noSelection, "noSelection"},
        {SelectionFailureReason::unsupported, "unsupported"},
        {SelectionFailureReason::sourceUnresponsive, "sourceUnresponsive"},
    }};
};

// What the selection reader found: the selected text (untrimmed) with its
// source, or the reason there is none with whatever source is known.
class SelectionOutcome {
public:
    struct Success {
        QString text;
        SourceContext source;
        bool operator==(const Success&) const = default;
    };
    struct Unavailable {
        SelectionFailureReason reason = SelectionFailureReason::noSelection;
        SourceContext source;
        bool operator==(const Unavailable&) const = default;
    };

    static SelectionOutcome success(QString text, SourceContext source)
    {
        return SelectionOutcome(Success{std::move(text), std::move(source)});
    }
    static SelectionOutcome unavailable(SelectionFailureReason reason, SourceContext source)
    {
        return SelectionOutcome(Unavailable{reason, std::move(source)});
    }

    bool isSuccess() const { return std::holds_alternative<Success>(value_); }
    // Present only for the matching case.
    const Success* asSuccess() const { return std::get_if<Success>(&value_); }
    const Unavailable* asUnavailable() const { return std::get_if<Unavailable>(&value_); }
    const SourceContext& source() const;

    bool operator==(const SelectionOutcome&) const = default;

private:
    explicit SelectionOutcome(std::variant<Success, Unavailable> value) : value_(std::move(value)) {}

    std::variant<Success, Unavailable> value_;
};

// The banner shown in the capture panel when the selection could not be used.
// The last two say why the application in front gave nothing, where the
// desktop tells which one it is: one that offers its text to no other
// program (a terminal drawn by itself), and one started before selection
// access was granted, which shares its text only once started again.
enum class CapturePreparationNotice {
    permissionDenied,
    noSelection,
    unsupported,
    sourceUnresponsive,
    sharesNoSelection,
    restartToShare,
    frontmostUntold,
};
// `application` names the application in front in `sharesNoSelection` and
// `restartToShare`.
QString message(CapturePreparationNotice notice, const QString& application = {});

struct PreparedCapture {
    CaptureDraft draft;
    std::optional<CapturePreparationNotice> notice; // absent when the selected text was used
    // The application the notice speaks of, where it names one.
    QString noticeApplication;

    bool operator==(const PreparedCapture&) const = default;
};

struct CapturePreparation {
    CapturePreparation() = delete;

    // Turns what the selection reader found into the capture panel's first
    // draft; a failure or a blank selection becomes a notice, never an error.
    static PreparedCapture prepare(const SelectionOutcome& outcome);
};

} // namespace tt
