/*
 * Checks global shortcuts in two layers: the GlobalShortcut value with its display text, messages
 * and stored JSON, and the GlobalHotKeyManager that grabs, switches and saves it. The manager runs
 * over a fake grabber whose state belongs to the fixture, so what was held and released can be
 * read after both are gone. Key presses and answers from the desktop enter through the grabber
 * pointer in that state, which is set only while a grabber exists. Settings go to a file in a
 * temporary directory.
 */
#include "app/hotkey/global_hot_key_manager.h"
#include "core/models/global_shortcut.h"
#include "core/persistence/settings_user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace tt;

namespace {

// The flags come in the order command, control, option, shift. For example, true, false, true,
// false with the label "C" is displayed as Ctrl+Alt+C.
GlobalShortcut shortcut(quint32 keyCode, QString label, bool command, bool control, bool option, bool shift)
{
    return GlobalShortcut{keyCode, std::move(label), command, control, option, shift};
}

TEST(GlobalShortcut, DefaultIsCommandOptionC)
{
    const GlobalShortcut d = GlobalShortcut::defaultShortcut();
    EXPECT_EQ(d, shortcut(8, "C", true, false, true, false));
    EXPECT_EQ(d.displayName(), "Ctrl+Alt+C");
}

TEST(GlobalShortcut, DisplayNameWritesModifiersTheLinuxWay)
{
    struct Case {
        GlobalShortcut value;
        const char* expected;
    };
    // Command is Ctrl, Option Alt, Control Super; always Ctrl, Alt, Shift, Super.
    const std::vector<Case> cases{
        {shortcut(37, "L", true, true, true, true), "Ctrl+Alt+Shift+Super+L"},
        {shortcut(40, "K", false, true, false, true), "Shift+Super+K"},
        {shortcut(40, "K", true, false, false, true), "Ctrl+Shift+K"},
        {shortcut(49, "Space", true, false, true, false), "Ctrl+Alt+Space"},
        {shortcut(49, "Space", false, true, false, false), "Super+Space"},
        {shortcut(8, "C", false, false, false, false), "C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.displayName(), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(GlobalShortcut, ApplyMessagesSayWhy)
{
    const GlobalShortcut d = GlobalShortcut::defaultShortcut();
    EXPECT_EQ(d.applyMessage(ShortcutRegistration::registered), "Shortcut set to Ctrl+Alt+C.");
    EXPECT_EQ(d.applyMessage(ShortcutRegistration::inUse), "That shortcut is already in use. Choose another.");
    // Ctrl stands for command and Super for control; option and shift, alone or together, are not
    // enough.
    EXPECT_EQ(d.applyMessage(ShortcutRegistration::missingModifier), "A shortcut must include Ctrl or Super.");
    EXPECT_EQ(d.applyMessage(ShortcutRegistration::unsupportedKey),
              "The desktop refused that shortcut. Choose another.");
    EXPECT_EQ(d.applyMessage(ShortcutRegistration::unavailable),
              "This desktop session does not allow global shortcuts.");
}

TEST(GlobalShortcut, StoredFormHasExactlySixTypedKeys)
{
    const QByteArray data = encodeGlobalShortcut(shortcut(40, "K", false, true, false, true));
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    // QJsonObject returns its keys sorted, so this compares the set of names and not the order in
    // which they were written. An extra key would fail it too.
    EXPECT_EQ(object.keys(), (QStringList{"command", "control", "keyCode", "keyLabel", "option", "shift"}));
    // JSON has a single number type, which Qt reports as double; this rules out a key code stored
    // as text.
    EXPECT_TRUE(object.value("keyCode").isDouble());
    EXPECT_EQ(object.value("keyCode").toInt(), 40);
    EXPECT_EQ(object.value("keyLabel").toString(), "K");
    // Each default passed to toBool() is the opposite of the expected value, so a flag that is
    // missing or not a boolean fails the check.
    EXPECT_EQ(object.value("command").toBool(true), false);
    EXPECT_EQ(object.value("control").toBool(false), true);
    EXPECT_EQ(object.value("option").toBool(true), false);
    EXPECT_EQ(object.value("shift").toBool(false), true);
}

TEST(GlobalShortcut, DecodingSavedValues)
{
    const GlobalShortcut fallback = GlobalShortcut::defaultShortcut();
    // Differs from the fallback in all six fields, so a decoder that mixed stored fields with
    // default ones would match neither expected value.
    const GlobalShortcut controlShiftK = shortcut(40, "K", false, true, false, true);
    struct Case {
        const char* name;
        QVariant stored;
        GlobalShortcut expected;
    };
    auto data = [](const char* text) { return QVariant(QByteArray(text)); };
    // A stored value is taken whole or not at all: one missing, null, wrongly typed or
    // out-of-range field gives the complete default. The key code limits are those of 32 bits, so
    // 4294967295 is accepted and 4294967296 is not. Unknown extra keys do no harm.
    const std::vector<Case> cases{
        {"valid", data(R"({"keyCode":40,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         controlShiftK},
        {"unknown key ignored",
         data(R"({"keyCode":40,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true,"x":1})"),
         controlShiftK},
        {"largest key code",
         data(R"({"keyCode":4294967295,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         shortcut(4294967295u, "K", false, true, false, true)},
        {"nothing stored", QVariant(), fallback},
        {"shift missing", data(R"({"keyCode":40,"keyLabel":"K","command":false,"control":true,"option":false})"),
         fallback},
        {"shift null",
         data(R"({"keyCode":40,"keyLabel":"K","command":false,"control":true,"option":false,"shift":null})"),
         fallback},
        {"negative key code",
         data(R"({"keyCode":-1,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         fallback},
        {"key code above 32 bits",
         data(R"({"keyCode":4294967296,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         fallback},
        {"fractional key code",
         data(R"({"keyCode":8.5,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         fallback},
        {"key code as text",
         data(R"({"keyCode":"40","keyLabel":"K","command":false,"control":true,"option":false,"shift":true})"),
         fallback},
        {"flag as number", data(R"({"keyCode":40,"keyLabel":"K","command":0,"control":true,"option":false,"shift":true})"),
         fallback},
        {"not JSON", data("not json"), fallback},
        {"array", data("[]"), fallback},
        {"text instead of data",
         QVariant(QString(R"({"keyCode":40,"keyLabel":"K","command":false,"control":true,"option":false,"shift":true})")),
         fallback},
    };
    // The container type counts as well: the same valid JSON is decoded from a byte array but
    // refused as a string.
    for (const auto& c : cases)
        EXPECT_EQ(decodeSavedGlobalShortcut(c.stored), c.expected) << c.name;
}

// A key grab that does what the server would: the combinations it was
// given, some combinations held by other applications.
class FakeGrabber final : public HotKeyGrabber {
public:
    struct State {
        std::vector<GlobalShortcut> held;
        // A grab of one of these fails with the refusal set below; other grabs succeed.
        std::vector<GlobalShortcut> takenElsewhere;
        std::vector<GlobalShortcut> grabs;
        std::vector<GlobalShortcut> releases;
        // The number of combinations held at the moment of each grab.
        std::vector<size_t> heldAtGrab;
        HotKeyGrabResult refusal = HotKeyGrabResult::inUse;
        // Where the desktop binds the shortcut: the keys it binds.
        std::optional<GlobalShortcut> desktop;
        // Set by the constructor and cleared by the destructor. The manager owns the grabber, so
        // this is the test's only way to reach it, and it must not be used once the manager is
        // gone.
        FakeGrabber* grabber = nullptr;
    };
    explicit FakeGrabber(State& state) : state_(state) { state_.grabber = this; }
    ~FakeGrabber() override { state_.grabber = nullptr; }

    HotKeyGrabResult grab(const GlobalShortcut& s) override
    {
        state_.grabs.push_back(s);
        // Noted before the new combination is added, so a value of 1 means that the previous
        // shortcut was still held during this grab.
        state_.heldAtGrab.push_back(state_.held.size());
        for (const auto& taken : state_.takenElsewhere) {
            if (taken.isSameCombination(s))
                return state_.refusal;
        }
        // A combination is held once however often it is grabbed, so a single release frees it.
        if (!isHeld(s))
            state_.held.push_back(s);
        return HotKeyGrabResult::grabbed;
    }
    void release(const GlobalShortcut& s) override
    {
        state_.releases.push_back(s);
        // Removes by combination and not by full equality, so it also drops an entry that was
        // grabbed under another label.
        std::erase_if(state_.held, [&s](const GlobalShortcut& h) { return h.isSameCombination(s); });
    }
    bool isHeld(const GlobalShortcut& s) const
    {
        return std::any_of(state_.held.begin(), state_.held.end(),
                           [&s](const GlobalShortcut& h) { return h.isSameCombination(s); });
    }
    std::optional<GlobalShortcut> desktopShortcut() const override { return state_.desktop; }
    // The desktop's answer to a binding.
    void answer(bool bound, const QString& description) { reportBinding(bound, description); }
    // The user presses a combination: only a held one reaches us.
    void press(const GlobalShortcut& s)
    {
        if (isHeld(s))
            reportPress();
    }

private:
    // A reference to the fixture's state, which has to outlive the grabber because the destructor
    // still writes to it.
    State& state_;
};

class HotKeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() keeps the test body from running, so no test goes on without
        // its settings file.
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_shared<SettingsUserDefaults>(dir_.filePath("defaults.ini"));
    }
    std::unique_ptr<GlobalHotKeyManager> makeManager()
    {
        auto manager = std::make_unique<GlobalHotKeyManager>(defaults_, std::make_unique<FakeGrabber>(state_));
        // The handler captures the fixture, so a manager must not outlive the test that made it.
        // The tests keep it as a local variable.
        manager->onPressed = [this] { ++presses_; };
        return manager;
    }
    void press(const GlobalShortcut& s = GlobalShortcut::defaultShortcut()) { state_.grabber->press(s); }
    QVariant stored() const { return defaults_->value("OrlinGlobalShortcut"); }

    QTemporaryDir dir_;
    std::shared_ptr<SettingsUserDefaults> defaults_;
    FakeGrabber::State state_;
    int presses_ = 0;
};

using Held = std::vector<GlobalShortcut>;

TEST_F(HotKeyManagerTest, FirstLaunchRegistersAndSavesTheDefault)
{
    auto manager = makeManager();
    // Creating the manager writes nothing. savedShortcut() then answers with the default, and only
    // a successful apply() stores it.
    EXPECT_FALSE(stored().isValid());
    const GlobalShortcut saved = manager->savedShortcut();
    EXPECT_EQ(saved, GlobalShortcut::defaultShortcut());
    ASSERT_EQ(manager->apply(saved), ShortcutRegistration::registered);
    EXPECT_EQ(state_.held, Held{GlobalShortcut::defaultShortcut()});
    EXPECT_EQ(decodeSavedGlobalShortcut(stored()), GlobalShortcut::defaultShortcut());
    // Read back through a second settings object: the value survives as data.
    SettingsUserDefaults reread(dir_.filePath("defaults.ini"));
    // The type matters because the decoder refuses the same JSON when it comes back as a string.
    EXPECT_EQ(reread.value("OrlinGlobalShortcut").typeId(), QMetaType::QByteArray);
    press();
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, ShortcutWithoutCommandOrControlIsRefusedAndTheOldOneKeepsWorking)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const QVariant before = stored();

    // Shift alone, and then option with shift: both lack command and control.
    EXPECT_EQ(manager->apply(shortcut(8, "C", false, false, false, true)), ShortcutRegistration::missingModifier);
    EXPECT_FALSE(manager->registerShortcut(shortcut(8, "C", false, false, true, true)));
    // The one grab is that of the default, so the modifier check must refuse the others before the
    // grabber is asked.
    EXPECT_EQ(state_.grabs.size(), 1u);
    EXPECT_TRUE(state_.releases.empty());
    EXPECT_EQ(stored(), before);
    press();
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, NewCombinationIsGrabbedBeforeTheOldIsReleased)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const GlobalShortcut controlShiftK = shortcut(40, "K", false, true, false, true);
    // Grabbing the new combination first means that a refusal can leave the old one untouched;
    // releasing first could leave the user with neither.
    ASSERT_EQ(manager->apply(controlShiftK), ShortcutRegistration::registered);
    // The second grab happened while the default was still held.
    EXPECT_EQ(state_.heldAtGrab, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(state_.releases, Held{GlobalShortcut::defaultShortcut()});
    EXPECT_EQ(state_.held, Held{controlShiftK});
    EXPECT_EQ(manager->activeShortcut(), controlShiftK);
    EXPECT_EQ(manager->savedShortcut(), controlShiftK);
    press(GlobalShortcut::defaultShortcut());
    press(controlShiftK);
    // Two presses but one count: the default is no longer held, so the fake drops its press.
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, RefusedCombinationKeepsThePreviousShortcutAndSaysWhy)
{
    struct Case {
        HotKeyGrabResult refusal;
        ShortcutRegistration outcome;
    };
    const std::vector<Case> cases{
        {HotKeyGrabResult::inUse, ShortcutRegistration::inUse},
        {HotKeyGrabResult::unsupportedKey, ShortcutRegistration::unsupportedKey},
        {HotKeyGrabResult::unavailable, ShortcutRegistration::unavailable},
    };
    // Has command set, so it passes the modifier check and the refusal really comes from the
    // grabber.
    const GlobalShortcut taken = shortcut(40, "K", true, false, false, false);
    for (const auto& c : cases) {
        // Each case starts like a first launch: the manager of the previous round is already
        // destroyed, and its record, press count and saved value are cleared here.
        state_ = {};
        presses_ = 0;
        defaults_->remove("OrlinGlobalShortcut");
        auto manager = makeManager();
        ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
        state_.takenElsewhere = {taken};
        state_.refusal = c.refusal;

        EXPECT_EQ(manager->apply(taken), c.outcome);
        // A refused combination must not be saved either, or the next launch would try it instead
        // of the working one.
        EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());
        // The working shortcut was never let go.
        EXPECT_TRUE(state_.releases.empty());
        EXPECT_EQ(state_.held, Held{GlobalShortcut::defaultShortcut()});
        EXPECT_EQ(manager->activeShortcut(), GlobalShortcut::defaultShortcut());
        press();
        EXPECT_EQ(presses_, 1);
    }
}

TEST_F(HotKeyManagerTest, ReapplyingTheHeldCombinationKeepsItAndTakesTheNewLabel)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    GlobalShortcut relabelled = GlobalShortcut::defaultShortcut();
    // Key code and modifiers stay as they are, so this is the same combination with another label.
    relabelled.keyLabel = "Key";
    ASSERT_EQ(manager->apply(relabelled), ShortcutRegistration::registered);
    // A release here would lose the shortcut: the fake removes by combination, so letting go of
    // the old label would drop the newly applied one too.
    EXPECT_TRUE(state_.releases.empty());
    EXPECT_EQ(state_.held.size(), 1u);
    EXPECT_EQ(manager->activeShortcut(), relabelled);
    EXPECT_EQ(manager->savedShortcut(), relabelled);
    press();
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, CombinationInUseWithNothingActiveLeavesNoShortcut)
{
    state_.takenElsewhere.push_back(GlobalShortcut::defaultShortcut());
    auto manager = makeManager();
    // With no earlier shortcut to keep, a refusal leaves nothing active and nothing saved, not
    // even the default that was tried.
    EXPECT_EQ(manager->apply(manager->savedShortcut()), ShortcutRegistration::inUse);
    EXPECT_FALSE(manager->activeShortcut());
    EXPECT_TRUE(state_.held.empty());
    EXPECT_FALSE(stored().isValid());
}

TEST_F(HotKeyManagerTest, UndecodableSavedDataFallsBackAndStaysUntilOverwritten)
{
    defaults_->setValue("OrlinGlobalShortcut", QByteArray(R"({"keyCode":-1})"));
    auto manager = makeManager();
    EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());
    // Reading falls back to the default but leaves the stored bytes alone; only the successful
    // registration below replaces them.
    EXPECT_EQ(stored().toByteArray(), QByteArray(R"({"keyCode":-1})"));
    ASSERT_TRUE(manager->registerShortcut(manager->savedShortcut()));
    EXPECT_EQ(decodeSavedGlobalShortcut(stored()), GlobalShortcut::defaultShortcut());
    EXPECT_NE(stored().toByteArray(), QByteArray(R"({"keyCode":-1})"));
}

// The desktop binds other keys than the ones asked for (its user chose them
// in its own settings, or it kept the ones it stored): they become the
// active and saved shortcut, the key grab follows them, and the program
// hears of it before the desktop's sentence. The same keys again, or an
// answer that binds nothing, change nothing.
TEST_F(HotKeyManagerTest, TheKeysTheDesktopBindsBecomeTheActiveAndSavedShortcut)
{
    auto manager = makeManager();
    // Both callbacks write to one list, so the comparisons also check which of them was called
    // first.
    std::vector<std::string> heard;
    manager->onDesktopChoseShortcut = [&](const GlobalShortcut& previous, const GlobalShortcut& bound) {
        heard.push_back("chose " + previous.displayName().toStdString() + " -> " + bound.displayName().toStdString());
    };
    manager->onBindingChanged = [&](bool bound, const QString& description) {
        heard.push_back((bound ? "bound " : "refused ") + description.toStdString());
    };
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const GlobalShortcut superCtrlK = shortcut(40, "K", true, true, false, false);

    // The desktop reports the keys that were asked for, so only the binding message is heard and
    // no choice is announced.
    state_.desktop = GlobalShortcut::defaultShortcut();
    state_.grabber->answer(true, "Ctrl+Alt+C");
    EXPECT_EQ(heard, std::vector<std::string>{"bound Ctrl+Alt+C"});
    EXPECT_EQ(manager->activeShortcut(), GlobalShortcut::defaultShortcut());

    // The desktop now names other keys, but the answer says that nothing was bound, so they must
    // not be adopted yet.
    state_.desktop = superCtrlK;
    state_.grabber->answer(false, "The desktop refused to bind the shortcut.");
    EXPECT_EQ(manager->activeShortcut(), GlobalShortcut::defaultShortcut()) << "an answer that binds nothing";

    heard.clear();
    // The same keys with a positive answer are adopted. The callback gets the old and the new
    // shortcut, before the desktop's own sentence is passed on.
    state_.grabber->answer(true, "Ctrl+Super+K");
    EXPECT_EQ(heard, (std::vector<std::string>{"chose Ctrl+Alt+C -> Ctrl+Super+K", "bound Ctrl+Super+K"}));
    EXPECT_EQ(manager->activeShortcut(), superCtrlK);
    EXPECT_EQ(manager->savedShortcut(), superCtrlK);
    EXPECT_EQ(state_.held, Held{superCtrlK});
    // The default was released when the desktop's keys were taken over, so only the second press
    // counts.
    press(GlobalShortcut::defaultShortcut());
    press(superCtrlK);
    EXPECT_EQ(presses_, 1);

    heard.clear();
    state_.grabber->answer(true, "Ctrl+Super+K");
    EXPECT_EQ(heard, std::vector<std::string>{"bound Ctrl+Super+K"});
    // One grab for the default and one for the desktop's keys; the repeated answer adds none.
    EXPECT_EQ(state_.grabs.size(), 2u) << "the keys already held are not grabbed again";
}

TEST_F(HotKeyManagerTest, PressWithoutHandlerDoesNothingAndDestructionReleases)
{
    {
        // Lives only in this inner scope, so its destruction is over when the releases are checked
        // below.
        auto manager = makeManager();
        // Removes the handler that makeManager() installed. The combination is still held, so the
        // press does reach the manager and must end there quietly.
        manager->onPressed = nullptr;
        ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
        press();
        EXPECT_EQ(presses_, 0);
    }
    // Destroying the manager has to release the active shortcut exactly once; the record can still
    // be read because it belongs to the fixture.
    EXPECT_EQ(state_.releases, Held{GlobalShortcut::defaultShortcut()});
    EXPECT_TRUE(state_.held.empty());
}

} // namespace
