#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

namespace tt {

// A row of joined, mutually exclusive segments: the desktop stand-in for a
// segmented picker. The title is kept as the accessible name unless a view
// sets its own.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SegmentedPicker(const QString& title, const QStringList& segments, QWidget* parent = nullptr);

    int currentIndex() const;
    // Selects without emitting `currentIndexChanged`.
    void setCurrentIndex(int index);
    int count() const;
    QToolButton* segment(int index) const;

signals:
    // Emitted when the user picks a different segment.
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepFocusOnCheckedSegment();
    bool settingIndex_ = false;

    QButtonGroup group_;
};

} // namespace tt
