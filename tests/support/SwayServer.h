#pragma once
// A headless sway of the test's own: its own runtime folder and config, no
// input devices, nothing of the machine's session. Sway will not run as root,
// so when the tests do it runs as nobody, in a runtime folder of nobody's
// (root reaches its sockets all the same). The config puts windows in tabs
// and floats the tests' "Other window" over the whole screen, so that it
// covers an earlier window, floating (as sway floats a window of fixed size) or
// not; and it lets a window that asks with
// a valid activation token take the focus when it is on the visible workspace
// (sway's default, "urgent", only marks it).
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Spawned.h"

class SwayServer {
public:
    // Why a Wayland test cannot run here; empty when it can.
    static QString missing()
    {
        if (QStandardPaths::findExecutable("sway").isEmpty() || QStandardPaths::findExecutable("swaymsg").isEmpty())
            return "sway is not installed (Debian: sway)";
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so"))
            return "Qt's Wayland platform is not installed (Debian: qt6-wayland)";
        if (::geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
            return "sway refuses to run as root and there is no setpriv to run it as nobody";
        return {};
    }

    SwayServer()
    {
        const QString root = folder_.path();
        ::chmod(root.toLocal8Bit().constData(), 0755);
        runtime_ = root + "/run";
        QDir().mkdir(runtime_);
        ::chmod(runtime_.toLocal8Bit().constData(), 0700);
        const QString config = root + "/config";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(
            "output HEADLESS-1 resolution 1024x768\n"
            "xwayland disable\n"
            "workspace_layout tabbed\n"
            "for_window [title=\"^Other window\"] floating enable, move position 0 0, resize set 1024 768\n"
            "focus_on_window_activation smart\n");
        file.close();
        ::chmod(config.toLocal8Bit().constData(), 0644);

        std::vector<std::string> argv{"sway", "-c", config.toStdString()};
        if (::geteuid() == 0) {
            if (::chown(runtime_.toLocal8Bit().constData(), 65534, 65534) != 0)
                return;
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        sway_ = std::make_unique<Spawned>(
            argv, std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.toStdString(), "HOME=" + root.toStdString(),
                                           "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                           "WAYLAND_DISPLAY=", "DISPLAY=",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus"});
        started_ = QTest::qWaitFor([&] { return QFile::exists(waylandDisplay()) && !ipcSocket().isEmpty(); }, 10000);
    }
    ~SwayServer() { sway_.reset(); }

    bool started() const { return started_; }
    // The compositor's socket, as a full path (WAYLAND_DISPLAY takes one).
    QString waylandDisplay() const { return runtime_ + "/wayland-1"; }

    // A program's environment on this desktop: Qt on Wayland, no X display,
    // no session bus.
    void toWayland(QProcessEnvironment& env) const
    {
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("WAYLAND_DISPLAY", waylandDisplay());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
        env.remove("DISPLAY");
        env.remove("XDG_ACTIVATION_TOKEN");
        env.remove("XDG_SESSION_TYPE");
        // Under the sanitizers: whole stacks for what is allocated, so that
        // what Qt's Wayland platform keeps to the end is told by its library
        // (the stack stops in libwayland-client otherwise).
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    }

    // A sway command, as a user gives it with swaymsg; its answer.
    QByteArray message(const QStringList& args) const
    {
        QProcess swaymsg;
        swaymsg.start("swaymsg", QStringList{"-s", ipcSocket()} + args);
        swaymsg.waitForFinished(5000);
        return swaymsg.readAllStandardOutput();
    }

    // The title of the window that has the focus; when no window has it, the
    // kind of what has it, in brackets.
    QString focusedTitle() const
    {
        QString title;
        findFocused(QJsonDocument::fromJson(message({"-t", "get_tree"})).object(), title);
        return title;
    }
    // Whether a window of that title (or, `prefix`, one whose title begins
    // so) is mapped.
    bool hasWindow(const QString& title, bool prefix = false) const
    {
        return QString::fromUtf8(message({"-t", "get_tree"})).contains("\"name\": \"" + title + (prefix ? "" : "\""));
    }

private:
    QString ipcSocket() const
    {
        const QStringList found = QDir(runtime_).entryList({"sway-ipc.*.sock"}, QDir::System);
        return found.isEmpty() ? QString() : runtime_ + "/" + found.front();
    }
    static void findFocused(const QJsonObject& node, QString& title)
    {
        if (node.value("focused").toBool())
            title = node.value("type").toString().endsWith("con") ? node.value("name").toString()
                                                                  : "(" + node.value("type").toString() + ")";
        for (const char* kind : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(kind).toArray())
                findFocused(child.toObject(), title);
    }

    QTemporaryDir folder_;
    QString runtime_;
    std::unique_ptr<Spawned> sway_;
    bool started_ = false;
};
