#pragma once

#include "app/account/legacy_import_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tt {

namespace account {
class BannerSlot;
}
class AppModel;
class OrlinStatusBanner;

// The main window's content: the library for a signed-in user (with the
// legacy import offer as a sheet over it), a progress line while the
// account is busy, and otherwise a prompt that sends the user to the user
// profile, where signing in happens. It follows the model's authentication
// state alone and keeps nothing between states.
class AccountGateView final : public QWidget {
    Q_OBJECT
public:
    // Builds the library shown to a signed-in user; called each time the
    // user becomes signed in, and the widget is dropped when that ends.
    using LibraryFactory = std::function<QWidget*(QWidget* parent)>;

    enum class Content { library, progress, signedOutPrompt };

    AccountGateView(AppModel& model, LibraryFactory makeLibrary, QWidget* parent = nullptr);
    ~AccountGateView() override;

    Content content() const { return content_; }
    // The line under the progress indicator ("Restoring your account…").
    QString progressText() const;
    // The library while it is shown, else null.
    QWidget* library() const { return library_; }
    // The legacy import sheet while it is presented, else null.
    LegacyImportSheet* legacyImportSheet() const { return sheet_; }
    QPushButton* openProfileButton() const { return openProfile_; }
    // The model's account message under the prompt, while there is one.
    OrlinStatusBanner* promptBanner() const;

protected:
    // The import sheet goes with the window: put away while it is hidden
    // (during the tour), opened over it when it is shown again.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    void showLibrary(bool shown);
    void syncSheet();

    AppModel& model_;
    LibraryFactory makeLibrary_;
    Content content_ = Content::signedOutPrompt;
    QStackedLayout* pages_ = nullptr;
    QWidget* prompt_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QWidget* librarySlot_ = nullptr;
    QPointer<QWidget> library_;
    QPointer<LegacyImportSheet> sheet_;
    QPushButton* openProfile_ = nullptr;
    std::unique_ptr<account::BannerSlot> promptBanner_;
};

} // namespace tt
