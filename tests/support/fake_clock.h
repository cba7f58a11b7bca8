#pragma once

#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/uuid_providing.h"

#include <QDateTime>
#include <QUuid>
#include <chrono>

namespace tt::test {

// A clock that stands still until the test sets it or moves it on.
class FakeClock final : public DateProviding {
public:
    // 2026-03-01T09:30:00Z, a whole second, so store files keep it exactly.
    static QDateTime defaultStart();

    explicit FakeClock(QDateTime start = defaultStart()) : now_(std::move(start)) {}

    QDateTime now() const override { return now_; }

    void set(QDateTime time) { now_ = std::move(time); }
    void advance(std::chrono::milliseconds by) { now_ = now_.addMSecs(by.count()); }

private:
    QDateTime now_;
};

// Identifiers 00000000-0000-0000-0000-000000000001, …-000000000002, … in order.
class SequentialUUIDs final : public UUIDProviding {
public:
    // The identifier that the n-th call (counting from 1) returns.
    static QUuid nth(quint64 n);

    QUuid makeUUID() override { return nth(++issued_); }

    quint64 issued() const { return issued_; }

private:
    quint64 issued_ = 0;
};

} // namespace tt::test
