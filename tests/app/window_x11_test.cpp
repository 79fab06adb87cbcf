// The main window on a real X display with a window manager (IceWM on an
// Xvfb of the test's own): a utility window that gets a small frame with
// only a close box, fixed in size, centred with its frame in the screen's
// free area when it first comes up, as is the welcome box. The pictures of the pages are saved on the way;
// with NALVERO_PICTURES_DIR set they go there (scripts/pictures.sh), else to a
// folder of the test's own.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/support/ManagedDesktop.h"
#include "tests/support/X11Program.h"

namespace {

class WindowX11 : public ::testing::Test {
protected:
    QTemporaryDir home;
    ManagedDesktop desktop{1024, 768, home.path().toStdString()};
    QProcess probe;
    std::map<std::string, std::vector<std::string>> said; // first word → the rest, as lines came
    std::vector<std::string> pictures;

    void TearDown() override
    {
        if (probe.state() != QProcess::NotRunning) {
            probe.kill(); // our own child, by its pid
            probe.waitForFinished(20000);
        }
    }

    bool readUntil(const std::string& word)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            while (probe.canReadLine()) {
                std::istringstream line(probe.readLine().trimmed().toStdString());
                std::string first, rest;
                line >> first;
                std::getline(line >> std::ws, rest);
                if (first == "picture")
                    pictures.push_back(rest);
                said[first].push_back(rest);
                if (first == word)
                    return true;
            }
            if (probe.state() == QProcess::NotRunning)
                return false;
            probe.waitForReadyRead(100);
        }
        return false;
    }

    Window windowSaid(const std::string& word) { return static_cast<Window>(std::stoul(said[word].at(0))); }

    void expectCentredWithItsFrame(Window w)
    {
        const ManagedDesktop::Placement p = desktop.placement(w);
        EXPECT_GT(p.top, 0) << "the window manager framed it";
        const Area free = desktop.workArea();
        EXPECT_LE(std::abs(p.frameCentreX() - free.centreX()), 1);
        EXPECT_LE(std::abs(p.frameCentreY() - free.centreY()), 1);
    }
};

TEST_F(WindowX11, AUtilityWindowWithOnlyACloseBoxCentredWithItsFrameLikeItsWelcomeBox)
{
    QString folder = qEnvironmentVariable("NALVERO_PICTURES_DIR");
    if (folder.isEmpty())
        folder = home.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(folder));

    probe.setProcessEnvironment(x11ProgramEnvironment(desktop.xvfb->display()));
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(QString::fromUtf8(NALVERO_WINDOW_PICTURES_PATH), {folder});
    ASSERT_TRUE(probe.waitForStarted(20000));
    ASSERT_TRUE(readUntil("box"));
    expectCentredWithItsFrame(windowSaid("box"));
    probe.write("go\n");

    ASSERT_TRUE(readUntil("window"));
    const Window id = windowSaid("window");
    expectCentredWithItsFrame(id);
    const ManagedDesktop::Placement frame = desktop.placement(id);
    EXPECT_EQ(frame.width, 329);
    EXPECT_EQ(frame.height, 276);
    EXPECT_EQ(desktop.atomNames(id, "_NET_WM_WINDOW_TYPE").at(0), "_NET_WM_WINDOW_TYPE_UTILITY");
    // Title and close box only: no minimise or maximise button, and the
    // window manager offers neither.
    const std::vector<unsigned long> motif = desktop.atoms(id, "_MOTIF_WM_HINTS", AnyPropertyType);
    ASSERT_EQ(motif.size(), 5u);
    constexpr unsigned long MinimizeButton = 1 << 5, MaximizeButton = 1 << 6, CloseFunction = 1 << 5,
                            MinimizeFunction = 1 << 3, MaximizeFunction = 1 << 4;
    EXPECT_EQ(motif[2] & (MinimizeButton | MaximizeButton), 0u);
    EXPECT_EQ(motif[1] & (MinimizeFunction | MaximizeFunction | CloseFunction), CloseFunction);
    // Window managers that keep their buttons whatever the hints say (Openbox)
    // offer no maximising for a window that cannot be resized.
    constexpr unsigned long AllFunctions = 1 << 0, ResizeFunction = 1 << 1;
    EXPECT_EQ(motif[0] & 1u, 1u) << "the functions are given";
    EXPECT_EQ(motif[1] & (AllFunctions | ResizeFunction), 0u);
    const std::vector<std::string> actions = desktop.atomNames(id, "_NET_WM_ALLOWED_ACTIONS");
    const auto allowed = [&](const char* a) { return std::find(actions.begin(), actions.end(), a) != actions.end(); };
    EXPECT_TRUE(allowed("_NET_WM_ACTION_CLOSE"));
    for (const char* refused :
         {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_FALSE(allowed(refused)) << refused;
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(desktop.x, id, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 329);
    EXPECT_EQ(hints.max_width, 329);
    EXPECT_EQ(hints.min_height, 276);
    EXPECT_EQ(hints.max_height, 276);

    probe.write("go\n");
    ASSERT_TRUE(readUntil("done"));
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    ASSERT_EQ(pictures.size(), 6u);
    for (const std::string& path : pictures) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        if (path.find("pierwsze-uruchomienie") != std::string::npos)
            EXPECT_EQ(image.size(), QSize(1024, 768));
        else
            EXPECT_EQ(image.size(),
                      QSize(frame.left + frame.width + frame.right, frame.top + frame.height + frame.bottom));
    }
}

} // namespace
