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

#include "platform/desktop/Autostart.h"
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
// that live beside it, the udev rule, the icon when there is one, the
// uninstall script, the lists.
std::set<std::string> installedFolder()
{
    std::set<std::string> files{"nalvero.bin",  "nalvero.installed",       "nalvero.folders",
                                "uninstall.sh", "share/nalvero/layout.sh", UdevRule};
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
        fs::create_directories(home + "/.config"); // as every desktop has it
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
    laidOut.erase("nalvero.folders");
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

    // The administrator's steps, with commands that work as printed and name
    // the user, not whoever gives them.
    const std::string user = run("id", {"-un"}, userEnvironment()).output;
    const std::string name = user.substr(0, user.find('\n'));
    EXPECT_TRUE(installed.output.find("sudo usermod -aG ") != std::string::npos
                || installed.output.find("you (" + name + ") are already in the group") != std::string::npos)
        << installed.output;
    if (installed.output.find("sudo usermod -aG ") != std::string::npos) {
        EXPECT_NE(installed.output.find(" " + name + "\n"), std::string::npos) << installed.output;
        EXPECT_NE(installed.output.find("su -c 'usermod -aG "), std::string::npos) << installed.output;
        EXPECT_EQ(installed.output.find("$USER"), std::string::npos) << installed.output;
    }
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
    const auto locks = [&] {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(root + "/run"))
            found.insert(e.path().filename().string());
        return found;
    };
    EXPECT_EQ(locks().size(), 2u) << "the one-driver lock and socket";
    // Not while the driver runs from the folder.
    QProcessEnvironment withRuntime = userEnvironment();
    withRuntime.insert("XDG_RUNTIME_DIR", QString::fromStdString(root + "/run"));
    const Result refused = run(QString::fromStdString(prefix + "/uninstall.sh"), {}, withRuntime);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("is running"), std::string::npos) << refused.output;
    EXPECT_EQ(filesBelow(prefix).count("nalvero.bin"), 1u);
    ::kill(started[0], SIGKILL); // the program we launched, by its pid
    ASSERT_TRUE(QTest::qWaitFor([&] { return processesOf(exe).empty(); }, 10000));

    // The autostart entry that the program writes when the box is ticked.
    fs::create_directories(fs::path(autostartEntry).parent_path());
    writeFile(autostartEntry, autostartEntryText(exe));

    // The folder's own uninstall, started from there with no argument.
    const Result removed = run(QString::fromStdString(prefix + "/uninstall.sh"), {}, withRuntime);
    ASSERT_EQ(removed.status, 0) << removed.output;
    const std::string folder = fs::relative(prefix, home).string();
    EXPECT_EQ(filesBelow(home),
              (std::set<std::string>{folder + "/nalvero.cfg", folder + "/nalvero.ports", folder + "/nalvero.folders"}))
        << "the user's settings and port map stay, and the list of folders the install made";
    EXPECT_EQ(locks(), std::set<std::string>{}) << "the lock and the socket the killed driver left";

    const Result purged = script("uninstall.sh", {"--purge", prefix});
    ASSERT_EQ(purged.status, 0) << purged.output;
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_EQ(filesBelow(home), std::set<std::string>{});
    EXPECT_TRUE(fs::is_empty(home + "/.config"));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(home))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{".config"})
        << "no folder the install or the program made stays, not even empty";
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

// The packages install.sh installs, as a stand-in apt-get records them: what a
// Release build needs, none of the test tools, and the README lists them.
class InstallPackages : public Install {
protected:
    std::string bin = root + "/bin";
    std::string record = root + "/record";

    void SetUp() override
    {
        Install::SetUp();
        fs::create_directories(bin);
        // Nothing is installed, the user is not root; apt-get and sudo say
        // what they were asked and the install stops there.
        stub("dpkg-query", "exit 1");
        stub("id", "case $1 in -u) echo 1000 ;; *) exec /usr/bin/id \"$@\" ;; esac");
        stub("apt-get", "echo \"apt-get $*\" >>'" + record + "'; case \" $* \" in *' install '*) exit 100 ;; esac");
    }
    void stub(const std::string& name, const std::string& body)
    {
        writeFile(bin + "/" + name, "#!/bin/bash\n" + body + "\n");
        fs::permissions(bin + "/" + name, fs::perms::owner_all);
    }
    // Links to the few real tools the scripts use, for a PATH without sudo.
    void linkTools()
    {
        for (const char* tool : {"bash", "env", "dirname", "grep", "sed", "cat", "iconv"})
            fs::create_symlink(fs::path("/usr/bin") / tool, fs::path(bin) / tool);
    }
    Result install(const std::string& path)
    {
        QProcessEnvironment env = userEnvironment();
        env.remove("NALVERO_BUILD_DIR");
        env.insert("PATH", QString::fromStdString(path));
        return run(QString::fromStdString(SourceDir + "/scripts/install.sh"), {QString::fromStdString(prefix)}, env);
    }
    // The packages of the recorded install command.
    std::set<std::string> installed()
    {
        std::set<std::string> packages;
        for (const std::string& l : lines(readFile(record))) {
            if (l.find(" install ") == std::string::npos)
                continue;
            std::istringstream words(l.substr(l.find(" install ") + 9));
            for (std::string w; words >> w;)
                if (w[0] != '-')
                    packages.insert(w);
        }
        return packages;
    }
};

const std::set<std::string> ReleasePackages{"cmake",         "g++",
                                            "make",          "pkg-config",
                                            "qt6-base-dev",  "qt6-serialport-dev",
                                            "qt6-svg-dev",   "qt6-qpa-plugins",
                                            "libx11-dev",    "libxtst-dev",
                                            "libxrandr-dev", "libxfixes-dev"};

TEST_F(InstallPackages, OnlyWhatAReleaseBuildNeedsThroughSudo)
{
    stub("sudo", "echo \"sudo $*\" >>'" + record + "'; exec \"$@\"");
    stub("cmake", "echo \"cmake $*\" >>'" + record + "'; exit 1");
    const Result r = install(bin + ":" + qgetenv("PATH").toStdString());
    EXPECT_NE(r.status, 0) << "apt-get failed, so the install stops";
    for (const std::string& l : lines(readFile(record)))
        EXPECT_NE(l.rfind("cmake ", 0), 0u) << "and builds nothing: " << l;
    EXPECT_EQ(installed(), ReleasePackages) << readFile(record);
    EXPECT_NE(readFile(record).find("sudo apt-get"), std::string::npos) << readFile(record);
    for (const char* tool : {"clang", "llvm", "valgrind", "googletest", "icewm", "xserver-xephyr", "trayer"})
        EXPECT_EQ(installed().count(tool), 0u) << tool;
    EXPECT_FALSE(fs::exists(prefix)) << "nothing laid out";
    const std::string readme = readFile(SourceDir + "/README.md");
    for (const std::string& p : ReleasePackages)
        EXPECT_NE(readme.find(p), std::string::npos) << p << " listed in the README";
}

TEST_F(InstallPackages, WithoutSudoItSaysHowToInstallAsRootAndStops)
{
    linkTools();
    const Result r = install(bin);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(record)) << "apt-get was not run: " << readFile(record);
    std::string command;
    for (const std::string& l : lines(r.output))
        if (l.find("su -c '") != std::string::npos)
            command = l;
    ASSERT_NE(command, "") << r.output;
    EXPECT_NE(command.find("apt-get install"), std::string::npos) << command;
    std::set<std::string> named;
    std::istringstream words(command.substr(command.find("apt-get install")));
    for (std::string w; words >> w;)
        named.insert(w.back() == '\'' ? w.substr(0, w.size() - 1) : w);
    for (const std::string& p : ReleasePackages)
        EXPECT_EQ(named.count(p), 1u) << p << " in " << command;
    EXPECT_EQ(r.output.find("command not found"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(prefix));
}

// Folder names that are not folders, or that cmake's install would lay out
// elsewhere, are refused before anything is made; --help is the scripts' own.
TEST_F(Install, HostileFolderNamesAreRefusedBeforeAnythingIsMade)
{
    const std::string work = root + "/work";
    fs::create_directories(work);
    const auto tree = [&] {
        std::set<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(root))
            all.insert(e.path().string());
        return all;
    };
    const std::set<std::string> before = tree();
    for (const char* name : {"install.sh", "uninstall.sh"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"-x"}, {"-"}, {"--prefix=/tmp"}, {"back\\slash"}, {work + "/a\\b/c"}, {"a", "b"}}) {
            SCOPED_TRACE(std::string(name) + " " + args.front());
            QStringList list;
            for (const std::string& a : args)
                list << QString::fromStdString(a);
            QProcess p;
            p.setWorkingDirectory(QString::fromStdString(work));
            QProcessEnvironment env = userEnvironment();
            env.insert("NALVERO_BUILD_DIR", NALVERO_BUILD_DIR);
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QString::fromStdString(SourceDir + "/scripts/" + name), list);
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 2);
            const std::string out = p.readAll().toStdString();
            EXPECT_NE(out.find(std::string(name).substr(0, std::string(name).size() - 3) + ": "), std::string::npos)
                << out;
            EXPECT_EQ(out.find("mkdir"), std::string::npos) << out;
        }
        const Result help = script(name, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.output.find(std::string(name) + " ["), std::string::npos) << help.output;
        EXPECT_EQ(help.output.find("mkdir"), std::string::npos) << help.output;
    }
    EXPECT_EQ(tree(), before) << "no folder made, inside or outside";
}

// Symbolic links where the program folder has folders or files are removed,
// never followed: what they point to stays as it was.
TEST_F(Install, SymbolicLinksInsideTheFolderAreNeverFollowed)
{
    ASSERT_EQ(script("install.sh", {prefix}).status, 0);
    const std::string outside = root + "/outside";
    fs::create_directories(outside + "/rules");
    fs::create_directories(outside + "/share/icons/hicolor/scalable/apps");
    writeFile(outside + "/rules/70-nalvero-uinput.rules", "someone else's rule");
    writeFile(outside + "/share/icons/hicolor/scalable/apps/nalvero.svg", "someone else's icon");
    writeFile(outside + "/victim", "keep");
    const auto plant = [&](bool oldLink) {
        fs::remove_all(prefix + "/udev");
        fs::remove_all(prefix + "/share");
        fs::create_directory_symlink(outside + "/rules", prefix + "/udev");
        fs::create_directory_symlink(outside + "/share", prefix + "/share");
        fs::remove(prefix + "/pomoc.html");
        fs::create_symlink(outside + "/victim", prefix + "/pomoc.html");
        if (oldLink)
            fs::create_directory_symlink(outside, prefix + "/old");
    };
    const auto untouched = [&] {
        EXPECT_EQ(readFile(outside + "/rules/70-nalvero-uinput.rules"), "someone else's rule");
        EXPECT_EQ(readFile(outside + "/share/icons/hicolor/scalable/apps/nalvero.svg"), "someone else's icon");
        EXPECT_EQ(readFile(outside + "/victim"), "keep");
    };

    plant(true);
    appendLine(prefix + "/nalvero.installed", "old/victim"); // an old entry through a link
    const Result again = script("install.sh", {prefix});
    ASSERT_EQ(again.status, 0) << again.output;
    untouched();
    for (const char* folder : {"/udev", "/share"})
        EXPECT_FALSE(fs::is_symlink(prefix + folder)) << folder << " is a folder of the install again";
    EXPECT_FALSE(fs::is_symlink(prefix + "/pomoc.html"));
    EXPECT_FALSE(fs::exists(prefix + "/old")) << "the link of the old entry went, not what it points to";
    EXPECT_EQ(filesBelow(prefix), installedFolder());

    plant(false);
    const Result removed = script("uninstall.sh", {"--purge", prefix});
    ASSERT_EQ(removed.status, 0) << removed.output;
    untouched();
    EXPECT_TRUE(fs::exists(outside + "/share/icons/hicolor/scalable/apps")) << "its folders stay too";
    EXPECT_FALSE(fs::exists(prefix)) << "the links went with the rest";
}

// The scripts' --help answers at once: a stand-in cmake records any build.
TEST_F(InstallPackages, HelpOfTheScriptsBuildsNothing)
{
    stub("cmake", "echo \"cmake $*\" >>'" + record + "'; exit 1");
    QProcessEnvironment env = userEnvironment();
    env.insert("PATH", QString::fromStdString(bin + ":" + qgetenv("PATH").toStdString()));
    const struct {
        std::string script;
        QStringList args;
        std::string said; // a line of what it prints
    } cases[] = {
        {"bench/run.sh", {"--help"}, "bench/run.sh e2e [options]"},
        {"bench/run.sh", {"e2e", "--help"}, "  --stream-seconds S "},
        {"bench/run.sh", {"e2e", "--runs", "2", "--help"}, "  --callgrind-frames N "},
        {"scripts/install-deps.sh", {"--help"}, "scripts/install-deps.sh --release"},
        {"scripts/package.sh", {"--help"}, "scripts/package.sh [OUTPUT]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + " " + c.args.join(' ').toStdString());
        const Result r = run(QString::fromStdString(SourceDir + "/" + c.script), c.args, env);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(record)) << readFile(record);
}

} // namespace
