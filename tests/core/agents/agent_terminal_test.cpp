// Which terminal the agents' conversations open in, how the command line is
// put together for each kind, and what is said when nothing can run it.
#include "core/agents/agent_terminal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

using namespace tt;

namespace {

// One call to the replaced launcher, recorded instead of carried out, so these tests start no
// process.
struct Launch {
    QString program;
    QStringList arguments;
    QString folder;
};

// A throwaway PATH of two folders plus a record of launches. Neither folder exists until put() is
// called for it, so an unused one also covers a PATH entry that is missing on disk.
struct Bin {
    // Declared before `first` and `second`, whose initialisers read its path; members are
    // initialised in order of declaration.
    QTemporaryDir dir;
    QString first = dir.path() + QStringLiteral("/first");
    QString second = dir.path() + QStringLiteral("/second");
    std::vector<Launch> launches;
    // Read at the moment of each launch, so a test can change it after the terminal has been made.
    bool launcherAnswers = true;

    // Returns the full path, which is what a search is expected to find. With `executable` false
    // the file exists but lacks the execute bit, the case a search has to pass over.
    QString put(const QString& folder, const QString& name, bool executable = true)
    {
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    SystemAgentTerminal terminal(const QString& terminalVariable = {})
    {
        SystemAgentTerminal::Settings settings;
        settings.pathFolders = {first, second};
        settings.terminalVariable = terminalVariable;
        // Captures `this`, so the Bin must stay in place and outlive the terminal it hands out.
        // The call is recorded even when the answer is false.
        settings.launcher = [this](const QString& program, const QStringList& arguments, const QString& folder) {
            launches.push_back({program, arguments, folder});
            return launcherAnswers;
        };
        return SystemAgentTerminal(settings);
    }
};

const QStringList kResume{QStringLiteral("resume"), QStringLiteral("thread-7")};

} // namespace

TEST(AgentTerminal, TheDesktopsTerminalIsChosenInOrder)
{
    struct Case {
        const char* name;
        // Programs put in the first and second PATH folder ("!" for one
        // that is there but not executable).
        QStringList first, second;
        QString terminalVariable;
        // The expected command with "B1"/"B2" for the two folders; empty when
        // no terminal is found.
        QStringList expected;
    };
    // The first case shows that the kind of terminal counts before the folder: xdg-terminal-exec
    // wins from the second folder over x-terminal-emulator in the first. It takes the command
    // directly, while the others get "-e" in front of it. Options in $TERMINAL stay between the
    // program and "-e", so "kitty --single-instance" becomes the found kitty, then the option,
    // then "-e".
    const std::vector<Case> cases{
        {"xdg-terminal-exec before everything",
         {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")},
         {QStringLiteral("xdg-terminal-exec")},
         QStringLiteral("xterm"),
         {QStringLiteral("B2/xdg-terminal-exec"), QStringLiteral("codex"), QStringLiteral("resume"),
          QStringLiteral("thread-7")}},
        {"x-terminal-emulator takes -e",
         {QStringLiteral("x-terminal-emulator")},
         {},
         QStringLiteral("xterm"),
         {QStringLiteral("B1/x-terminal-emulator"), QStringLiteral("-e"), QStringLiteral("codex"),
          QStringLiteral("resume"), QStringLiteral("thread-7")}},
        {"$TERMINAL with its own options",
         {},
         {QStringLiteral("kitty")},
         QStringLiteral("kitty --single-instance"),
         {QStringLiteral("B2/kitty"), QStringLiteral("--single-instance"), QStringLiteral("-e"),
          QStringLiteral("codex"), QStringLiteral("resume"), QStringLiteral("thread-7")}},
        {"a terminal that is not executable is passed over",
         {QStringLiteral("!xdg-terminal-exec")},
         {QStringLiteral("x-terminal-emulator")},
         {},
         {QStringLiteral("B2/x-terminal-emulator"), QStringLiteral("-e"), QStringLiteral("codex"),
          QStringLiteral("resume"), QStringLiteral("thread-7")}},
        {"the first folder wins", {QStringLiteral("x-terminal-emulator")}, {QStringLiteral("x-terminal-emulator")}, {},
         {QStringLiteral("B1/x-terminal-emulator"), QStringLiteral("-e"), QStringLiteral("codex"),
          QStringLiteral("resume"), QStringLiteral("thread-7")}},
        {"$TERMINAL naming a missing program", {}, {}, QStringLiteral("alacritty"), {}},
        {"$TERMINAL of blanks", {}, {}, QStringLiteral("   "), {}},
        {"nothing at all", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bin bin;
        // For "!xdg-terminal-exec" the mark is cut off and the file xdg-terminal-exec is created
        // without its execute bit.
        for (const QString& name : c.first)
            bin.put(bin.first, name.startsWith(u'!') ? name.mid(1) : name, !name.startsWith(u'!'));
        for (const QString& name : c.second)
            bin.put(bin.second, name.startsWith(u'!') ? name.mid(1) : name, !name.startsWith(u'!'));
        SystemAgentTerminal terminal = bin.terminal(c.terminalVariable);
        // No codex is put in either folder, and the name still comes through unchanged: building
        // the command line does not look up the agent's program. That is findProgram()'s part.
        const auto command = terminal.terminalCommand(QStringLiteral("codex"), kResume);
        // With no terminal, both entry points have to agree: terminalCommand() returns nothing and
        // run() throws before the launcher is reached. The `continue` matters because the checks
        // further down need a first word.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(command.has_value());
            try {
                terminal.run(QStringLiteral("codex"), kResume, bin.dir.path());
                ADD_FAILURE() << "ran without a terminal";
            } catch (const AgentTerminalError& error) {
                EXPECT_EQ(error, AgentTerminalError::noTerminal());
            }
            EXPECT_TRUE(bin.launches.empty());
            continue;
        }
        QStringList expected;
        // Each word is taken by value because replace() changes it in place. "B2/kitty" turns into
        // the path of kitty in this Bin's second folder, which is different on every run.
        for (QString word : c.expected)
            expected << word.replace(QLatin1String("B1"), bin.first).replace(QLatin1String("B2"), bin.second);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(*command, expected);
        terminal.run(QStringLiteral("codex"), kResume, bin.dir.path());
        ASSERT_EQ(bin.launches.size(), 1u);
        // The first word of the command line becomes the program and the rest its arguments, so
        // run() is held to the very command that terminalCommand() reported.
        EXPECT_EQ(bin.launches[0].program, expected.first());
        EXPECT_EQ(bin.launches[0].arguments, expected.mid(1));
        EXPECT_EQ(bin.launches[0].folder, bin.dir.path());
    }
}

TEST(AgentTerminal, ThePromptStaysOneArgumentWhateverItHolds)
{
    Bin bin;
    bin.put(bin.first, QStringLiteral("x-terminal-emulator"));
    SystemAgentTerminal terminal = bin.terminal();
    // Holds quotes, a line break, a variable, backticks and a semicolon, all of which a shell
    // would act on. Comparing the argument list shows the text arriving as a single element,
    // neither split nor quoted.
    const QString prompt = QStringLiteral("TACK-0A1B2C3D — Fix \"it\" & 'that'\n- Notes: $HOME `id` ; rm -rf /");
    terminal.run(QStringLiteral("/opt/claude"), {QStringLiteral("--session-id"), QStringLiteral("s"), prompt},
                 bin.dir.path());
    ASSERT_EQ(bin.launches.size(), 1u);
    EXPECT_EQ(bin.launches[0].arguments, (QStringList{QStringLiteral("-e"), QStringLiteral("/opt/claude"),
                                                      QStringLiteral("--session-id"), QStringLiteral("s"), prompt}));
}

TEST(AgentTerminal, FailuresAndWhereTheTerminalStarts)
{
    Bin bin;
    bin.put(bin.first, QStringLiteral("xdg-terminal-exec"));
    SystemAgentTerminal terminal = bin.terminal();

    // A workspace that went away: the conversation still opens, from home.
    terminal.run(QStringLiteral("codex"), kResume, bin.dir.path() + QStringLiteral("/gone"));
    ASSERT_EQ(bin.launches.size(), 1u);
    EXPECT_EQ(bin.launches[0].folder, QDir::homePath());

    // The terminal made above notices this change because its launcher reads the flag through the
    // Bin.
    bin.launcherAnswers = false;
    try {
        terminal.run(QStringLiteral("codex"), kResume, bin.dir.path());
        ADD_FAILURE() << "a terminal that did not start was taken as started";
    } catch (const AgentTerminalError& error) {
        // The error carries the bare program name, not the full path it was found under, and that
        // name ends up in the message for the user.
        EXPECT_EQ(error, AgentTerminalError::couldNotStart(QStringLiteral("xdg-terminal-exec")));
    }
}

TEST(AgentTerminal, ProgramsAreFoundOnThePath)
{
    Bin bin;
    const QString second = bin.put(bin.second, QStringLiteral("claude"));
    // The unusable file sits in the earlier folder, so finding the one in the second folder proves
    // that the search goes on past it.
    bin.put(bin.first, QStringLiteral("claude"), false);
    // Folders normally have their execute bit set, so a test of that bit alone would accept this
    // one as a program.
    QDir().mkpath(bin.first + QStringLiteral("/codex"));
    SystemAgentTerminal terminal = bin.terminal();
    EXPECT_EQ(terminal.findProgram(QStringLiteral("claude")), second) << "a file that cannot run is passed over";
    EXPECT_FALSE(terminal.findProgram(QStringLiteral("codex"))) << "a folder is no program";
    EXPECT_FALSE(terminal.findProgram(QString()));
    EXPECT_EQ(terminal.findProgram(second), second) << "a path is taken as it is";

    // The environment is built from empty, so nothing from the machine running the test gets in.
    SystemAgentTerminal::Settings settings = SystemAgentTerminal::Settings::fromEnvironment([] {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:relative/bin::/bin"));
        environment.insert(QStringLiteral("TERMINAL"), QStringLiteral("foot"));
        return environment;
    }());
    // The PATH above has four parts. "relative/bin" and the empty part are dropped because they
    // would depend on the current folder, and the two absolute ones keep their order.
    EXPECT_EQ(settings.pathFolders, (QStringList{QStringLiteral("/usr/bin"), QStringLiteral("/bin")}));
    EXPECT_EQ(settings.terminalVariable, QStringLiteral("foot"));
}

TEST(AgentTerminal, ErrorTexts)
{
    // The full sentences are spelled out here. The desktop tests compare the status with
    // errorDescription() itself, so a changed wording would pass there and fail here.
    const std::vector<std::pair<AgentTerminalError, QString>> cases{
        {AgentTerminalError::noTerminal(),
         QStringLiteral("No terminal was found to open the conversation in. Install xdg-terminal-exec or a terminal "
                        "such as xterm, or set TERMINAL to your terminal's command.")},
        {AgentTerminalError::programMissing(QStringLiteral("codex")),
         QStringLiteral("The codex program was not found on the PATH. Install it to open this conversation.")},
        {AgentTerminalError::couldNotStart(QStringLiteral("xterm")),
         QStringLiteral("The terminal (xterm) could not be started.")},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.errorDescription(), text);
}
