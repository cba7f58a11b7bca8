#pragma once

#include "core/models/capture.h"
#include "core/models/sync_state.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QMessageBox>
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tt {

// The sync label of one capture: "Local" when the account holds no record
// with its identifier.
struct SyncLabel {
    QString title;
    QString symbol;
    QColor color;
};
SyncLabel syncLabel(std::optional<RecordSyncState> state, const QPalette& palette);
// The time elapsed since `then`, as "5 minutes ago".
QString relativeAge(const QDateTime& then, const QDateTime& now);

// What the window asks of the application model.
struct RecentCapturesActions {
    std::function<QCoro::Task<void>()> load;
    std::function<QCoro::Task<void>()> refresh;
    std::function<QCoro::Task<void>(Capture)> deleteCapture;
    // Sends a capture whose delivery failed to Notion again; the model's
    // status line tells how it went.
    std::function<QCoro::Task<void>(Capture)> retryDelivery;
    std::function<std::optional<RecordSyncState>(QUuid)> syncState;
    // Opens a page address with the desktop's handler; nothing opens when
    // unset.
    std::function<void(const Url&)> openURL;
    // The clock for the captures' ages; required.
    std::function<QDateTime()> now;
    // Whether an agent is working on the record: such a capture cannot be
    // deleted, as in the library. Never when unset.
    std::function<bool(QUuid)> isAgentWorking;
};

// Whether a capture's delivery to Notion was tried and did not succeed.
bool deliveryFailed(const Capture& capture);

// What the confirmation says a deletion does: the record leaves every
// device, and with Notion connected its page moves to Notion's trash.
QString recentCaptureDeletionMessage(bool deletesNotionPage);

// The content of the "Recent Captures" window: the model's captures with
// their cloud state, a Notion link and a confirmed delete.
class RecentCapturesView final : public QWidget {
    Q_OBJECT
public:
    // Throws std::invalid_argument when the actions have no clock.
    explicit RecentCapturesView(RecentCapturesActions actions, QWidget* parent = nullptr);
    ~RecentCapturesView() override;

    // The model's published state: `count` captures, each made by
    // `captureAt` only when its row comes into view. An account holds
    // thousands of records, and the window shows a few dozen at a time.
    void setCaptures(std::size_t count, std::function<Capture(std::size_t)> captureAt);
    void setCaptures(std::vector<Capture> captures);
    void setStatusMessage(std::optional<QString> message);
    // Whether a deletion also moves the Notion page to Notion's trash (signed
    // in with Notion connected).
    void setDeletesNotionPages(bool deletes);
    // Redraws the rows, e.g. when the model's sync states change.
    void reloadRows();

    const std::optional<Capture>& captureToDelete() const { return captureToDelete_; }
    // Opens the confirmation for the capture.
    void requestDelete(const Capture& capture);
    QMessageBox* confirmation() const { return confirmation_; }
    // Sends the capture again (its row's "Retry" button).
    void requestRetry(const Capture& capture);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* captureRow(const Capture& capture, QWidget* parent);
    // Builds the rows near the visible part of the list and drops the others.
    void placeRows();
    static void dropRow(QWidget* row);
    void confirmDelete();
    void clearDelete();
    void updateAges();

    RecentCapturesActions actions_;
    std::size_t captureCount_ = 0;
    std::function<Capture(std::size_t)> captureAt_;
    std::optional<QString> statusMessage_;
    // The status line as the window appeared: it tells of something done
    // elsewhere (the library, the panel), so it stays hidden until the
    // model says something else.
    std::optional<std::optional<QString>> openingStatus_;
    void showStatus();
    bool deletesNotionPages_ = false;
    std::optional<Capture> captureToDelete_;
    QPointer<QMessageBox> confirmation_;
    QWidget* listPanel_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    // The rows that exist, by their place in `captures_`.
    std::map<int, QWidget*> rows_;
    int rowHeight_ = 0;
    QWidget* bannerBox_ = nullptr;
    QVBoxLayout* bannerLayout_ = nullptr;
    QTimer* ageTimer_ = nullptr;
};

} // namespace tt
