/*
 * Covers the global shortcut from its value type up to the manager that registers it, without a
 * real key grab. The first tests deal with GlobalShortcut alone: display name, messages, and the
 * stored JSON form with its fallback to the default. The HotKeyManagerTest cases then run a
 * GlobalHotKeyManager over a settings file in a temporary folder and a FakeGrabber. The manager
 * owns the grabber, while the fixture owns the State that the grabber writes to, so a test can
 * look at grabs and releases even after the manager is gone.
 */
#include "app/hotkey/global_hot_key_manager.h"
#include "app/hotkey/global_shortcut.h"
#include "core/persistence/settings_user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

using namespace tt;

namespace {

// The four flags are easy to mix up: they come in the order command, control, option, shift, which
// is not the order in which the glyphs are shown. So (8, "C", true, false, true, false) is command
// and option with C.
GlobalShortcut shortcut(quint32 keyCode, QString label, bool command, bool control, bool option, bool shift)
{
    return GlobalShortcut{keyCode, std::move(label), command, control, option, shift};
}

TEST(GlobalShortcut, DefaultIsCommandOptionC)
{
    const GlobalShortcut d = GlobalShortcut::defaultShortcut();
    EXPECT_EQ(d, shortcut(8, "C", true, false, true, false));
    EXPECT_EQ(d.displayName(), QString::fromUtf8("⌥⌘C"));
}

TEST(GlobalShortcut, DisplayNamePutsGlyphsInFixedOrder)
{
    struct Case {
        GlobalShortcut value;
        const char* expected;
    };
    // Glyphs come as control, option, shift, command, then the label. The third row sets command
    // and shift and expects shift first.
    const std::vector<Case> cases{
        {shortcut(37, "L", true, true, true, true), "⌃⌥⇧⌘L"},
        {shortcut(40, "K", false, true, false, true), "⌃⇧K"},
        {shortcut(40, "K", true, false, false, true), "⇧⌘K"},
        {shortcut(49, "Space", false, true, false, false), "⌃Space"},
        {shortcut(8, "C", false, false, false, false), "C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.displayName(), QString::fromUtf8(c.expected)) << c.expected;
    // The glyphs are exactly these code points.
    EXPECT_EQ(shortcut(0, "", true, true, true, true).displayName(),
              QString::fromUtf16(u"\u2303\u2325\u21E7\u2318"));
}

// On failure the text depends on the shortcut itself: with control or command set it is reported
// as in use, and with only option and shift it is reported as lacking a required modifier.
TEST(GlobalShortcut, ApplyMessages)
{
    const GlobalShortcut d = GlobalShortcut::defaultShortcut();
    EXPECT_EQ(d.applyMessage(true), QString::fromUtf8("Shortcut set to ⌥⌘C."));
    EXPECT_EQ(d.applyMessage(false), "That shortcut is already in use. Choose another.");
    EXPECT_EQ(shortcut(40, "K", false, true, false, false).applyMessage(false),
              "That shortcut is already in use. Choose another.");
    EXPECT_EQ(shortcut(8, "C", false, false, true, true).applyMessage(false),
              "A shortcut must include Ctrl or Super.");
}

TEST(GlobalShortcut, StoredFormHasExactlySixTypedKeys)
{
    const QByteArray data = encodeGlobalShortcut(shortcut(40, "K", false, true, false, true));
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    // QJsonObject returns its keys sorted, so this list must stay in alphabetical order. Comparing
    // the whole list also catches an extra key.
    EXPECT_EQ(object.keys(), (QStringList{"command", "control", "keyCode", "keyLabel", "option", "shift"}));
    EXPECT_TRUE(object.value("keyCode").isDouble());
    EXPECT_EQ(object.value("keyCode").toInt(), 40);
    EXPECT_EQ(object.value("keyLabel").toString(), "K");
    // Each flag is read with the opposite of the expected value as its default, so a missing or
    // wrongly typed key fails the test instead of passing by chance.
    EXPECT_EQ(object.value("command").toBool(true), false);
    EXPECT_EQ(object.value("control").toBool(false), true);
    EXPECT_EQ(object.value("option").toBool(true), false);
    EXPECT_EQ(object.value("shift").toBool(false), true);
}

// Decoding is all or nothing: one missing, mistyped or out-of-range field gives the complete
// default shortcut, never a mix of stored and default parts. Only an unknown extra key is
// tolerated.
TEST(GlobalShortcut, DecodingSavedValues)
{
    const GlobalShortcut fallback = GlobalShortcut::defaultShortcut();
    const GlobalShortcut controlShiftK = shortcut(40, "K", false, true, false, true);
    struct Case {
        const char* name;
        QVariant stored;
        GlobalShortcut expected;
    };
    // Wraps the text as a QByteArray, the type the decoder accepts. The last case holds valid JSON
    // in a QString and must still fall back, so the variant's type counts as well as its content.
    auto data = [](const char* text) { return QVariant(QByteArray(text)); };
    // The key code limits sit on both sides of the 32-bit edge: 4294967295 is the largest quint32
    // and must survive, while 4294967296 would become 0 if it were merely cut to 32 bits and must
    // be refused.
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
    for (const auto& c : cases)
        EXPECT_EQ(decodeSavedGlobalShortcut(c.stored), c.expected) << c.name;
}

// A key grab that does what the server would: one combination at a time,
// some combinations held by other applications.
class FakeGrabber final : public HotKeyGrabber {
public:
    // Lives outside the grabber so that it outlasts it. The grabber pointer is set by the
    // constructor and cleared by the destructor, so it is null whenever no grabber exists.
    struct State {
        std::optional<GlobalShortcut> held;
        std::vector<GlobalShortcut> takenElsewhere;
        std::vector<GlobalShortcut> grabs;
        int releases = 0;
        FakeGrabber* grabber = nullptr;
    };
    explicit FakeGrabber(State& state) : state_(state) { state_.grabber = this; }
    ~FakeGrabber() override { state_.grabber = nullptr; }

    HotKeyGrabResult grab(const GlobalShortcut& s) override
    {
        // The manager has to release the old combination before it tries a new one; an overlap
        // fails the test here.
        EXPECT_FALSE(state_.held) << "grab while another combination is held";
        // Recorded before the verdict, so grabs counts refused attempts too.
        state_.grabs.push_back(s);
        for (const auto& taken : state_.takenElsewhere) {
            if (taken == s)
                return HotKeyGrabResult::inUse;
        }
        state_.held = s;
        return HotKeyGrabResult::grabbed;
    }
    void release() override
    {
        // Counts every call, even one made with nothing held, so a superfluous release shows up in
        // the tests that compare this number.
        ++state_.releases;
        state_.held.reset();
    }
    // The user presses the held combination.
    void press()
    {
        // Without a held combination the server would deliver nothing, so no press is reported.
        if (state_.held)
            reportPress();
    }

private:
    State& state_;
};

class HotKeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_shared<SettingsUserDefaults>(dir_.filePath("defaults.ini"));
    }
    std::unique_ptr<GlobalHotKeyManager> makeManager()
    {
        // The fake keeps a reference to state_, so the manager must not outlive the fixture. The
        // tests hold it in a local variable, which ends before the fixture does.
        auto manager = std::make_unique<GlobalHotKeyManager>(defaults_, std::make_unique<FakeGrabber>(state_));
        manager->onPressed = [this] { ++presses_; };
        return manager;
    }
    // Valid only while a manager from makeManager() is alive, because the pointer is null
    // otherwise.
    void press() { state_.grabber->press(); }
    QVariant stored() const { return defaults_->value("OrlinGlobalShortcut"); }

    QTemporaryDir dir_;
    std::shared_ptr<SettingsUserDefaults> defaults_;
    FakeGrabber::State state_;
    int presses_ = 0;
};

TEST_F(HotKeyManagerTest, FirstLaunchRegistersAndSavesTheDefault)
{
    auto manager = makeManager();
    // Building the manager must not write anything; the default reaches the settings only through
    // registerShortcut().
    EXPECT_FALSE(stored().isValid());
    const GlobalShortcut saved = manager->savedShortcut();
    EXPECT_EQ(saved, GlobalShortcut::defaultShortcut());
    ASSERT_TRUE(manager->registerShortcut(saved));
    EXPECT_EQ(state_.held, GlobalShortcut::defaultShortcut());
    EXPECT_EQ(decodeSavedGlobalShortcut(stored()), GlobalShortcut::defaultShortcut());
    // Read back through a second settings object: the value survives as data.
    SettingsUserDefaults reread(dir_.filePath("defaults.ini"));
    // The type matters because the decoder refuses a QString: a value that came back from the file
    // as text would lose the user's shortcut at the next launch.
    EXPECT_EQ(reread.value("OrlinGlobalShortcut").typeId(), QMetaType::QByteArray);
    press();
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, ShortcutWithoutCommandOrControlIsRefusedAndTheOldOneKeepsWorking)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const QVariant before = stored();

    EXPECT_FALSE(manager->registerShortcut(shortcut(8, "C", false, false, false, true)));
    EXPECT_FALSE(manager->registerShortcut(shortcut(8, "C", false, false, true, true)));
    // Still the single grab from the first registration and no release: the modifier rule is
    // checked before the grabber is touched, so the working shortcut is never interrupted.
    EXPECT_EQ(state_.grabs.size(), 1u);
    EXPECT_EQ(state_.releases, 0);
    EXPECT_EQ(stored(), before);
    press();
    EXPECT_EQ(presses_, 1);
}

TEST_F(HotKeyManagerTest, ReplacingTheShortcutReleasesTheOldAndSavesTheNew)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const GlobalShortcut controlShiftK = shortcut(40, "K", false, true, false, true);
    ASSERT_TRUE(manager->registerShortcut(controlShiftK));
    // One release for two registrations: the first had nothing to let go.
    EXPECT_EQ(state_.releases, 1);
    EXPECT_EQ(state_.held, controlShiftK);
    EXPECT_EQ(manager->activeShortcut(), controlShiftK);
    EXPECT_EQ(manager->savedShortcut(), controlShiftK);
}

// The fake wants its slot empty before a grab, so for the default to be held at the end it has to
// be grabbed again after the refusal. The settings and activeShortcut() must agree with that.
TEST_F(HotKeyManagerTest, CombinationInUseKeepsThePreviousShortcutAndSavesNothing)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
    const GlobalShortcut taken = shortcut(40, "K", true, false, false, false);
    state_.takenElsewhere.push_back(taken);

    EXPECT_FALSE(manager->registerShortcut(taken));
    EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());
    // The working shortcut is not lost to a refused attempt.
    EXPECT_EQ(state_.held, GlobalShortcut::defaultShortcut());
    EXPECT_EQ(manager->activeShortcut(), GlobalShortcut::defaultShortcut());
    press();
    EXPECT_EQ(presses_, 1);
}

// With no earlier shortcut to return to, a refusal leaves nothing active, and the default is not
// saved although it was the one tried.
TEST_F(HotKeyManagerTest, CombinationInUseWithNothingActiveLeavesNoShortcut)
{
    state_.takenElsewhere.push_back(GlobalShortcut::defaultShortcut());
    auto manager = makeManager();
    EXPECT_FALSE(manager->registerShortcut(manager->savedShortcut()));
    EXPECT_FALSE(manager->activeShortcut());
    EXPECT_FALSE(state_.held);
    EXPECT_FALSE(stored().isValid());
}

TEST_F(HotKeyManagerTest, UndecodableSavedDataFallsBackAndStaysUntilOverwritten)
{
    defaults_->setValue("OrlinGlobalShortcut", QByteArray(R"({"keyCode":-1})"));
    auto manager = makeManager();
    EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());
    // Reading falls back without repairing: the undecodable bytes stay as they are until a
    // successful registration replaces them.
    EXPECT_EQ(stored().toByteArray(), QByteArray(R"({"keyCode":-1})"));
    ASSERT_TRUE(manager->registerShortcut(manager->savedShortcut()));
    EXPECT_EQ(decodeSavedGlobalShortcut(stored()), GlobalShortcut::defaultShortcut());
    EXPECT_NE(stored().toByteArray(), QByteArray(R"({"keyCode":-1})"));
}

TEST_F(HotKeyManagerTest, PressWithoutHandlerDoesNothingAndDestructionReleases)
{
    {
        auto manager = makeManager();
        // A press must check for an empty handler before calling it.
        manager->onPressed = nullptr;
        ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));
        press();
        EXPECT_EQ(presses_, 0);
    }
    // Leaving the inner scope destroyed the manager, which must release exactly once. state_
    // belongs to the fixture and can still be read.
    EXPECT_EQ(state_.releases, 1);
    EXPECT_FALSE(state_.held);
}

} // namespace
