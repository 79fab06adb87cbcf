// scripts/install.sh and scripts/uninstall.sh for real, from this build folder
// into a home folder of the test's own: the laid-out program folder, the
// launcher as GLib's launcher reads and starts it, the steps printed for the
// administrator, and what an uninstall leaves.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "platform/Autostart.h"
#include "tests/support/DesktopEntry.h"
#include "tests/support/Files.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/X11Program.h"
#include "tests/support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;

const std::string SourceDir = NALVERO_SOURCE_DIR;
const std::string UdevRule = "udev/70-nalvero-uinput.rules";
const std::string FolderIcon = "share/icons/hicolor/scalable/apps/nalvero.svg";

// Every file below `folder` (directories not counted), relative to it.
std::set<std::string> filesBelow(const std::string& folder)
{
    std::set<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory())
            files.insert(fs::relative(e.path(), folder).string());
    return files;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void appendLine(const std::string& path, const std::string& line)
{
    std::ofstream(path, std::ios::app) << line << "\n";
}

// What the program folder holds after an install: the program, the files
// that live beside it, the udev rule, the icon when there is one, the list.
std::set<std::string> installedFolder()
{
    std::set<std::string> files{"nalvero.bin", "nalvero.installed", UdevRule};
    std::istringstream programFiles(NALVERO_PROGRAM_FILES);
    for (std::string f; std::getline(programFiles, f, ':');)
        if (!f.empty())
            files.insert(fs::path(f).filename().string());
    if (fs::exists(SourceDir + "/app/resources/nalvero.svg"))
        files.insert(FolderIcon);
    return files;
}

// The running processes whose executable is `exe`.
std::vector<pid_t> processesOf(const std::string& exe)
{
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) == exe)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

struct Result {
    int status;
    std::string output;
};

class Install : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::string root = tmp.path().toStdString();
    std::string home = root + "/home";
    // A folder name that both the shell and the desktop entry have to quote.
    std::string prefix = home + "/Moje programy/$HOME \"nalvero\" `id`";
    std::string launcher = home + "/.local/share/applications/nalvero.desktop";
    std::string themeIcon = home + "/.local/share/icons/hicolor/scalable/apps/nalvero.svg";
    std::string autostartEntry = home + "/.config/autostart/Nalvero.desktop";

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        fs::create_directories(home);
    }

    // The user's environment: their home, the data and config folders at
    // their defaults. Caches (fonts, say) stay the test run's, so that the
    // home holds only what the install and the program put there.
    QProcessEnvironment userEnvironment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        if (!env.value("XDG_CACHE_HOME").startsWith('/'))
            env.insert("XDG_CACHE_HOME", env.value("HOME") + "/.cache");
        env.insert("HOME", QString::fromStdString(home));
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        return env;
    }

    // `log`: a file for the output instead of a pipe, for programs that leave
    // a child behind which outlives the pipe.
    Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const std::string& log = "")
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (!log.empty())
            p.setStandardOutputFile(QString::fromStdString(log));
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return {-2, "cannot start " + program.toStdString()};
        if (!p.waitForFinished(120000))
            p.kill();
        const int status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return {status, log.empty() ? p.readAll().toStdString() : readFile(log)};
    }
    Result script(const std::string& name, const std::vector<std::string>& args)
    {
        QProcessEnvironment env = userEnvironment();
        env.insert("NALVERO_BUILD_DIR", NALVERO_BUILD_DIR);
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        return run(QString::fromStdString(SourceDir + "/scripts/" + name), list, env);
    }
    std::vector<std::string> launcherExec() { return parseExec(desktopEntryValue(readFile(launcher), "Exec")); }
};

TEST_F(Install, LaysOutTheFolderAndALauncherThatStartsExactlyItsProgramAndUninstallLeavesTheSettings)
{
    const Result installed = script("install.sh", {prefix});
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string exe = prefix + "/nalvero.bin";

    // The program folder.
    EXPECT_EQ(filesBelow(prefix), installedFolder());
    EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
    EXPECT_EQ(readFile(prefix + "/" + UdevRule), readFile(SourceDir + "/packaging/udev/70-nalvero-uinput.rules"));
    std::set<std::string> listed;
    for (const std::string& l : lines(readFile(prefix + "/nalvero.installed")))
        listed.insert(l);
    std::set<std::string> laidOut = installedFolder();
    laidOut.erase("nalvero.installed");
    EXPECT_EQ(listed, laidOut);

    // The launcher: valid, in the menu's categories, naming the theme's icon.
    const std::string entry = readFile(launcher);
    const Result valid = run("desktop-file-validate", {QString::fromStdString(launcher)}, userEnvironment());
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "") << "not even a hint";
    EXPECT_EQ(launcherExec(), std::vector<std::string>{exe});
    EXPECT_EQ(desktopEntryValue(entry, "Exec"), desktopEntryExec(exe)) << "quoted as the autostart entry is";
    EXPECT_NE(desktopEntryValue(entry, "Categories").find("Accessibility;"), std::string::npos);
    EXPECT_EQ(desktopEntryValue(entry, "Icon"), "nalvero");
    for (const char* key : {"Name", "Name[pl]", "Comment", "Comment[pl]"})
        EXPECT_NE(desktopEntryValue(entry, key), "") << key;
    if (fs::exists(prefix + "/" + FolderIcon))
        EXPECT_EQ(readFile(themeIcon), readFile(prefix + "/" + FolderIcon));
    else
        EXPECT_FALSE(fs::exists(themeIcon));

    // The administrator's steps, with commands that work as printed.
    EXPECT_TRUE(installed.output.find("sudo usermod -aG ") != std::string::npos ||
                installed.output.find("you are already in the group") != std::string::npos)
        << installed.output;
    std::string copyRule;
    for (const std::string& l : lines(installed.output))
        if (l.find("sudo install -m 644 ") != std::string::npos)
            copyRule = l;
    const std::string sudo = "sudo ", target = " /etc/udev/rules.d/";
    ASSERT_NE(copyRule.find(target), std::string::npos) << installed.output;
    copyRule.replace(copyRule.find(target), target.size(), " '" + root + "/rules.d/'");
    copyRule.erase(copyRule.find(sudo), sudo.size());
    fs::create_directories(root + "/rules.d");
    ASSERT_EQ(run("bash", {"-c", QString::fromStdString(copyRule)}, userEnvironment()).status, 0) << copyRule;
    EXPECT_EQ(readFile(root + "/rules.d/70-nalvero-uinput.rules"), readFile(prefix + "/" + UdevRule));

    // GLib's launcher starts the installed program itself, without arguments:
    // its first run writes the settings file into the installed folder.
    PtyPeer device;
    writeFile(prefix + "/nalvero.ports", "COM1=" + device.slavePath() + "\n");
    XvfbServer xvfb(800, 600);
    QProcessEnvironment desktop = userEnvironment(x11ProgramEnvironment(xvfb.display()));
    fs::create_directories(root + "/run"); // the one-driver lock goes there
    fs::permissions(root + "/run", fs::perms::owner_all);
    desktop.insert("XDG_RUNTIME_DIR", QString::fromStdString(root + "/run"));
    const std::string log = root + "/launched.log";
    ASSERT_EQ(run("gio", {"launch", QString::fromStdString(launcher)}, desktop, log).status, 0) << readFile(log);
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(prefix + "/nalvero.cfg") == FirstRunSettingsFile; }, 20000))
        << readFile(log);
    std::vector<pid_t> started = processesOf(exe);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(readFile("/proc/" + std::to_string(started[0]) + "/cmdline"), exe + std::string(1, '\0'));
    ::kill(started[0], SIGKILL); // the program we launched, by its pid
    ASSERT_TRUE(QTest::qWaitFor([&] { return processesOf(exe).empty(); }, 10000));

    // The autostart entry that the program writes when the box is ticked.
    fs::create_directories(fs::path(autostartEntry).parent_path());
    writeFile(autostartEntry, autostartEntryText(exe));

    const Result removed = script("uninstall.sh", {prefix});
    ASSERT_EQ(removed.status, 0) << removed.output;
    const std::string folder = fs::relative(prefix, home).string();
    EXPECT_EQ(filesBelow(home), (std::set<std::string>{folder + "/nalvero.cfg", folder + "/nalvero.ports"}))
        << "the user's settings and port map stay, nothing else";

    const Result purged = script("uninstall.sh", {"--purge", prefix});
    ASSERT_EQ(purged.status, 0) << purged.output;
    EXPECT_EQ(filesBelow(home), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(prefix));
}

TEST_F(Install, InstallingAgainAfterAMoveRepairsTheLauncherAndUninstallRemovesOnlyWhatIsItsOwn)
{
    // The moved folder's % makes its launcher run the program through /bin/sh.
    const std::string first = home + "/opt/first", moved = home + "/opt/moved 100%", other = home + "/opt/other";
    ASSERT_EQ(script("install.sh", {first}).status, 0);
    fs::rename(first, moved);
    // A file that an earlier version laid out and this one no longer has.
    appendLine(moved + "/nalvero.installed", "pomoc-stara.html");
    writeFile(moved + "/pomoc-stara.html", "old");

    const Result again = script("install.sh", {moved});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(desktopEntryValue(readFile(launcher), "Exec"), desktopEntryExec(moved + "/nalvero.bin"));
    EXPECT_EQ(launcherExec(), (std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", moved + "/nalvero.bin"}));
    EXPECT_EQ(filesBelow(moved), installedFolder());

    // Another copy takes the launcher over.
    ASSERT_EQ(script("install.sh", {other}).status, 0);
    // Lines that lead out of the folder are not followed.
    writeFile(root + "/outside", "keep");
    appendLine(moved + "/nalvero.installed", "../../../outside");
    appendLine(moved + "/nalvero.installed", root + "/outside");
    // The autostart entry that the moved program wrote for itself.
    fs::create_directories(fs::path(autostartEntry).parent_path());
    writeFile(autostartEntry, autostartEntryText(moved + "/nalvero.bin"));
    const Result removed = script("uninstall.sh", {moved});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(autostartEntry));
    EXPECT_EQ(readFile(root + "/outside"), "keep");
    EXPECT_EQ(launcherExec(), std::vector<std::string>{other + "/nalvero.bin"}) << "the other copy's launcher stays";

    ASSERT_EQ(script("uninstall.sh", {other}).status, 0);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_FALSE(fs::exists(themeIcon));

    // Folders that hold no install are refused and keep what they have.
    writeFile(home + "/nalvero.bin", "not ours");
    EXPECT_NE(script("uninstall.sh", {home}).status, 0);
    EXPECT_EQ(readFile(home + "/nalvero.bin"), "not ours");
    EXPECT_NE(script("uninstall.sh", {root + "/nowhere"}).status, 0);
}

} // namespace
