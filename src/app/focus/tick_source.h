#pragma once

#include <QObject>
#include <QTimer>

namespace tt {

// A once-a-second beat the focus timer counts down by. The view starts it
// while shown and stops it while hidden; tests fire it by hand.
class TickSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void ticked();
};

// Ticks every second from a precise timer on the main thread.
class SecondTicker final : public TickSource {
public:
    explicit SecondTicker(QObject* parent = nullptr);

    void start() override;
    void stop() override;

private:
    QTimer timer_;
};

} // namespace tt
