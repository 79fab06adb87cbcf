// The program's command line, started as a user would from a terminal with no
// display: --help and --version answer and touch nothing, anything else is
// refused with one line and exit code 2.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/Files.h"

namespace {

namespace fs = std::filesystem;

// Every path under `root`, relative to it.
std::set<std::string> tree(const std::string& root)
{
    std::set<std::string> paths;
    // Only names are collected, so two equal sets show that nothing was added or removed under
    // `root`, not that file contents stayed the same.
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(e.path(), root).string());
    return paths;
}

// An exitCode of -1 means the program did not start or did not finish in time, and -2 that it
// crashed; both differ from the 0 and 2 the tests expect.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CommandLine : public ::testing::Test {
protected:
    std::string root;
    std::string folder; // the program folder
    std::string home;   // HOME, config and runtime folders of the program
    std::string exe;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nalvero-cmdline-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root + "/Moje programy/nalvero";
        home = root + "/home";
        fs::create_directories(folder);
        fs::create_directories(home + "/run");
        // The XDG base directory specification wants the runtime folder open to its owner alone;
        // `replace` drops whatever group and other bits the umask left.
        fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
        exe = folder + "/nalvero.bin";
        fs::copy_file(NALVERO_PROGRAM_PATH, exe);
    }
    void TearDown() override { fs::remove_all(root); }

    Outcome run(const QStringList& arguments)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the two XDG folders unset, programs that follow the specification fall back to
        // folders under HOME, which lies inside `root`, where tree() would see them.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.remove(name);
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
        program.setProcessEnvironment(env);
        program.start(QString::fromStdString(exe), arguments);
        Outcome r;
        // The waits add up to 40 seconds at worst: 5 to start, 30 to finish, 5 after the kill.
        if (!program.waitForStarted(5000) || !program.waitForFinished(30000)) {
            program.kill(); // our own child
            program.waitForFinished(5000);
            return r;
        }
        // exitCode() means nothing after a crash, so a crash gets a value of its own.
        r.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
        r.out = program.readAllStandardOutput().toStdString();
        r.err = program.readAllStandardError().toStdString();
        return r;
    }
};

TEST_F(CommandLine, HelpAndVersionAnswerWithoutADisplayAndTouchNothing)
{
    const std::set<std::string> before = tree(root);

    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Nalvero 1.3\n") << "the version the window's caption shows";
    EXPECT_EQ(version.err, "");

    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(help.out.rfind("Usage: nalvero [--help | --version]\n", 0), 0u) << help.out;
    for (const std::string& part :
         {folder + "/nalvero.cfg", folder + "/nalvero.ports", folder + "/pomoc.html", std::string("Exit status"),
          std::string(" 2 "), std::string("man nalvero"), std::string("70-nalvero-uinput.rules")})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " in:\n" << help.out;
    EXPECT_EQ(help.out.find("packaging/"), std::string::npos) << "no path of the source tree";

    EXPECT_EQ(tree(root), before) << "no settings file, no lock, no config folder";
}

TEST_F(CommandLine, AnyOtherArgumentIsRefusedWithOneLineAndCodeTwo)
{
    const std::set<std::string> before = tree(root);
    const struct {
        QStringList arguments;
        std::string named; // what the one line names
    } cases[] = {
        {{"-h"}, "\"-h\""},
        {{"--helpme"}, "\"--helpme\""},
        {{"-platform", "offscreen"}, "\"-platform\""},
        {{"nalvero.cfg"}, "\"nalvero.cfg\""},
        {{""}, "\"\""},
        {{"two\nlines"}, "\"two?lines\""},
        {{"--help", "--version"}, "alone"},
        {{"--version", "--bogus"}, "\"--bogus\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // This must stop the test: on an empty string size() - 1 wraps round to npos, which is
        // also what find returns, and the next check would pass.
        ASSERT_FALSE(r.err.empty());
        // The first newline must be the last character: for "ab\n" both sides are 2, while
        // "a\nb\n" gives 1 against 3.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.err.rfind("nalvero: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    EXPECT_EQ(tree(root), before);
}

} // namespace
