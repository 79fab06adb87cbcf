// The uinput backend against the machine's real /dev/uinput, where there is
// one the test may open. It moves the pointer by one pixel and back and presses
// no button, since a desktop may be watching the new devices.
#include <gtest/gtest.h>

#include "platform/input/uinput/UinputInjector.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/uinput.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// The probe in skipReason() and both spies open this one path, so the tests skip on the very file
// they would use.
const char* const kPath = "/dev/uinput";

// The real file, noting the sysfs name of the device it creates.
class SysnameSpy : public UinputDevice {
public:
    // The spy keeps a reference, so the string must outlive it and is filled in while the
    // injector, which owns the spy by then, sets up its device.
    explicit SysnameSpy(std::string& sysname) : sysname_(sysname) {}
    int ioctl(unsigned long request, int value) override
    {
        // The request goes to the real file first, because the kernel has a sysfs name to give
        // only once UI_DEV_CREATE has succeeded.
        const int result = file_.ioctl(request, value);
        if (request == UI_DEV_CREATE && result == 0) {
            char name[64] = {};
            // This request answers with a length rather than 0, hence >= 0. A failed query leaves
            // the string empty, and SetUp() stops on that.
            if (file_.ioctl(UI_GET_SYSNAME(sizeof name), name) >= 0)
                sysname_ = name;
        }
        return result;
    }
    int ioctl(unsigned long request, void* data) override { return file_.ioctl(request, data); }
    ssize_t write(const input_event* events, size_t count) override { return file_.write(events, count); }

private:
    UinputFile file_{kPath};
    std::string& sysname_;
};

std::string skipReason()
{
    // F_OK asks only whether the file exists. Missing permission shows in the open below, so the
    // two skip reasons stay apart.
    if (::access(kPath, F_OK) != 0)
        return std::string(kPath) + " does not exist on this machine (the uinput module is not loaded)";
    try {
        UinputFile probe(kPath);
    } catch (const std::exception& e) {
        return std::string(e.what()) + " (packaging/udev/70-nalvero-uinput.rules grants the seat's user access)";
    }
    // An empty reason means the tests can run.
    return {};
}

std::string sysfs(const std::string& sysname)
{
    // Devices made through uinput have no hardware parent, so sysfs lists them under virtual.
    return "/sys/devices/virtual/input/" + sysname;
}

std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // A file that cannot be read gives an empty string, not an error, and bits() turns that into
    // an empty list.
    std::getline(in, line);
    return line;
}

// A sysfs capability bitmap (hex words of the kernel's long, highest first) as bit numbers.
std::vector<int> bits(const std::string& path)
{
    std::istringstream in(readLine(path));
    std::vector<unsigned long> words;
    std::string word;
    // Each word goes in at the front, so words[0] ends up holding the lowest bits. With 64-bit
    // longs, the two buttons read "30000 0 0 0 0": 0x30000 becomes words[4], and its bits 16 and
    // 17 give 4 * 64 + 16 = 272 (BTN_LEFT) and 273 (BTN_RIGHT).
    while (in >> word)
        words.insert(words.begin(), std::stoul(word, nullptr, 16));
    std::vector<int> out;
    const int width = static_cast<int>(8 * sizeof(unsigned long));
    // Going from the lowest word and bit upwards yields ascending numbers, so the expected lists
    // must be ascending too.
    for (size_t w = 0; w < words.size(); ++w)
        for (int b = 0; b < width; ++b)
            if ((words[w] >> b) & 1ul)
                out.push_back(static_cast<int>(w) * width + b);
    return out;
}

// Finds the event node through the device's sysfs directory, since the number in "eventN" need not
// match the one in "inputN". The result is empty if the directory or the entry is missing, and
// opening that empty path then fails.
std::string eventNode(const std::string& sysname)
{
    DIR* dir = ::opendir(sysfs(sysname).c_str());
    if (dir == nullptr)
        return {};
    std::string node;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0)
            node = std::string("/dev/input/") + entry->d_name;
    }
    ::closedir(dir);
    return node;
}

struct Fd {
    // O_NONBLOCK lets a test read an empty queue and get an error at once instead of hanging.
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

class RealUinput : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = skipReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        // Constructing the injector creates both devices, which fills in the two names through the
        // spies' references.
        injector_ =
            std::make_unique<UinputInjector>(std::make_unique<SysnameSpy>(absName_),
                                             std::make_unique<SysnameSpy>(relName_), [] { return DesktopLayout{}; });
        // With an empty name, sysfs() would give the parent directory, which exists whether or not
        // the device does.
        ASSERT_FALSE(absName_.empty());
        ASSERT_FALSE(relName_.empty());
    }

    // Declared before injector_, so destroyed after it: the spies refer to these strings.
    std::string absName_, relName_;
    std::unique_ptr<UinputInjector> injector_;
};

TEST_F(RealUinput, DevicesAppearWithTheirCapabilitiesAndGoAtTheEnd)
{
    EXPECT_EQ(readLine(sysfs(absName_) + "/name"), UinputInjector::kAbsoluteName);
    // EV_SYN is never asked for; the kernel adds it to every input device.
    EXPECT_EQ(bits(sysfs(absName_) + "/capabilities/ev"), (std::vector<int>{EV_SYN, EV_KEY, EV_ABS}));
    EXPECT_EQ(bits(sysfs(absName_) + "/capabilities/key"), (std::vector<int>{BTN_LEFT, BTN_RIGHT}));
    EXPECT_EQ(bits(sysfs(absName_) + "/capabilities/abs"), (std::vector<int>{ABS_X, ABS_Y}));
    EXPECT_EQ(bits(sysfs(absName_) + "/capabilities/rel"), std::vector<int>{});
    EXPECT_EQ(bits(sysfs(absName_) + "/properties"), std::vector<int>{}) << "no touch properties";

    EXPECT_EQ(readLine(sysfs(relName_) + "/name"), UinputInjector::kRelativeName);
    EXPECT_EQ(bits(sysfs(relName_) + "/capabilities/ev"), (std::vector<int>{EV_SYN, EV_KEY, EV_REL}));
    EXPECT_EQ(bits(sysfs(relName_) + "/capabilities/key"), (std::vector<int>{BTN_LEFT, BTN_RIGHT}));
    EXPECT_EQ(bits(sysfs(relName_) + "/capabilities/rel"), (std::vector<int>{REL_X, REL_Y}));
    EXPECT_EQ(bits(sysfs(relName_) + "/capabilities/abs"), std::vector<int>{});

    // Ending the injector must take both devices out of sysfs, while the name strings stay usable
    // for the check.
    injector_.reset();
    EXPECT_NE(::access(sysfs(absName_).c_str(), F_OK), 0);
    EXPECT_NE(::access(sysfs(relName_).c_str(), F_OK), 0);
}

TEST_F(RealUinput, EventsArriveAsWritten)
{
    const std::string absNode = eventNode(absName_), relNode = eventNode(relName_);
    // The nodes are opened before any move, because a reader gets only the events that arrive
    // after its open.
    const Fd abs(absNode), rel(relNode);
    const int absFd = abs.fd, relFd = rel.fd;
    if (absFd < 0 || relFd < 0) {
        // Saved first, since building the message could overwrite errno.
        const int error = errno;
        GTEST_SKIP() << "cannot read the devices' event nodes (" << absNode << ", " << relNode
                     << "): " << std::strerror(error);
    }

    for (int axis : {ABS_X, ABS_Y}) {
        input_absinfo info{};
        ASSERT_EQ(::ioctl(absFd, EVIOCGABS(axis), &info), 0);
        EXPECT_EQ(info.minimum, 0);
        EXPECT_EQ(info.maximum, 65535);
        EXPECT_EQ(info.resolution, UinputInjector::kResolution);
    }

    // One pixel right and back; the kernel drops the REL_Y of 0.
    injector_->mouse_event(MOUSEEVENTF_MOVE, 1, 0);
    injector_->mouse_event(MOUSEEVENTF_MOVE, -1, 0);
    struct Seen {
        int type, code, value;
        bool operator==(const Seen&) const = default;
    };
    // Two groups of three are written, and four events remain once both zero REL_Y are dropped.
    const std::vector<Seen> expected = {{EV_REL, REL_X, 1},
                                        {EV_SYN, SYN_REPORT, 0},
                                        {EV_REL, REL_X, -1},
                                        {EV_SYN, SYN_REPORT, 0}};
    std::vector<Seen> seen;
    while (seen.size() < expected.size()) {
        pollfd p{relFd, POLLIN, 0};
        // A wait of 5 seconds without an event ends the loop, so a lost event fails the comparison
        // below rather than hanging the test.
        if (::poll(&p, 1, 5000) <= 0)
            break;
        input_event e;
        if (::read(relFd, &e, sizeof e) != static_cast<ssize_t>(sizeof e))
            break;
        seen.push_back({e.type, e.code, e.value});
    }
    EXPECT_TRUE(seen == expected) << seen.size() << " of " << expected.size() << " events as expected";
    input_event extra;
    // On an empty queue the non-blocking read returns -1, so any success here is a surplus event.
    EXPECT_LT(::read(relFd, &extra, sizeof extra), 0) << "more events followed";
    EXPECT_LT(::read(absFd, &extra, sizeof extra), 0) << "the absolute pointer sent events";
}

} // namespace
