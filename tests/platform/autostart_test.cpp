// The autostart entry: its Exec starts exactly the program at any path, and
// the entry is created, found and removed where the desktop looks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/desktop/Autostart.h"
#include "tests/support/DesktopEntry.h"
#include "tests/support/Files.h"

namespace {

TEST(DesktopEntryExec, AnyPathComesBackAsExactlyOneArgument)
{
    const std::string paths[] = {
        "/home/ala/.local/opt/nalvero/nalvero.bin",
        "/home/ala/Moje programy/nalvero.bin",
        "/opt/a\"b'c/nalvero.bin",
        "/opt/$HOME/`id`/nalvero.bin",
        "/opt/100% pewny/%f %u/nalvero.bin",
        "/opt/a=b/100%/nalvero.bin",
        "/opt/back\\slash\\\\/nalvero.bin",
        "/opt/tab\there/new\nline/nalvero.bin",
        "/opt/;rm -rf ~ &|<>*?#()/nalvero.bin",
    };
    for (const std::string& path : paths) {
        const std::string exec = desktopEntryExec(path);
        EXPECT_EQ(exec.find('\n'), std::string::npos) << "one line in the file";
        // A % in the path: a shell runs it, the path its one argument.
        const std::vector<std::string> expected = path.find('%') == std::string::npos
                                                      ? std::vector<std::string>{path}
                                                      : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", path};
        EXPECT_EQ(parseExec(exec), expected) << exec;
    }
    EXPECT_EQ(desktopEntryExec("/a b/$x"), "\"/a b/\\\\$x\"");
    EXPECT_EQ(desktopEntryExec("/a b/$x%"), "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\"\" \"/a b/\\\\$x%%\"");
}

// Started with QT_SCALE_FACTOR, the program writes an entry that starts it
// with the same scale, through env; a value that is not a plain positive
// number is left out rather than written into the command.
TEST(DesktopEntryExec, AScaleFactorGoesThroughEnvAndOnlyAPlainNumber)
{
    const std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\""};
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        std::string path, scale;
        std::vector<std::string> argv;
    };
    const std::string plain = "/home/ala/.local/opt/nalvero/nalvero.bin";
    const std::vector<Case> cases = {
        {plain, "2", {"env", "QT_SCALE_FACTOR=2", plain}},
        {plain, "1.5", {"env", "QT_SCALE_FACTOR=1.5", plain}},
        {"/opt/a=b/nalvero.bin", "2", with({"env", "QT_SCALE_FACTOR=2"}, with(sh, {"/opt/a=b/nalvero.bin"}))},
        {"/opt/100%/nalvero.bin", "1.25", with({"env", "QT_SCALE_FACTOR=1.25"}, with(sh, {"/opt/100%/nalvero.bin"}))},
        {"/opt/a=b/nalvero.bin", "", {"/opt/a=b/nalvero.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.scale);
        EXPECT_EQ(parseExec(desktopEntryExec(c.path, c.scale)), c.argv);
    }
    for (const std::string bad :
         {"0", "0.0", "-1", "+2", "2; rm -rf ~", "$(id)", "1e3", ".5", "2.", "1.2.3", "123456789", " 2", "2\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isScaleFactor(bad));
        EXPECT_EQ(parseExec(desktopEntryExec(plain, bad)), std::vector<std::string>{plain});
    }
    EXPECT_EQ(desktopEntryExec("/a b/x", "2"), "env QT_SCALE_FACTOR=2 \"/a b/x\"");
}

class AutostartFolder : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override
    {
        char pattern[] = "/tmp/nalvero-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
};

TEST_F(AutostartFolder, WriteCreatesTheFolderAndTheEntryAndRemoveTakesItAway)
{
    XdgAutostart store(root + "/config");
    EXPECT_FALSE(store.exists());
    store.remove(); // absent: nothing to say
    store.write("/opt/nalvero/nalvero.bin");
    EXPECT_TRUE(store.exists());
    EXPECT_EQ(store.entryPath(), root + "/config/autostart/Nalvero.desktop");
    const std::string text = readFile(store.entryPath());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/opt/nalvero/nalvero.bin\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=nalvero\n"), std::string::npos) << "the session's list of programs shows its icon";

    store.write("/moved/nalvero.bin"); // rewritten in place, nothing else left in the folder
    EXPECT_NE(readFile(store.entryPath()).find("Exec=\"/moved/nalvero.bin\""), std::string::npos);
    EXPECT_EQ(std::system(("test $(ls -A '" + root + "/config/autostart' | wc -l) -eq 1").c_str()), 0);

    store.remove();
    EXPECT_FALSE(store.exists());
}

TEST_F(AutostartFolder, UnwritableFolderFailsWithTheValueName)
{
    std::ofstream(root + "/file") << "not a folder";
    XdgAutostart store(root + "/file/config");
    try {
        store.write("/opt/nalvero/nalvero.bin");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'Nalvero'");
    }
    EXPECT_FALSE(store.exists());
    XdgAutostart none("");
    EXPECT_THROW(none.write("/x"), std::runtime_error);
    EXPECT_FALSE(none.exists());
}

// A real launcher: GLib's (gnome-session and most autostart runners use it).
TEST_F(AutostartFolder, GlibLauncherStartsExactlyTheProgramAtAnAwkwardPath)
{
    if (::access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "no gio launcher (libglib2.0-bin) on this machine";
    const std::string folders[] = {
        "/Moje programy/$HOME \"x\" `id` back\\slash",
        // GLib looks the program up before it turns %% back into %.
        "/100% pewny/%f %u",
        "/a=b %%/x", // "=" would make env take the path for a variable
    };
    for (const std::string& sub : folders) {
        SCOPED_TRACE(sub);
        const std::string folder = root + sub;
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        const std::string program = folder + "/nalvero.bin";
        const std::string marker = root + "/ran";
        ::unlink(marker.c_str());
        // Written aside and renamed, so that the marker, once there, is whole.
        std::ofstream(program) << "#!/bin/sh\necho \"$#:$0:${QT_SCALE_FACTOR-unscaled}\" > '" << marker
                               << ".part' && mv '" << marker << ".part' '" << marker << "'\n";
        ::chmod(program.c_str(), 0755);

        // Written by a program started with and without a scale factor.
        for (const std::string scale : {"", "1.5"}) {
            ::unlink(marker.c_str());
            XdgAutostart store(root + "/config", scale);
            store.write(program);
            ASSERT_EQ(std::system(("env -u QT_SCALE_FACTOR /usr/bin/gio launch '" + store.entryPath() + "'").c_str()),
                      0);
            // gio returns once it has spawned the program, which runs on by itself.
            for (int i = 0; i < 400 && ::access(marker.c_str(), F_OK) != 0; ++i)
                ::usleep(50000);
            EXPECT_EQ(readFile(marker), "0:" + program + ":" + (scale.empty() ? "unscaled" : scale) + "\n")
                << "no arguments, this very program, the same scale";
        }
    }
}

// A desktop entry is UTF-8 text: a path that is not cannot go into one, and the
// write fails as any failed write does, leaving what was there.
TEST_F(AutostartFolder, PathThatIsNotUtf8FailsTheWrite)
{
    XdgAutostart store(root + "/config");
    store.write("/opt/nalvero/nalvero.bin");
    const std::string before = readFile(store.entryPath());
    for (const std::string path : {"/opt/caf\xE9/nalvero.bin", "/opt/\xFF\xFE/nalvero.bin", "/opt/\xC3/nalvero.bin"}) {
        SCOPED_TRACE(testing::PrintToString(path));
        try {
            store.write(path);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to set data for 'Nalvero'");
        }
        EXPECT_EQ(readFile(store.entryPath()), before);
    }
    store.write("/opt/żółw/nalvero.bin"); // UTF-8 beyond ASCII is fine
    EXPECT_NE(readFile(store.entryPath()).find("Exec=\"/opt/żółw/nalvero.bin\""), std::string::npos);
}

} // namespace
