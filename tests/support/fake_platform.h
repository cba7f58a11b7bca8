#pragma once

#include "core/selection/deadline_accessibility.h"
#include "core/selection/platform_services.h"
#include "support/gate.h"

#include <QStringList>
#include <atomic>
#include <functional>

namespace tt::test {

// A clipboard of items, each an ordered list of (type, bytes).
class FakePasteboard final : public selection::Pasteboard {
public:
    selection::PasteboardSnapshot items;
    // Types listed by an item without readable data.
    std::vector<QStringList> unreadableTypes;
    int writes = 0;

    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(std::size_t item, const QString& type) const override;
    void clearContents() override;
    void setString(const QString& value, const QString& type) override;
    std::optional<QString> string(const QString& type) const override;
    void writeItems(const selection::PasteboardSnapshot& newItems) override;
};

// Records the input it is asked to post; `onKey` lets a test play the
// application that receives a key.
class FakeSyntheticInput final : public selection::SyntheticInput {
public:
    QStringList events;
    bool canCreateEvents = true;
    std::optional<QPointF> pointer = QPointF(5, 5);
    std::function<void(qint32, selection::SyntheticKey, bool)> onKey;
    std::function<void(QPointF)> onRightClick;

    // Whether the copy key copies in the application; how many more times
    // the user is found holding a modifier.
    bool copyKeyCopies = true;
    mutable int modifierChecksHeld = 0;

    bool postKey(qint32 processIdentifier, selection::SyntheticKey key, bool withCommandModifier) override;
    bool copyKeyCopiesIn(qint32) const override { return copyKeyCopies; }
    bool modifiersHeld() const override { return modifierChecksHeld > 0 && modifierChecksHeld-- > 0; }
    std::optional<QPointF> pointerLocation() const override { return pointer; }
    bool movePointer(QPointF point) override;
    bool rightClick(QPointF point) override;
};

// Returns at once, recording each requested wait; `onSleep` runs first.
class FakeSleeping final : public MonotonicClock {
public:
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds::zero(); }
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds)> onSleep;
    // When set, every sleep also waits for the gate.
    Gate* gate = nullptr;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
};

// A monotonic clock that moves on by `step` each time it is read, so that a
// test can give every request a cost without waiting.
class FakeMonotonicClock final : public MonotonicClock {
public:
    std::chrono::milliseconds step{0};
    mutable std::atomic<int> reads{0};

    std::chrono::milliseconds now() const override
    {
        const int n = reads++;
        return std::chrono::milliseconds(std::chrono::hours(1)) + step * n;
    }
    QCoro::Task<void> sleep(std::chrono::milliseconds) override { co_return; }
};

class FakeFrontmostApplication final : public selection::FrontmostApplication {
public:
    std::optional<selection::RunningApplication> application;
    std::optional<selection::RunningApplication> frontmostApplication() const override { return application; }
};

// A primary selection held by one process and window, or by nobody.
class FakePrimarySelection final : public selection::PrimarySelection {
public:
    std::optional<QString> text;
    qint32 ownerProcess = 0;
    std::optional<quint64> ownerWindow;
    mutable std::vector<std::chrono::milliseconds> timeouts;

    std::optional<QString> textOwnedBy(const selection::RunningApplication& application,
                                       std::chrono::milliseconds timeout) const override
    {
        timeouts.push_back(timeout);
        const bool sameProcess = ownerProcess > 0 && ownerProcess == application.processIdentifier;
        const bool sameWindow = ownerWindow && application.windowIdentifier == ownerWindow;
        return sameProcess || sameWindow ? text : std::nullopt;
    }
};

class FakeMailScripting final : public selection::MailScripting {
public:
    selection::MailScriptAnswer answer{false, std::vector<std::optional<QString>>{}};
    mutable int runs = 0;
    mutable QString lastScript;

    selection::MailScriptAnswer run(const QString& script) const override
    {
        ++runs;
        lastScript = script;
        return answer;
    }
};

} // namespace tt::test
