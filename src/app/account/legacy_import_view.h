#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tt {

class AppModel;

// The offer to copy the captures of the older local store into the signed-in
// account: how many there are, and "Import" or "Not Now".
class LegacyImportView final : public QWidget {
    Q_OBJECT
public:
    explicit LegacyImportView(AppModel& model, QWidget* parent = nullptr);

    // "TackTrove found 2 local records from the non-commercial version. …"
    static QString message(qint64 count);

    // True from "Import" until the model's import has ended.
    bool isImporting() const { return importing_; }
    // Whether the sheet may close now: not while the model is busy.
    bool allowsDismissal() const;

    QLabel* messageLabel() const { return message_; }
    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* importButton() const { return import_; }

private:
    void sync();
    void startImport();

    AppModel& model_;
    bool importing_ = false;
    QLabel* message_ = nullptr;
    QPushButton* notNow_ = nullptr;
    QPushButton* import_ = nullptr;
};

// The sheet over the library that holds the offer. Closing it in any way
// withdraws the offer (the model's flag goes false), except while the model
// is busy, when it stays open.
class LegacyImportSheet final : public QDialog {
    Q_OBJECT
public:
    LegacyImportSheet(AppModel& model, QWidget* parent);

    LegacyImportView* view() const { return view_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppModel& model_;
    LegacyImportView* view_ = nullptr;
};

} // namespace tt
