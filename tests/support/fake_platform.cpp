/*
 * Plays a clipboard, keyboard, pointer and sleep service in memory, so that a test can script and
 * inspect them. The clipboard calls read and change the same `items`, which a test may also fill
 * directly. Input calls add a line to `events`, and key presses and right clicks then run the
 * test's hook. A sleep is noted and never lasts its duration; it waits only for a gate, if one is
 * set.
 */
#include "support/fake_platform.h"

namespace tt::test {

std::vector<QStringList> FakePasteboard::itemTypes() const
{
    std::vector<QStringList> result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        QStringList types;
        for (const auto& [type, bytes] : items[i]) {
            types.append(type);
        }
        // The two lists match by index, and `unreadableTypes` may be the shorter one. A type
        // listed only there still gets nullopt from data().
        if (i < unreadableTypes.size()) {
            types += unreadableTypes[i];
        }
        result.push_back(types);
    }
    return result;
}

std::optional<QByteArray> FakePasteboard::data(std::size_t item, const QString& type) const
{
    if (item >= items.size()) {
        return std::nullopt;
    }
    for (const auto& [name, bytes] : items[item]) {
        if (name == type) {
            return bytes;
        }
    }
    return std::nullopt;
}

void FakePasteboard::clearContents()
{
    items.clear();
    unreadableTypes.clear();
}

void FakePasteboard::setString(const QString& value, const QString& type)
{
    if (items.empty()) {
        items.emplace_back();
    }
    // Only the first item is written. A type it already has keeps its place in the order; a new
    // one goes last.
    auto& item = items.front();
    for (auto& [name, bytes] : item) {
        if (name == type) {
            bytes = value.toUtf8();
            return;
        }
    }
    item.emplace_back(type, value.toUtf8());
}

std::optional<QString> FakePasteboard::string(const QString& type) const
{
    for (const auto& item : items) {
        for (const auto& [name, bytes] : item) {
            if (name == type) {
                return QString::fromUtf8(bytes);
            }
        }
    }
    return std::nullopt;
}

void FakePasteboard::writeItems(const selection::PasteboardSnapshot& newItems)
{
    // Counts calls, not items. The new items go after those present, so replacing the contents
    // takes a clearContents() first.
    ++writes;
    items.insert(items.end(), newItems.begin(), newItems.end());
}

namespace {

QString keyName(selection::SyntheticKey key)
{
    switch (key) {
    case selection::SyntheticKey::c:
        return QStringLiteral("C");
    case selection::SyntheticKey::l:
        return QStringLiteral("L");
    case selection::SyntheticKey::escape:
        return QStringLiteral("Escape");
    }
    return {};
}

} // namespace

bool FakeSyntheticInput::postKey(qint32 processIdentifier, selection::SyntheticKey key, bool withCommandModifier)
{
    if (!canCreateEvents) {
        return false;
    }
    // Recorded before the hook runs, so the hook already finds it: c with Command to process 42
    // reads "key Command-C to 42".
    events.append(QStringLiteral("key %1%2 to %3")
                      .arg(withCommandModifier ? QStringLiteral("Command-") : QString(), keyName(key))
                      .arg(processIdentifier));
    if (onKey) {
        onKey(processIdentifier, key, withCommandModifier);
    }
    return true;
}

bool FakeSyntheticInput::movePointer(QPointF point)
{
    if (!canCreateEvents) {
        return false;
    }
    pointer = point;
    events.append(QStringLiteral("move %1,%2").arg(point.x()).arg(point.y()));
    return true;
}

bool FakeSyntheticInput::rightClick(QPointF point)
{
    if (!canCreateEvents) {
        return false;
    }
    events.append(QStringLiteral("right click %1,%2").arg(point.x()).arg(point.y()));
    if (onRightClick) {
        onRightClick(point);
    }
    return true;
}

QCoro::Task<void> FakeSleeping::sleep(std::chrono::milliseconds duration)
{
    sleeps.push_back(duration);
    if (onSleep) {
        onSleep(duration);
    }
    // Read after onSleep has run, so that hook can still set or clear the gate.
    if (gate) {
        co_await gate->wait();
    }
}

} // namespace tt::test
