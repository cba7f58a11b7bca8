#pragma once

#include "app/library/sheets/record_sheet.h"
#include "core/models/capture_draft.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace tt {

// The sheet in which the user types a new task or bookmark. It hands one
// draft, sourced from the application itself, to `create`; the model's busy
// state comes back through `setBusy`.
class ManualEntryView final : public RecordSheet {
    Q_OBJECT

public:
    struct Actions {
        // Saves the draft with the files to attach; true when saved.
        std::function<QCoro::Task<bool>(CaptureDraft, std::vector<QUrl>)> create;
        // Closes the sheet.
        std::function<void()> dismiss;
        // The model's status line at the moment a save failed.
        std::function<std::optional<QString>()> statusMessage;
    };

    // `now`: the date the due-date picker starts on (the model's today).
    ManualEntryView(CaptureType type, Actions actions, QDateTime now, QWidget* parent = nullptr);

    bool canCreate() const;
    void create();

    QPushButton* createButton() const { return mainButton(); }

protected:
    void confirm() override { create(); }
    bool canConfirm() const override { return canCreate(); }
    bool nameRequiredShown() const override;

private:
    CaptureType type_;
    Actions actions_;
};

} // namespace tt
