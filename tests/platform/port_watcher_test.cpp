// Waiting for a device path to come back, over a folder of the test's own.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PortWatcher.h"
#include "platform/SingleDriver.h"

namespace {

class Watching : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    PortWatcher watcher;
    int appeared = 0;

    void SetUp() override { watcher.OnAppeared = [this] { ++appeared; }; }
    void touch(const std::string& path) { std::ofstream(path) << "x"; }
    bool waitAppeared(int n) { return QTest::qWaitFor([&] { return appeared >= n; }, 5000); }
};

TEST_F(Watching, TheFoldersOnTheWayMayComeFirst)
{
    // udev removes /dev/serial/by-id with its last link and makes both anew.
    const std::string path = root + "/serial/by-id/usb-adapter";
    watcher.watch(path);
    ASSERT_EQ(::mkdir((root + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/serial/by-id").c_str(), 0755), 0);
    QTest::qWait(50);
    EXPECT_EQ(appeared, 0) << "the folders alone are not the device";
    touch(path);
    EXPECT_TRUE(waitAppeared(1));

    // Gone with its folders, and back.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rmdir((root + "/serial/by-id").c_str()), 0);
    ASSERT_EQ(::rmdir((root + "/serial").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/serial/by-id").c_str(), 0755), 0);
    touch(path);
    EXPECT_TRUE(waitAppeared(2));
    EXPECT_EQ(appeared, 2);
}

TEST_F(Watching, APresentPathCountsFromItsNextChangeAndStopEndsIt)
{
    const std::string path = root + "/ttyUSB0";
    touch(path);
    watcher.watch(path);
    QTest::qWait(50);
    EXPECT_EQ(appeared, 0) << "there already: it must appear again";
    // The group set after the node was made.
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    EXPECT_TRUE(waitAppeared(1));
    touch(root + "/ttyUSB1");
    QTest::qWait(50);
    EXPECT_EQ(appeared, 1) << "another device is not this one";

    watcher.stop();
    EXPECT_FALSE(watcher.watching());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    touch(path);
    QTest::qWait(50);
    EXPECT_EQ(appeared, 1) << "stopped";
}

// Two starts of one program folder in one process: each has its own open of
// the lock, as two processes would.
TEST(SingleDriverPlace, TheFirstHoldsItAndTheSecondAsksForTheWindow)
{
    QTemporaryDir runtime;
    const std::string settings = runtime.path().toStdString() + "/nalvero.cfg";
    SingleDriver first(settings, runtime.path().toStdString());
    ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
    int shown = 0;
    QObject::connect(&first, &SingleDriver::showRequested, [&] { ++shown; });

    SingleDriver other(runtime.path().toStdString() + "/other/nalvero.cfg", runtime.path().toStdString());
    EXPECT_EQ(other.role(), SingleDriver::Role::First) << "another program folder is another driver";

    // The second waits for the first's answer in its own thread's loop, so it
    // runs on a thread of its own here.
    SingleDriver::Role role = SingleDriver::Role::Unknown;
    std::unique_ptr<QThread> second(
        QThread::create([&] { role = SingleDriver(settings, runtime.path().toStdString()).role(); }));
    second->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 10000));
    EXPECT_EQ(role, SingleDriver::Role::Second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
}

} // namespace
