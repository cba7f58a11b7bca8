/*
 * In-memory doubles for the accessibility tree, the clock and the desktop, which tests fill with
 * state and afterwards ask what was done to them. A process id leads through
 * FakeClaudeAccessibility to an application element, and from there focusedWindow and children
 * lead down the tree. Single and batch reads share one lookup, and hooks around them let a test
 * change the tree between reads. The clock moves only when it is read or slept on, so waits cost
 * no real time. The workspace keeps one running process, which quitting clears and opening a link
 * can set.
 */
#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/agents/claude_workspace.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <atomic>
#include <functional>

namespace tt::test {

// An in-memory accessibility element. Attributes it does not hold come back
// as error values, as the real API does.
class FakeAXElement final : public ClaudeAXElement, public std::enable_shared_from_this<FakeAXElement> {
public:
    std::optional<QString> role, value, title, description, url;
    std::optional<bool> enabled;
    QList<std::shared_ptr<FakeAXElement>> children;
    std::shared_ptr<FakeAXElement> focusedWindow; // for application elements
    // Affects the batch read only; single reads go on answering.
    bool failMultiple = false;
    bool pressSucceeds = true;
    int multipleReads = 0;
    int presses = 0;
    QStringList setAttributes;
    std::function<void()> onMultipleRead; // runs after each multi-attribute read
    std::function<void()> beforeSingleRead;

    // The setup runs after the role is stored, so it sees a finished element and may even replace
    // the role.
    static std::shared_ptr<FakeAXElement> make(QString role, std::function<void(FakeAXElement&)> setup = {})
    {
        auto e = std::make_shared<FakeAXElement>();
        e->role = std::move(role);
        if (setup)
            setup(*e);
        return e;
    }
    // Hands the child back so that a test can keep it or add further elements beneath it. The
    // order of the calls is the order in which AXChildren lists them.
    std::shared_ptr<FakeAXElement> add(std::shared_ptr<FakeAXElement> child)
    {
        children.append(child);
        return child;
    }

    void setMessagingTimeout(double) override {}
    std::optional<ClaudeAXValue> attribute(const QString& name) override
    {
        // Runs before the lookup, so a change made by the hook is already visible in this same
        // read.
        if (beforeSingleRead)
            beforeSingleRead();
        return valueOf(name);
    }
    std::optional<QList<ClaudeAXValue>> attributes(const QStringList& names) override
    {
        // Counted before the failure check, so failed batch reads are included.
        ++multipleReads;
        if (failMultiple)
            return std::nullopt;
        // One value per requested name, in the same order, with an error value filling the place
        // of an absent one; callers can therefore match by position.
        QList<ClaudeAXValue> values;
        for (const QString& name : names)
            values.append(valueOf(name));
        // The values are already collected here, so what the hook changes shows up only in the
        // next read.
        if (onMultipleRead)
            onMultipleRead();
        return values;
    }
    bool setAttribute(const QString& name, const ClaudeAXValue&) override
    {
        // Only the name is kept. The value is dropped, and later reads of the attribute are
        // unaffected.
        setAttributes.append(name);
        return true;
    }
    bool performAction(const QString& name) override
    {
        if (name != QLatin1String("AXPress"))
            return false;
        // Counts attempts: a press that is set to fail is included, while other actions return
        // before this line.
        ++presses;
        return pressSucceeds;
    }

private:
    ClaudeAXValue valueOf(const QString& name) const
    {
        const auto str = [](const std::optional<QString>& s) { return s ? ClaudeAXValue::string(*s) : ClaudeAXValue::error(); };
        if (name == QLatin1String("AXRole"))
            return str(role);
        if (name == QLatin1String("AXValue"))
            return str(value);
        if (name == QLatin1String("AXTitle"))
            return str(title);
        if (name == QLatin1String("AXDescription"))
            return str(description);
        if (name == QLatin1String("AXURL"))
            return url ? ClaudeAXValue::url(*url) : ClaudeAXValue::error();
        if (name == QLatin1String("AXEnabled"))
            return enabled ? ClaudeAXValue::flag(*enabled) : ClaudeAXValue::error();
        if (name == QLatin1String("AXChildren")) {
            // Copied into a list of base pointers, as a QList of derived pointers does not
            // convert. An element without children answers with an empty list, not an error.
            QList<std::shared_ptr<ClaudeAXElement>> list(children.begin(), children.end());
            return ClaudeAXValue::list(list);
        }
        if (name == QLatin1String("AXFocusedWindow"))
            return focusedWindow ? ClaudeAXValue::of(focusedWindow) : ClaudeAXValue::error();
        return ClaudeAXValue::error();
    }
};

class FakeClaudeAccessibility final : public ClaudeAccessibility {
public:
    bool trusted = true;
    QHash<qint64, std::shared_ptr<FakeAXElement>> applications;
    bool isTrusted() override { return trusted; }
    std::shared_ptr<ClaudeAXElement> applicationElement(qint64 pid) override
    {
        // An unknown process gets a fresh, empty application element rather than null, so a test
        // that forgets to register one sees an empty tree.
        return applications.value(pid, FakeAXElement::make(QStringLiteral("AXApplication")));
    }
};

// Virtual time: sleeping advances the clock at once. Optionally every read
// of the clock advances it too, to run passes into their deadline.
class FakeClaudeClock final : public MonotonicClock {
public:
    mutable std::atomic<qint64> current{1000};
    std::atomic<qint64> stepPerRead{0};
    QList<qint64> sleeps;
    // Let every sleep give the event loop one turn, so that other tasks can
    // run while a poll or watcher is paused.
    bool yieldOnSleep = false;
    // Returns the time before the step is added: with a step of 5 the first reads give 1000, then
    // 1005.
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(current.fetch_add(stepPerRead)); }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        const qint64 ms = duration.count();
        sleeps.append(ms);
        // The clock moves before the optional yield, so tasks that get their turn then already see
        // the later time.
        current += ms;
        if (yieldOnSleep)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
};

class FakeClaudeWorkspace final : public ClaudeWorkspace {
public:
    std::optional<QString> installed = QStringLiteral("/usr/share/applications/claude-desktop.desktop");
    std::optional<qint64> running;
    bool acceptOpen = true;
    bool openWithSucceeds = true;
    QStringList opened;
    QStringList openedWith;
    QStringList launched;
    QList<qint64> activated;
    int processLookups = 0;

    std::optional<QString> applicationPath(const QString&) override { return installed; }
    std::optional<qint64> runningProcess(const QString&) override
    {
        ++processLookups;
        return running;
    }
    // Claude as the program starts it: its pages' accessibility on.
    bool startedAccessible = true;
    bool quitSucceeds = true;
    QList<qint64> quits;
    bool startedWithAccessibility(qint64) override { return startedAccessible; }
    QCoro::Task<bool> quit(qint64 pid) override
    {
        quits.append(pid);
        // The pid is recorded but not compared, so any successful quit clears the running process;
        // a failed one leaves it in place.
        if (quitSucceeds)
            running.reset();
        co_return quitSucceeds;
    }
    void activate(qint64 pid) override { activated.append(pid); }
    bool openURL(const QString& url) override
    {
        // Recorded even when acceptOpen makes the call report failure.
        opened.append(url);
        return acceptOpen;
    }
    // The process that opening a link with the application starts, when it
    // is not running.
    std::optional<qint64> startsAs;
    QCoro::Task<bool> openURLWithApplication(QString url, QString) override
    {
        openedWith.append(url);
        // A process that already runs keeps its pid, and a failed opening starts nothing. With
        // startsAs unset, even a successful opening leaves no process running.
        if (openWithSucceeds && !running)
            running = startsAs;
        co_return openWithSucceeds;
    }
    // Only records the path; unlike opening a link with the application, it does not make a
    // process appear.
    void openApplication(QString path) override { launched.append(path); }
};

} // namespace tt::test
