#pragma once
// The environment for a program of the test's that runs on the test's own X
// display: Qt on xcb, no Wayland, no session bus (so tray icons dock by
// XEmbed into the test's tray host). The bus address is one that can never be
// reached rather than none, which would let D-Bus clients find or start one.
#include <QProcessEnvironment>
#include <QString>

#include <string>
#include <sys/stat.h>

inline QProcessEnvironment x11ProgramEnvironment(const std::string& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    env.remove("WAYLAND_DISPLAY");
    // Under the sanitizers: libxkbcommon, which Qt's xcb platform loads, hands
    // strndup buffers without a terminating zero, which the strict string
    // checks take for an overflow.
    if (env.contains("ASAN_OPTIONS")) {
        QString options = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", options.replace("strict_string_checks=1", "strict_string_checks=0"));
    }
    return env;
}

// For the driver started from a program folder of the test's: its home, its
// config folder and its runtime folder (the one-driver lock) all inside it.
inline QProcessEnvironment driverEnvironment(const std::string& display, const std::string& folder)
{
    QProcessEnvironment env = x11ProgramEnvironment(display);
    const std::string runtime = folder + "/run";
    ::mkdir(runtime.c_str(), 0700);
    env.insert("HOME", QString::fromStdString(folder));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder + "/config"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    env.remove("XDG_SESSION_TYPE");
    return env;
}
