// The end-to-end benchmark: the driver measured from outside, side by side with
// the floor program (bench/floor.c) and a bare Qt tray program
// (bench/bare_tray.cpp), on an Xvfb with the trayer tray host of its own.
//
// The probe plays the device on one pseudo-terminal per program (it answers
// the setup handshake), writes sensor frames whose head positions make every
// frame one visible jump of the pointer, and watches the pointer over a
// full-screen window of its own. Phases:
//
//   startup   exec -> tray icon mapped, exec -> first 0xFF on the line, peak
//             resident memory with the tray up; driver and bare program in turn
//   latency   frame's last byte written -> MotionNotify seen, frames alternating
//             between driver and floor; whole frames, then bytes paced as on
//             the wire (1.04 ms apart)
//   stream    both at the full line rate: CPU per frame (user + system, from
//             /proc), resident memory at the start and end of the stream;
//             then CPU per frame at 2 x and 4 x that rate
//   syscalls  strace -c -f attached while frames stream at the line rate
//   idle      a driver whose device never answers, stopped by its watchdog:
//             system calls in 10 s
//   callgrind both under callgrind: instructions per frame
//
// It prints the figures as a table; progress goes to stderr.
//   e2e_probe --driver PATH --floor PATH --bare PATH [options] (see usage())
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/input/xtest/XTestInjector.h"
#include "pointer/PointerControl.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Spawned.h"
#include "tests/support/X11Program.h"

// Last: Xlib's macros.
#include "tests/support/TrayDesktop.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// Xlib's macros, after every header that may use the names.
#undef None
#undef Bool
#undef Status
#undef Success

namespace {

namespace fs = std::filesystem;

// The size goes to three places that must agree: the Xvfb made by TrayDesktop, the watching
// window, and the pixel targets in makeFrame. If one differs, frames land on pixels that
// waitMotion isn't looking for and count as lost.
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;
// Ten bits a byte at 9600 baud; a frame is four two-byte records.
constexpr int64_t ByteNs = 1'041'667;
// 8 x 1,041,667 = 8,333,336 ns, so the full line rate is just under 120 frames a second.
constexpr int64_t FrameNs = 8 * ByteNs;
// How long latencyRun waits for a frame's motion. A frame past this limit is counted as lost and
// adds no figure to the latencies.
constexpr int64_t LostAfterNs = 2'000'000'000;

// The clock of every measurement here, unaffected by changes to the time of day. Its values are
// compared with those of startedNs, which works only while both clocks count from the same origin.
int64_t nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication, so the product is computed in 64 bits whatever the
    // width of time_t.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Sleeps to an absolute time, so a caller that steps through a schedule does not add up its own
// delays. A time already past returns at once.
void sleepUntil(int64_t at)
{
    timespec ts{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
    // clock_nanosleep returns its error instead of setting errno. Because the deadline is
    // absolute, a sleep cut short by a signal starts again with the same ts and still ends on
    // time.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can change it.
[[noreturn]] void failSystem(const std::string& what)
{
    fail(what + ": " + std::strerror(errno));
}

void progress(const std::string& text)
{
    std::fprintf(stderr, "e2e: %s\n", text.c_str());
}

// ---- processes -----------------------------------------------------------

// Output to `log`; asked to end, then ended after 10 s.
Spawned::Setup logTo(const std::string& log, std::vector<std::string> env = {}, bool inherit = true)
{
    // With `inherit` false the caller must hand over a complete environment, as qtEnvironment
    // does; startFloor hands over only DISPLAY and keeps the default.
    return {.env = std::move(env),
            .inheritEnvironment = inherit,
            .unset = {},
            .log = log,
            .killAfter = std::chrono::milliseconds(10000)};
}

// Brings the start time of a process into the nanoseconds of nowNs, so that a start-up figure is
// one plain subtraction.
int64_t startedNs(const Spawned& p)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(p.started().time_since_epoch()).count();
}

// Blocks until the program has ended, without pumping the probe's loop: devices get no answers and
// X events stay queued meanwhile. Only fit for short helpers such as callgrind_control.
int runToEnd(const std::vector<std::string>& argv, const std::string& log)
{
    return Spawned(argv, logTo(log)).wait();
}

// A file that cannot be opened gives an empty string, not an error; statusKb and callgrindTotal
// then find no matching line and return -1. Reading to the end of the stream also suits /proc
// files, whose reported size is zero.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A "VmHWM:" style field of /proc/<pid>/status, in kB.
long statusKb(pid_t pid, const char* field)
{
    // `field` must include the colon, since the match is on the start of the line. For "VmHWM:" a
    // line reading "VmHWM: 51200 kB" gives 51200: strtol skips the blanks after the field and
    // stops before the unit.
    std::istringstream in(readText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    // The process has gone, or its status has no such line.
    return -1;
}

// Time on the CPU of all the process's threads, in ns.
int64_t cpuNs(pid_t pid)
{
    // Adds up the first number of each thread's schedstat, the nanoseconds it has spent running. A
    // thread that ended before the call is no longer listed, so differences between two calls are
    // exact only while the same threads live on.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int64_t total = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), ::closedir);
    if (!dir)
        fail("cannot list " + tasks);
    while (dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;
        std::istringstream in(readText(tasks + "/" + e->d_name + "/schedstat"));
        // Stays 0 when the thread ended between the listing and the read, so such a thread adds
        // nothing.
        long long ns = 0;
        in >> ns;
        total += ns;
    }
    return total;
}

// ---- the device on a pseudo-terminal ---------------------------------------

struct Frame {
    // Four records of two bytes, one per channel, as makeFrame packs them.
    uint8_t bytes[8];
    int x = 0; // the pixel the pointer must land on
    int y = 0;
};

// Readings with a total of 1000 whose shares land on whole display units, so
// the floor's doubles and the driver's extended steps agree on the pixel.
Frame makeFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
{
    // Each reading must lie in 0 to 4095: its bits above the low eight share a byte with the
    // channel number, and a larger value would spill into it.
    Frame f{};
    const int32_t s[4] = {s1, s2, s3, s4};
    for (int ch = 0; ch < 4; ++ch) {
        // The high half of the first byte is the channel, 1 to 4, and the low half takes the
        // reading's upper bits. Channel 3 with 600 gives 0x30 + 2 = 0x32, then 600 - 512 = 88 =
        // 0x58.
        f.bytes[2 * ch] = static_cast<uint8_t>(0x10 * (ch + 1) + (s[ch] >> 8));
        f.bytes[2 * ch + 1] = static_cast<uint8_t>(s[ch] & 0xFF);
    }
    // The expected pixel comes from the pointer code itself with default settings. The target is
    // therefore right only while the program under test runs with settings that lead to the same
    // place; SettingsFile and PointerSettings have to be kept in step.
    const HeadFrame head = estimateFrame(s1, s2, s3, s4, PointerSettings{});
    f.x = absoluteToPixel(toDisplayUnits(head.windowed.headX), 0, ScreenWidth);
    f.y = absoluteToPixel(toDisplayUnits(head.windowed.headY), 0, ScreenHeight);
    return f;
}

// The device's end of one program's line.
class Device : public PseudoTerminal {
public:
    explicit Device(std::string name_) : name(std::move(name_))
    {
        // On Linux the settings made through the master are those of the pseudo-terminal's line,
        // so they are in place before any program opens the slave.
        termios tio{};
        if (::tcgetattr(master(), &tio) != 0)
            failSystem("tcgetattr");
        // CLOCAL leaves modem lines out of account and CREAD lets the line receive. The speed set
        // next is nominal, since a pseudo-terminal does not slow its bytes down to it.
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        if (::tcsetattr(master(), TCSANOW, &tio) != 0)
            failSystem("tcsetattr");
        // Opened and closed once, the slave is hung up until the program opens it.
        const int s = ::open(slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // From here until the program opens the slave, poll on the master reports POLLHUP;
        // pumpOnce copes with that through hungUpUntilNs.
        if (s >= 0)
            ::close(s);
    }

    // Takes whatever has arrived and feeds it on byte by byte, because one read may hold part of a
    // request or several. The buffer is cleared first so that no byte is handled twice, and is a
    // member so that its storage is reused.
    void onReadable()
    {
        incoming_.clear();
        drainInto(incoming_);
        for (uint8_t b : incoming_)
            onByte(b);
    }

    // Answers and sensor frames both leave through here, so `written` counts every byte sent to
    // the program.
    void send(const uint8_t* bytes, size_t n)
    {
        PseudoTerminal::send(bytes, n);
        written += n;
    }

    // Answers are sent this long after the request, as a device's would:
    // a reply that came before the host's discard of its input would be lost.
    void sendDue(int64_t now)
    {
        // A dueNs of 0 means nothing is waiting. pumpOnce calls this before it sleeps and again
        // after, and also shortens its sleep to the due time, so an answer leaves close to when it
        // should.
        if (dueNs == 0 || now < dueNs)
            return;
        dueNs = 0;
        send(due.data(), due.size());
        // The last byte tells the two answers apart: 0x0F 0x13 asks for the parameters, 0xF0
        // acknowledges them. Only the sending of the second makes the device ready, not the
        // decision to send it.
        if (due.back() == 0xF0)
            ready = true;
        due.clear();
    }

    std::string name;
    // When false, requests are still timed and counted, but nothing is queued and no parameters
    // are expected. It must be set before the program starts.
    bool answers = true; // false: a device that never replies
    // 5 ms by default; the callgrind phase raises it to 200 ms.
    int64_t answerDelayNs = 5'000'000;
    // Room for one answer only: a new one replaces an answer that has not left yet. Never empty
    // while dueNs is set, which sendDue relies on when it looks at the last byte.
    std::vector<uint8_t> due;
    int64_t dueNs = 0;
    // Until this time pumpOnce leaves the line out of its poll.
    int64_t hungUpUntilNs = 0;
    // When the first 0xFF was read, or 0 before that. Later requests leave it alone, so it remains
    // the start-up figure even if the program sets the device up again.
    int64_t firstRequestNs = 0;
    // Goes back to false at each new 0xFF, so a program that starts the setup over is not taken
    // for ready on the strength of its first attempt.
    bool ready = false; // the acknowledgement was sent
    int setups = 0;
    uint64_t written = 0;
    // Also the frame count by which CPU time and system calls are divided. It grows when a frame
    // is sent, whether or not the pointer then moves.
    uint64_t frameIndex = 0; // frames sent so far, for the alternation of targets

private:
    void onByte(uint8_t b)
    {
        // The device's side of the handshake: 0xFF brings the answer 0x0F 0x13 and sets the
        // counter to 3; the next three bytes take it to 2, 1 and 0, and at 0 the answer 0xF0 is
        // queued. While the counter runs, bytes are counted and not looked at, so a parameter that
        // happens to be 0xFF does not start a new setup.
        if (paramsLeft > 0) {
            if (--paramsLeft == 0 && answers)
                answer({0xF0});
            return;
        }
        if (b == 0xFF) {
            if (firstRequestNs == 0)
                firstRequestNs = nowNs();
            ++setups;
            ready = false;
            // For a silent device paramsLeft stays 0, so each further 0xFF is seen as another
            // request.
            if (answers) {
                answer({0x0F, 0x13});
                paramsLeft = 3; // 0x00, then the two parameters
            }
        }
    }

    // Only queues the bytes; sendDue writes them once the delay has passed. The delay counts from
    // the moment the request was read by the probe, not from when the program wrote it.
    void answer(std::vector<uint8_t> bytes)
    {
        due = std::move(bytes);
        dueNs = nowNs() + answerDelayNs;
    }

    int paramsLeft = 0;
    std::vector<uint8_t> incoming_;
};

// ---- the desktop -------------------------------------------------------------

// The tray desktop of the tests (an Xvfb, the trayer tray host), watched:
// every pointer motion over a full-screen window of its own, the device
// motions behind them, and the tray icon's embedding.
class Desktop {
public:
    // The connection and the atom are copies of what tray_ holds, so they are good only as long as
    // tray_ lives; this class closes neither.
    Desktop() : tray_(true, ScreenWidth, ScreenHeight)
    {
        display = tray_.x;
        root = DefaultRootWindow(display);
        xembedInfo = tray_.xembedInfo;
        // The root then reports windows being taken out of it, which is how handle notices an icon
        // being embedded.
        XSelectInput(display, root, SubstructureNotifyMask);
        // The device events themselves (XTest's included), apart from the
        // motions the server makes up when windows change under the pointer:
        // they tell whose a motion nobody asked for was.
        int event = 0, error = 0, major = 2, minor = 0;
        // The raw motions serve only to explain stray moves. Without XInput 2 the measurements run
        // the same, and the notes say "none" for the device motions.
        if (XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)
            && XIQueryVersion(display, &major, &minor) == 0) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllDevices, sizeof bits, bits};
            // Raw events are selected on the root window and arrive whichever window is under the
            // pointer.
            XISelectEvents(display, root, &mask, 1);
        } else {
            // No event carries this opcode, so handle passes over its raw motion branch.
            xiOpcode = -1;
        }

        // A full-screen window over everything: every pointer move lands on it.
        XSetWindowAttributes a{};
        // Keeps a window manager, if there is one, from moving, framing or restacking the window;
        // it has to cover the screen exactly.
        a.override_redirect = True;
        a.event_mask = PointerMotionMask | StructureNotifyMask;
        a.background_pixel = BlackPixel(display, DefaultScreen(display));
        watch = XCreateWindow(display, root, 0, 0, ScreenWidth, ScreenHeight, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        XMapRaised(display, watch);
        // Waits until the server has carried out the requests, so the window is in place before a
        // program starts.
        XSync(display, False);
    }
    // The display name, as the programs get it in DISPLAY.
    std::string name() const { return tray_.xvfb->display(); }

    // Windows mapped since the last call may lie over the watching window, and motion over them
    // would not be reported to it. latencyRun calls this before its first frame.
    void raise()
    {
        XRaiseWindow(display, watch);
        XSync(display, False);
    }

    // `at` is the moment the probe took the event from Xlib, in the clock of sendFrame. The
    // server's own time stamps are not used, as they count in milliseconds, too coarse for these
    // latencies.
    void handle(XEvent& e, int64_t at)
    {
        // The tests run left to right: the event's data are fetched only for the right extension,
        // and a successful fetch has to be paired with the XFreeEventData below.
        if (e.type == GenericEvent && e.xcookie.extension == xiOpcode && XGetEventData(display, &e.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
            if (raw->evtype == XI_RawMotion) {
                double v[2] = {NAN, NAN};
                // The values are packed: only axes whose mask bit is set have one, so the pointer
                // advances only for those. If the mask names axis 1 alone, v[0] stays NAN and v[1]
                // takes the first value.
                const double* value = raw->valuators.values;
                for (int axis = 0; axis < 2 && axis < raw->valuators.mask_len * 8; ++axis) {
                    if (XIMaskIsSet(raw->valuators.mask, axis))
                        v[axis] = *value++;
                }
                rawMotions.push_back({v[0], v[1], raw->sourceid, at});
                // A short history is enough, since rawBefore looks back only 20 ms; the limit
                // keeps a long stream from growing it.
                if (rawMotions.size() > 64)
                    rawMotions.erase(rawMotions.begin());
            }
            XFreeEventData(display, &e.xcookie);
            return;
        }
        switch (e.type) {
        case MotionNotify:
            // Root coordinates, the same as screen pixels, which is what Frame's x and y hold.
            if (e.xmotion.window == watch)
                motions.push_back({e.xmotion.x_root, e.xmotion.y_root, at});
            break;
        case ReparentNotify:
            // A tray host embeds an icon by taking it into one of its windows.
            if (e.xreparent.parent != root && e.xreparent.event == root) {
                iconWindow = e.xreparent.window;
                // Once inside the host's window the icon is no longer a child of the root, so its
                // mapping has to be asked for on the icon itself.
                XSelectInput(display, iconWindow, StructureNotifyMask);
                XWindowAttributes wa{};
                // The icon may have been mapped before the selection above took hold, and then no
                // MapNotify would follow. Asking after selecting leaves no gap: the mapping shows
                // up either here or as an event.
                if (XGetWindowAttributes(display, iconWindow, &wa) && wa.map_state == IsViewable && isIcon(iconWindow))
                    iconMappedNs = at;
            }
            break;
        case MapNotify:
            // Only the first mapping counts; an icon that is hidden and shown again keeps its
            // original time.
            if (e.xmap.window == iconWindow && iconMappedNs == 0 && isIcon(iconWindow))
                iconMappedNs = at;
            break;
        default:
            break;
        }
    }

    // Tells a tray icon from other reparented windows by the XEmbed property, whatever that
    // property holds.
    bool isIcon(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The 0 compared with is Xlib's Success, whose macro was undefined above. A call can
        // succeed on a window without the property, and then the type comes back as 0; both tests
        // are needed.
        const bool has = XGetWindowProperty(display, w, xembedInfo, 0, 2, False, AnyPropertyType, &type, &format,
                                            &count, &after, &data)
                             == 0
                         && type != 0;
        if (data)
            XFree(data);
        return has;
    }

    // To be called before each start. Otherwise the time of the previous program's icon is still
    // set, and a wait for the new one ends at once.
    void forgetIcon()
    {
        iconWindow = 0;
        iconMappedNs = 0;
    }

    struct Motion {
        int x, y;
        int64_t at;
    };

    // A device's motion as the server received it (XTest's: the place asked for).
    struct RawMotion {
        double x, y; // NAN for an axis the event did not carry
        // The device that produced the motion, as opposed to the master pointer it moved.
        int source;
        int64_t at;
    };

    Display* display = nullptr;
    int xiOpcode = -1;
    std::vector<RawMotion> rawMotions; // the latest ones
    Window root = 0;
    Window watch = 0;
    Atom xembedInfo = 0;
    // 0 while no icon has been embedded since forgetIcon.
    Window iconWindow = 0;
    int64_t iconMappedNs = 0;
    // Filled by handle and emptied by whoever reads it: waitMotion looks at each entry once, while
    // latencyRun and streamFor throw away what they do not want.
    std::vector<Motion> motions;

private:
    TrayDesktop tray_;
};

// ---- the probe's loop --------------------------------------------------------

class Probe {
public:
    Desktop desktop;
    // Not owned. Bench::subject adds a device and Bench::release takes it out; a device destroyed
    // while still listed would be used by the next pumpOnce.
    std::vector<Device*> devices;

    // Handles what arrives, for up to `timeoutNs`, or until something did.
    void pumpOnce(int64_t timeoutNs)
    {
        Display* d = desktop.display;
        // Events Xlib has already read from its socket no longer make the socket readable.
        // Sleeping in ppoll with some of them queued could last the whole timeout, so the wait is
        // skipped and they are handled straight away.
        if (XEventsQueued(d, QueuedAlready) == 0) {
            const int64_t now = nowNs();
            // The sleep ends at the earliest of three times: the caller's timeout, a device's due
            // answer, and the next look at a hung-up line.
            int64_t wake = now + timeoutNs;
            std::vector<pollfd> fds;
            std::vector<Device*> polled;
            fds.push_back({ConnectionNumber(d), POLLIN, 0});
            for (Device* dev : devices) {
                // Sends what is overdue before the wake time is worked out, so that only answers
                // still to come shorten the sleep.
                dev->sendDue(now);
                if (dev->dueNs != 0)
                    wake = std::min(wake, dev->dueNs);
                // A line with no host on it reports POLLHUP at once, every
                // time: looked at again a little later.
                if (dev->hungUpUntilNs > now) {
                    // Without this rest the hung-up line would end every ppoll at once, and the
                    // probe would spin on the CPU while it measures others.
                    wake = std::min(wake, dev->hungUpUntilNs);
                    continue;
                }
                // Entry 0 is the X connection, so polled[i] belongs to fds[i + 1]. Resting devices
                // are in neither list, which keeps the two in step.
                fds.push_back({dev->master(), POLLIN, 0});
                polled.push_back(dev);
            }
            // A time already past becomes a poll without waiting; ppoll refuses a negative
            // timeout.
            const int64_t wait = std::max<int64_t>(0, wake - now);
            timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
            // ppoll rather than poll for its nanosecond timeout, since whole milliseconds would be
            // coarse against 5 ms slots. After EINTR the revents are still the zeros they were set
            // up with, so no line is read by mistake.
            if (::ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR)
                failSystem("ppoll");
            for (size_t i = 0; i < polled.size(); ++i) {
                const short revents = fds[i + 1].revents;
                // Input is taken before a hang-up is looked at: both can be reported together, and
                // the program's last bytes would otherwise wait.
                if (revents & POLLIN)
                    polled[i]->onReadable();
                else if (revents & (POLLHUP | POLLERR))
                    polled[i]->hungUpUntilNs = nowNs() + 10'000'000;
            }
            // Answers that fell due during the sleep go out before any X events are worked
            // through.
            for (Device* dev : devices)
                dev->sendDue(nowNs());
        }
        // Takes every event there is, each stamped with its own time, so a burst does not share
        // one time of arrival.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            desktop.handle(e, nowNs());
        }
    }

    // Serves devices and X events until `at`. pumpOnce returns after any event, hence the loop.
    // When `at` is already past nothing is handled at all, not even events already queued.
    void pumpUntil(int64_t at)
    {
        for (int64_t left = at - nowNs(); left > 0; left = at - nowNs())
            pumpOnce(left);
    }

    // True as soon as the condition holds, which is checked before the first wait and again after
    // each one. So a condition met by the very last pump still counts.
    bool waitFor(const std::function<bool()>& condition, int64_t timeoutNs)
    {
        const int64_t deadline = nowNs() + timeoutNs;
        while (!condition()) {
            const int64_t left = deadline - nowNs();
            if (left <= 0)
                return false;
            // At most 50 ms at a time, because some conditions change without any event, such as a
            // program having ended in awaitReady.
            pumpOnce(std::min<int64_t>(left, 50'000'000));
        }
        return true;
    }

    // A motion that was not the one waited for: where, when, and while
    // waiting for what.
    struct Stray {
        int x, y;
        int64_t at;
        int64_t sinceWaitNs; // since the frame waited for was written
        bool afterSeen;      // came once the awaited motion had come
        std::string raw;     // the device events just before it
    };

    // The device motions received in the 20 ms before `at`.
    std::string rawBefore(int64_t at) const
    {
        std::string out;
        for (const Desktop::RawMotion& r : desktop.rawMotions) {
            // Motions later than `at` are left out. Since Desktop keeps only the latest 64, a very
            // dense burst may show fewer than really came.
            if (r.at <= at && at - r.at <= 20'000'000)
                out += " (" + std::to_string(std::lround(r.x)) + ", " + std::to_string(std::lround(r.y))
                       + ") from device " + std::to_string(r.source) + " " + std::to_string((at - r.at) / 1000)
                       + " us before;";
        }
        return out.empty() ? " none" : out;
    }

    // Waits for the pointer at (x, y) after a frame written at `sentNs`; the
    // time it was seen, or 0 when it never came.
    int64_t waitMotion(int x, int y, int64_t sentNs, int64_t timeoutNs, std::vector<Stray>& stray)
    {
        // Only a motion to the exact pixel counts, so a frame must lead somewhere other than where
        // the pointer already is, or the server reports nothing and the frame is lost. Motions
        // already collected are examined too; callers clear old ones first.
        int64_t seen = 0;
        waitFor(
            [&] {
                for (const Desktop::Motion& m : desktop.motions) {
                    // Once the awaited motion has been seen, further ones go to the strays, even
                    // one to the same pixel.
                    if (m.x == x && m.y == y && seen == 0)
                        seen = m.at;
                    else
                        stray.push_back({m.x, m.y, m.at, m.at - sentNs, seen != 0, rawBefore(m.at)});
                }
                desktop.motions.clear();
                return seen != 0;
            },
            timeoutNs);
        return seen;
    }
};

// ---- programs under test -----------------------------------------------------

struct Options {
    std::string driver, floorProgram, bare;
    std::string work;
    int runs = 5;
    int frames = 2000;
    // Per program, in one single run, unlike `frames`, which is per program and per run.
    int pacedFrames = 2000;
    // Starts that count; startup makes one more beforehand.
    int starts = 9;
    // The length of the stream over which memory growth is judged. It is stretched if it is
    // shorter than the CPU measurement with its warm-up.
    int streamSeconds = 600;
    int cpuSeconds = 60;
    // The length of the shorter traced stream; the longer one has twice as many.
    int straceFrames = 1200;
    int callgrindFrames = 400;
    std::set<std::string> phases{"startup", "latency", "stream", "syscalls", "idle", "callgrind"};
};

// Thirteen lines ended by CR LF, the last one left open. The port name on the first line has to
// match the one startDriver writes to nalvero.ports.
const char* const SettingsFile =
    "COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n0\r\n26\r\n125";

// One program on its own line.
struct Subject {
    // Also the name of the program's folder under the work folder. Of the members, `process` is
    // declared after `device` and so is destroyed before it: the program ends while its line still
    // exists.
    std::string name;
    std::unique_ptr<Device> device;
    std::unique_ptr<Spawned> process;
    std::vector<Frame> targets;
};

// A session of the benchmark's own: its display, no session bus (the icon
// docks by XEmbed into trayer), its own config and runtime folders.
std::vector<std::string> qtEnvironment(const Desktop& desktop, const std::string& folder)
{
    // The result is a complete list of NAME=value entries, given to Spawned without the probe's
    // own environment. Switching off the accessibility bridge and the platform theme keeps the
    // session's desktop settings from adding work to either Qt program.
    QProcessEnvironment env = driverEnvironment(desktop.name(), folder);
    env.insert("NO_AT_BRIDGE", "1");
    env.remove("QT_QPA_PLATFORMTHEME");
    std::vector<std::string> out;
    for (const QString& entry : env.toStringList())
        out.push_back(entry.toStdString());
    return out;
}

class Bench {
public:
    explicit Bench(Options o) : options(std::move(o)) {}

    // Has to stay above `probe`, if only by habit of use; the desktop itself is made with fixed
    // sizes and reads no option.
    Options options;
    Probe probe;
    // Figures under dotted keys such as "latency.driver.median_us". Phases only write here and
    // table only reads, so a phase that did not run simply leaves its keys out.
    std::map<std::string, double> results;
    std::vector<std::string> notes;

    // Can be called again for the same name; folders that exist are left as they are.
    std::string folderFor(const std::string& name)
    {
        const std::string folder = options.work + "/" + name;
        fs::create_directories(folder + "/config");
        return folder;
    }

    // The driver in a program folder of its own, started from its settings file.
    void startDriver(Subject& s, const std::vector<std::string>& wrapper = {})
    {
        const std::string folder = folderFor(s.name);
        const std::string exe = folder + "/nalvero.bin";
        // Copied once and kept, so the repeated starts of the startup phase run the same file. A
        // --work folder that already holds a copy goes on using it.
        if (!fs::exists(exe))
            fs::copy_file(options.driver, exe);
        // Written anew at each start, so nothing an earlier start may have saved carries over.
        writeText(folder + "/nalvero.cfg", SettingsFile);
        // Each subject has a pseudo-terminal of its own, so the port's path changes from one start
        // to the next.
        writeText(folder + "/nalvero.ports", "COM1=" + s.device->slavePath() + "\n");
        // A wrapper such as valgrind with its options comes first, and the program becomes its
        // argument.
        std::vector<std::string> argv = wrapper;
        argv.push_back(exe);
        s.process =
            std::make_unique<Spawned>(argv, logTo(folder + "/output.log", qtEnvironment(probe.desktop, folder), false));
    }

    // The floor program is given its line as an argument and needs no files; its folder only holds
    // the log.
    void startFloor(Subject& s, const std::vector<std::string>& wrapper = {})
    {
        const std::string folder = folderFor(s.name);
        std::vector<std::string> argv = wrapper;
        argv.push_back(options.floorProgram);
        argv.push_back(s.device->slavePath());
        s.process = std::make_unique<Spawned>(argv, logTo(folder + "/output.log", {"DISPLAY=" + probe.desktop.name()}));
    }

    // The device sits on the heap, so the pointer put in the probe's list stays good when the
    // Subject is handed on. Each subject needs a matching release before it is destroyed and the
    // loop runs again.
    std::unique_ptr<Subject> subject(const std::string& name, std::vector<Frame> targets)
    {
        auto s = std::make_unique<Subject>();
        s->name = name;
        s->device = std::make_unique<Device>(name);
        s->targets = std::move(targets);
        probe.devices.push_back(s->device.get());
        return s;
    }

    // The program is ended first, while its line is still there, and only then does the loop stop
    // serving the device. The device itself lives on until the Subject is destroyed.
    void release(Subject& s)
    {
        s.process.reset();
        probe.devices.erase(std::remove(probe.devices.begin(), probe.devices.end(), s.device.get()),
                            probe.devices.end());
    }

    // The wait also ends if the program does, so a crash is reported at once and not after the
    // full timeout; `ready` then decides. The handshake may already be complete on entry, since
    // any earlier wait has served the device too. The process must have been started.
    void awaitReady(Subject& s, int64_t timeoutNs)
    {
        if (!probe.waitFor([&] { return s.device->ready || !s.process->running(); }, timeoutNs) || !s.device->ready)
            fail(s.name + " did not complete the handshake (see " + options.work + "/" + s.name + "/output.log)");
    }

    // Two places per program, taken in turn, and different from the other program's two. Each
    // frame then moves the pointer wherever it stands, and the place of a stray motion tells whose
    // it was. The readings of each frame add up to 1000, as makeFrame asks.
    static std::vector<Frame> driverTargets() { return {makeFrame(200, 100, 600, 100), makeFrame(200, 400, 100, 300)}; }
    static std::vector<Frame> floorTargets() { return {makeFrame(500, 200, 200, 100), makeFrame(100, 100, 300, 500)}; }

    void sendFrame(Subject& s, bool paced, int64_t& lastByteNs)
    {
        const Frame& f = s.targets[s.device->frameIndex++ % s.targets.size()];
        if (!paced) {
            // The clock is read before the write, so the write itself is part of the latency. Read
            // afterwards, the time could fall later than a quick program's move.
            lastByteNs = nowNs();
            s.device->send(f.bytes, 8);
            return;
        }
        // Byte i leaves at start + i x ByteNs, so the eighth goes out 7 x 1,041,667 ns, about 7.3
        // ms, after the first. The loop is not pumped in between; events that arrive meanwhile
        // wait for the next pump.
        const int64_t start = nowNs();
        for (int i = 0; i < 8; ++i) {
            sleepUntil(start + i * ByteNs);
            if (i == 7)
                lastByteNs = nowNs();
            s.device->send(f.bytes + i, 1);
        }
    }

    // The frame sendFrame sent last, since that has already moved the index on: after the first
    // frame the index is 1 and this gives targets[0]. Not valid before any frame has been sent.
    const Frame& currentTarget(const Subject& s) const
    {
        return s.targets[(s.device->frameIndex - 1) % s.targets.size()];
    }

    // The memory map with the tray up, beside the program's log, to compare
    // the driver's with the bare program's mapping by mapping.
    void keepMemoryMap(pid_t pid, const std::string& name)
    {
        // Overwritten at each start, so the map of the last counted start is the one that stays.
        writeText(options.work + "/" + name + "/smaps.txt", readText("/proc/" + std::to_string(pid) + "/smaps"));
    }

    // ---- phases ----

    void startup()
    {
        progress("startup: " + std::to_string(options.starts) + " starts of the driver and of the bare program");
        std::vector<double> driverIcon, driverLine, bareIcon, driverPeak, barePeak;
        // With 9 starts the loop runs ten times, and round 0 goes through every step but stores
        // nothing. Driver and bare program alternate, so a slow drift of the machine touches both
        // alike.
        for (int k = 0; k <= options.starts; ++k) { // the first start warms the caches
            {
                auto s = subject("startup-driver", driverTargets());
                // Comes before the start, or a quick icon could be forgotten again.
                probe.desktop.forgetIcon();
                startDriver(*s);
                // This wait also answers the driver's handshake, so icon and setup go on side by
                // side as they would with a real device.
                const bool icon = probe.waitFor([&] { return probe.desktop.iconMappedNs != 0; }, 20'000'000'000);
                // Checked before the icon, so that a driver that failed early is reported with the
                // path of its log.
                awaitReady(*s, 20'000'000'000);
                if (!icon)
                    fail("the driver's tray icon never came");
                // Half a second for the work that follows the icon, so the peak read next includes
                // it.
                probe.pumpUntil(nowNs() + 500'000'000);
                if (k > 0) {
                    // From nanoseconds to milliseconds; the memory figure below goes from kB to
                    // MB.
                    driverIcon.push_back(double(probe.desktop.iconMappedNs - startedNs(*s->process)) / 1e6);
                    driverLine.push_back(double(s->device->firstRequestNs - startedNs(*s->process)) / 1e6);
                    driverPeak.push_back(double(statusKb(s->process->pid(), "VmHWM:")) / 1024.0);
                    keepMemoryMap(s->process->pid(), "startup-driver");
                }
                release(*s);
            }
            {
                probe.desktop.forgetIcon();
                // folderFor runs while the arguments are put together, so the folder is there
                // before Spawned needs it for the log.
                Spawned bare({options.bare}, logTo(options.work + "/bare/output.log",
                                                   qtEnvironment(probe.desktop, folderFor("bare")), false));
                if (!probe.waitFor([&] { return probe.desktop.iconMappedNs != 0; }, 20'000'000'000))
                    fail("the bare program's tray icon never came");
                probe.pumpUntil(nowNs() + 500'000'000);
                if (k > 0) {
                    bareIcon.push_back(double(probe.desktop.iconMappedNs - startedNs(bare)) / 1e6);
                    barePeak.push_back(double(statusKb(bare.pid(), "VmHWM:")) / 1024.0);
                    keepMemoryMap(bare.pid(), "bare");
                }
                bare.stop();
            }
            // Gives the tray time to drop the old icon before the next round forgets it and waits
            // for a new one.
            probe.pumpUntil(nowNs() + 200'000'000);
        }
        results["startup.driver.icon_ms"] = median(driverIcon);
        results["startup.driver.line_ms"] = median(driverLine);
        results["startup.bare.icon_ms"] = median(bareIcon);
        results["memory.driver.peak_mb"] = median(driverPeak);
        results["memory.bare.peak_mb"] = median(barePeak);
    }

    // One program's part of a run: microseconds for each frame that was answered, and the number
    // that were not. Percentiles therefore say nothing about lost frames, which table prints
    // separately.
    struct Series {
        std::vector<double> us;
        int lost = 0;
    };

    // Frames alternate between the subjects, one every `slotNs` at most.
    void latencyRun(std::vector<Subject*> subjects, int frames, bool paced, std::vector<Series>& out, int64_t slotNs)
    {
        probe.desktop.raise();
        // A move made before this run began (a program's readiness frames, the
        // last phase's frames) answers none of its frames.
        probe.pumpOnce(0);
        // pumpOnce has just moved the waiting events into this list; pumpUntil with the present
        // time would not have touched them.
        probe.desktop.motions.clear();
        std::vector<Probe::Stray> stray;
        for (int i = 0; i < frames; ++i) {
            for (size_t k = 0; k < subjects.size(); ++k) {
                Subject& s = *subjects[k];
                // The slot starts before the frame is sent, so for paced frames it includes the
                // 7.3 ms of sending. A frame answered early waits out its slot; a lost one
                // overruns it and the next follows at once.
                const int64_t slot = nowNs();
                int64_t last = 0;
                sendFrame(s, paced, last);
                const Frame& f = currentTarget(s);
                // Marks where this frame's strays begin. A motion that comes during the rest of
                // the slot is not looked at until the next frame's waitMotion; there it counts as
                // a stray with a negative time since the write.
                const size_t before = stray.size();
                const int64_t seen = probe.waitMotion(f.x, f.y, last, LostAfterNs, stray);
                if (seen == 0)
                    ++out[k].lost;
                else
                    out[k].us.push_back(double(seen - last) / 1e3);
                probe.pumpUntil(slot + slotNs);
                // The text is put together after the slot, outside the time being measured.
                for (size_t j = before; j < stray.size(); ++j)
                    notes.push_back(describeStray(stray[j], subjects, s, i, paced));
            }
        }
        if (!stray.empty())
            notes.push_back(std::to_string(stray.size()) + " pointer moves to places no frame asked for");
    }

    // Whose target the stray motion's place is, if anyone's.
    static std::string describeStray(const Probe::Stray& m, const std::vector<Subject*>& subjects,
                                     const Subject& awaited, int frame, bool paced)
    {
        // Goes by the place alone. If two targets shared a pixel, the last one in the list would
        // be named.
        std::string owner = "no program's target";
        for (const Subject* s : subjects) {
            for (size_t t = 0; t < s->targets.size(); ++t) {
                if (s->targets[t].x == m.x && s->targets[t].y == m.y)
                    owner = s->name + "'s target " + std::to_string(t);
            }
        }
        return "stray motion to (" + std::to_string(m.x) + ", " + std::to_string(m.y) + "), " + owner + ", "
               + fmt(double(m.sinceWaitNs) / 1e3, 0) + " us after " + awaited.name + "'s frame " + std::to_string(frame)
               + (paced ? " (paced)" : "") + " was written"
               + (m.afterSeen ? ", after its motion" : ", before its motion")
               + "; device motions in the 20 ms before:" + m.raw;
    }

    // Nearest rank, with no averaging between neighbours. For nine values and p = 0.5, ceil(4.5) -
    // 1 = 4 picks the fifth smallest; p = 1.0 picks the largest. p must be above 0. No values at
    // all give NAN, which table prints as a dash.
    static double percentile(std::vector<double> v, double p)
    {
        if (v.empty())
            return NAN;
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * double(v.size())) - 1));
        return v[i];
    }
    // For an even count this is the lower of the two middle values: with four, ceil(2) - 1 = 1,
    // the second.
    static double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

    void latency()
    {
        // The latency, stream and syscalls phases share this one pair of programs, already warm
        // from whichever ran before. Both are started even if only one of the three was asked for.
        auto driver = subject("driver", driverTargets());
        auto floorSubject = subject("floor", floorTargets());
        startDriver(*driver);
        startFloor(*floorSubject);
        awaitReady(*driver, 20'000'000'000);
        awaitReady(*floorSubject, 20'000'000'000);
        // A second of quiet, so that what the programs still do after the handshake does not fall
        // into the first frames.
        probe.pumpUntil(nowNs() + 1'000'000'000);

        if (options.phases.count("latency"))
            latencyRuns(*driver, *floorSubject);
        if (options.phases.count("stream"))
            stream(*driver, *floorSubject);
        if (options.phases.count("syscalls"))
            syscalls(*driver, *floorSubject);
        release(*driver);
        release(*floorSubject);
    }

    void latencyRuns(Subject& driverSubject, Subject& floorSubject)
    {
        Subject* driver = &driverSubject;
        const char* names[2] = {"driver", "floor"};
        std::vector<double> med[2], p99[2], mx[2];
        int lost[2] = {0, 0};
        for (int r = 0; r < options.runs; ++r) {
            progress("latency: run " + std::to_string(r + 1) + " of " + std::to_string(options.runs) + ", "
                     + std::to_string(options.frames) + " frames each, whole frames");
            std::vector<Series> series(2);
            // Slots of 5 ms: 2000 frames for each of two programs take at least 20 s a run.
            latencyRun({driver, &floorSubject}, options.frames, false, series, 5'000'000);
            for (int k = 0; k < 2; ++k) {
                med[k].push_back(median(series[k].us));
                p99[k].push_back(percentile(series[k].us, 0.99));
                mx[k].push_back(percentile(series[k].us, 1.0));
                lost[k] += series[k].lost;
            }
            progress("  driver median " + fmt(med[0].back(), 0) + " us, p99 " + fmt(p99[0].back(), 0)
                     + " us; floor median " + fmt(med[1].back(), 0) + " us, p99 " + fmt(p99[1].back(), 0) + " us");
        }
        // Medians and 99th percentiles are the medians of the runs' figures, so one disturbed run
        // does not set them. The maximum is the worst of all runs and the lost frames are summed.
        // There must be at least one run.
        for (int k = 0; k < 2; ++k) {
            results[std::string("latency.") + names[k] + ".median_us"] = median(med[k]);
            results[std::string("latency.") + names[k] + ".p99_us"] = median(p99[k]);
            results[std::string("latency.") + names[k] + ".max_us"] = *std::max_element(mx[k].begin(), mx[k].end());
            results[std::string("latency.") + names[k] + ".lost"] = lost[k];
        }

        progress("latency: " + std::to_string(options.pacedFrames) + " frames each, bytes paced as on the wire");
        std::vector<Series> paced(2);
        // The slot must be longer than the 7.3 ms it takes to send a paced frame; 10 ms leaves
        // about 2.7 ms for the move to show.
        latencyRun({driver, &floorSubject}, options.pacedFrames, true, paced, 10'000'000);
        for (int k = 0; k < 2; ++k) {
            results[std::string("paced.") + names[k] + ".median_us"] = median(paced[k].us);
            results[std::string("paced.") + names[k] + ".p99_us"] = percentile(paced[k].us, 0.99);
            results[std::string("paced.") + names[k] + ".max_us"] = percentile(paced[k].us, 1.0);
            results[std::string("paced.") + names[k] + ".lost"] = paced[k].lost;
        }
    }

    // Frames to both at the full line rate (or `speed` times it: a
    // pseudo-terminal is not held to 9600 baud), each a whole frame, for
    // `seconds`. `at` runs at the given seconds from the start.
    void streamFor(std::vector<Subject*> subjects, double seconds,
                   const std::multimap<double, std::function<void()>>& at, int speed = 1)
    {
        // All times are reckoned from here and not from the previous frame. If the loop falls
        // behind, the next frames go out without waiting until it has caught up, so the average
        // rate holds.
        const int64_t start = nowNs();
        const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
        auto next = at.begin();
        for (int64_t k = 0;; ++k) {
            const int64_t when = start + k * FrameNs / speed;
            // Actions run before the wait for frame k, so one may come up to a frame's interval
            // early. They are sorted by time, being in a multimap. An action set for exactly
            // `seconds` runs here too, just ahead of the break.
            while (next != at.end() && start + static_cast<int64_t>(next->first * 1e9) <= when) {
                next->second();
                ++next;
            }
            // For 2 s at the line rate the frames are k = 0 to 239: 240 x 8,333,336 ns is just
            // past the end, so 240 are sent.
            if (when >= end)
                break;
            probe.pumpUntil(when);
            for (Subject* s : subjects) {
                int64_t ignored = 0;
                sendFrame(*s, false, ignored);
            }
            // Nobody waits for single moves here, and over a long stream the list would only grow.
            probe.desktop.motions.clear();
        }
        // Catches actions set later than the end of the stream, so each one is run exactly once.
        while (next != at.end()) {
            next->second();
            ++next;
        }
    }

    void stream(Subject& driver, Subject& floorSubject)
    {
        // Two seconds of frames before the first reading, so one-time costs of starting to move
        // stay out of the figures.
        const double warm = 2;
        // With the defaults, the larger of 600 and 2 + 60, so 600 s. The closing memory reading
        // must not come before the CPU reading.
        const double total = std::max<double>(options.streamSeconds, warm + options.cpuSeconds);
        progress("stream: both at the line rate for " + std::to_string(int(total)) + " s, CPU over "
                 + std::to_string(options.cpuSeconds) + " s");
        Subject* both[2] = {&driver, &floorSubject};
        int64_t cpu0[2] = {}, cpu1[2] = {};
        uint64_t frames0[2] = {}, frames1[2] = {};
        long rss0[2] = {}, rss1[2] = {}, hwm1[2] = {};
        // Three readings during one stream: CPU, frames and memory at 2 s, CPU and frames again
        // after cpuSeconds, memory at the very end. The actions refer to the arrays above, which
        // is fine as streamFor runs them all before it returns.
        streamFor({&driver, &floorSubject}, total,
                  {{warm,
                    [&] {
                        for (int k = 0; k < 2; ++k) {
                            cpu0[k] = cpuNs(both[k]->process->pid());
                            // Read next to the CPU time, so both differences cover the same
                            // stretch of the stream.
                            frames0[k] = both[k]->device->frameIndex;
                            rss0[k] = statusKb(both[k]->process->pid(), "VmRSS:");
                        }
                    }},
                   {warm + options.cpuSeconds,
                    [&] {
                        for (int k = 0; k < 2; ++k) {
                            cpu1[k] = cpuNs(both[k]->process->pid());
                            frames1[k] = both[k]->device->frameIndex;
                        }
                    }},
                   {total, [&] {
                        for (int k = 0; k < 2; ++k) {
                            rss1[k] = statusKb(both[k]->process->pid(), "VmRSS:");
                            hwm1[k] = statusKb(both[k]->process->pid(), "VmHWM:");
                        }
                    }}});
        const char* names[2] = {"driver", "floor"};
        for (int k = 0; k < 2; ++k) {
            const std::string n = names[k];
            // Nanoseconds to microseconds, then per frame: 0.36 s of CPU over 7200 frames (60 s at
            // 120 a second) gives 360,000 / 7200 = 50 us. cpuSeconds must be above 0, or there are
            // no frames to divide by.
            results["cpu." + n + ".us_per_frame"] = double(cpu1[k] - cpu0[k]) / 1e3 / double(frames1[k] - frames0[k]);
            results["cpu." + n + ".frames_per_s"] = double(frames1[k] - frames0[k]) / options.cpuSeconds;
            results["stream." + n + ".rss_start_mb"] = double(rss0[k]) / 1024.0;
            results["stream." + n + ".rss_end_mb"] = double(rss1[k]) / 1024.0;
            results["stream." + n + ".hwm_end_mb"] = double(hwm1[k]) / 1024.0;
        }
        results["stream.seconds"] = total;

        // The cost per frame as the rate grows: it should stay flat.
        for (const int speed : {2, 4}) {
            progress("stream: both at " + std::to_string(speed) + " x the line rate, CPU over "
                     + std::to_string(options.cpuSeconds) + " s");
            streamFor({&driver, &floorSubject}, warm + options.cpuSeconds,
                      {{warm,
                        [&] {
                            for (int k = 0; k < 2; ++k) {
                                cpu0[k] = cpuNs(both[k]->process->pid());
                                frames0[k] = both[k]->device->frameIndex;
                            }
                        }},
                       {warm + options.cpuSeconds,
                        [&] {
                            for (int k = 0; k < 2; ++k) {
                                cpu1[k] = cpuNs(both[k]->process->pid());
                                frames1[k] = both[k]->device->frameIndex;
                            }
                        }}},
                      speed);
            for (int k = 0; k < 2; ++k) {
                // Keys such as "cpu.driver.x2.us_per_frame"; table looks them up by exactly these
                // names.
                const std::string key = std::string("cpu.") + names[k] + ".x" + std::to_string(speed);
                results[key + ".us_per_frame"] = double(cpu1[k] - cpu0[k]) / 1e3 / double(frames1[k] - frames0[k]);
                results[key + ".frames_per_s"] = double(frames1[k] - frames0[k]) / options.cpuSeconds;
            }
        }
    }

    // strace -c -f on the running programs: total calls, restart_syscall
    // (the attach itself) left out.
    struct Counted {
        // The sum over the rows that count, while `table` keeps strace's text whole for printing.
        long calls = 0;
        std::string table;
    };
    Counted readStraceSummary(const std::string& path)
    {
        Counted c;
        c.table = readText(path);
        std::istringstream in(c.table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;)
                w.push_back(x);
            // A row ends in the call's name and has its count in the fourth column; the errors
            // column is blank when there were none, so rows have five or six words. "50.00
            // 0.000120 1 240 12 read" adds 240. The total must be skipped, or everything would
            // count twice.
            if (w.size() < 5 || w.back() == "total" || w.back() == "syscall" || w[0].rfind("---", 0) == 0)
                continue;
            if (w.back() == "restart_syscall")
                continue;
            c.calls += std::strtol(w[3].c_str(), nullptr, 10);
        }
        return c;
    }

    // Attaches a tracer to each running program, runs `during`, then ends the tracers. The counts
    // are appended to `out` in the order of the subjects; the returned value is empty.
    Counted straceWhile(std::vector<Subject*> subjects, const std::function<void()>& during, std::vector<Counted>& out)
    {
        std::vector<std::unique_ptr<Spawned>> tracers;
        for (Subject* s : subjects) {
            const std::string file = options.work + "/" + s->name + "/strace.txt";
            // The same path is used for each tracing of a program, so an earlier summary must not
            // be there to be read in place of a new one.
            std::filesystem::remove(file);
            tracers.push_back(std::make_unique<Spawned>(std::vector<std::string>{"strace", "-c", "-f", "-o", file, "-p",
                                                                                 std::to_string(s->process->pid())},
                                                        logTo(options.work + "/" + s->name + "/strace.log")));
        }
        probe.pumpUntil(nowNs() + 1'500'000'000); // attached
        during();
        // Lets the programs finish with the last frames before the tracers go.
        probe.pumpUntil(nowNs() + 200'000'000);
        for (auto& t : tracers) {
            // On an interrupt strace detaches, leaves the program running and writes its summary;
            // the files are read only after every tracer has ended.
            t->signal(SIGINT);
            if (!t->waitForEnd(std::chrono::milliseconds(10000)))
                t->stop();
        }
        for (Subject* s : subjects)
            out.push_back(readStraceSummary(options.work + "/" + s->name + "/strace.txt"));
        return {};
    }

    // Two traced streams, of N and of 2N frames: the difference is the cost
    // of N frames, without what attaching and detaching strace adds.
    void syscalls(Subject& driver, Subject& floorSubject)
    {
        progress("syscalls: strace -c -f while " + std::to_string(options.straceFrames) + " and then "
                 + std::to_string(2 * options.straceFrames) + " frames stream at the line rate");
        // Counts the frames really sent from the devices' indexes, because streamFor is given a
        // duration and not a number: 1200 frames become 10 s.
        const auto traced = [&](int frames, std::vector<Counted>& counted, uint64_t(&sent)[2]) {
            const uint64_t f0[2] = {driver.device->frameIndex, floorSubject.device->frameIndex};
            straceWhile(
                {&driver, &floorSubject},
                [&] {
                    streamFor({&driver, &floorSubject}, double(frames) * double(FrameNs) / 1e9, {});
                },
                counted);
            sent[0] = driver.device->frameIndex - f0[0];
            sent[1] = floorSubject.device->frameIndex - f0[1];
        };
        std::vector<Counted> shorter, longer;
        uint64_t shortSent[2] = {}, longSent[2] = {};
        traced(options.straceFrames, shorter, shortSent);
        traced(2 * options.straceFrames, longer, longSent);
        const char* names[2] = {"driver", "floor"};
        for (int k = 0; k < 2; ++k) {
            // With 30 calls for attaching and 4 per frame, 1200 frames count 4830 and 2400 count
            // 9630: the difference, 4800 / 1200, is 4 exactly, while the longer stream alone gives
            // 9630 / 2400 = 4.01.
            results[std::string("syscalls.") + names[k] + ".per_frame"] =
                double(longer[k].calls - shorter[k].calls) / double(longSent[k] - shortSent[k]);
            results[std::string("syscalls.") + names[k] + ".raw_per_frame"] =
                double(longer[k].calls) / double(longSent[k]);
            std::fprintf(stderr, "%s, %llu frames:\n%s", names[k], static_cast<unsigned long long>(longSent[k]),
                         longer[k].table.c_str());
        }
    }

    void idle()
    {
        progress("idle: a driver whose device never answers, stopped by its watchdog; system calls in 10 s");
        auto s = subject("idle-driver", driverTargets());
        // Set before the start, so not even the first request is answered.
        s->device->answers = false;
        startDriver(*s);
        // Shows that the driver got as far as opening its line; without it, a driver that failed
        // to start could pass for an idle one.
        if (!probe.waitFor([&] { return s->device->firstRequestNs != 0; }, 20'000'000'000))
            fail("the idle driver never sent its setup request");
        probe.pumpUntil(nowNs() + 4'000'000'000); // the watchdog's 2 s, and its message box
        std::vector<Counted> counted;
        // The loop goes on pumping during the ten seconds, so the line is still read; only the
        // answers are missing.
        straceWhile(
            {s.get()}, [&] { probe.pumpUntil(nowNs() + 10'000'000'000); }, counted);
        results["idle.driver.syscalls"] = double(counted[0].calls);
        if (counted[0].calls != 0)
            std::fprintf(stderr, "idle driver:\n%s", counted[0].table.c_str());
        release(*s);
    }

    long callgrindTotal(const std::string& file)
    {
        std::istringstream in(readText(file));
        std::string line;
        long total = -1;
        while (std::getline(in, line)) {
            // Takes the first number after the colon, on whichever of the two lines is there, and
            // the larger if both are. -1 means neither was found, which the caller reports as a
            // missing dump.
            if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
                total = std::max(total, std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10));
        }
        return total;
    }

    void callgrind()
    {
        progress("callgrind: both under callgrind, " + std::to_string(options.callgrindFrames) + " frames each");
        auto driver = subject("cg-driver", driverTargets());
        auto floorSubject = subject("cg-floor", floorTargets());
        // Callgrind puts the process id in place of %p, and the dump is later looked up by the id
        // of the started process.
        const auto wrapper = [&](const std::string& name) {
            return std::vector<std::string>{"valgrind", "--tool=callgrind",
                                            "--callgrind-out-file=" + options.work + "/" + name + "/callgrind.%p"};
        };
        folderFor(driver->name);
        folderFor(floorSubject->name);
        driver->device->answerDelayNs = 200'000'000; // a program under callgrind is slow to discard
        floorSubject->device->answerDelayNs = 200'000'000;
        startDriver(*driver, wrapper(driver->name));
        startFloor(*floorSubject, wrapper(floorSubject->name));
        // Three minutes instead of 20 s, as programs run many times slower under callgrind.
        awaitReady(*driver, 180'000'000'000);
        awaitReady(*floorSubject, 180'000'000'000);
        probe.pumpUntil(nowNs() + 3'000'000'000);
        Subject* both[2] = {driver.get(), floorSubject.get()};
        // Warm: the first frames load what moving the pointer needs.
        std::vector<Series> warm(2);
        latencyRun({driver.get(), floorSubject.get()}, 20, false, warm, 20'000'000);
        // Zeroes the counters of both programs after the warm-up, so starting, loading and the
        // first 20 frames are not in the instruction count.
        for (Subject* s : both) {
            if (runToEnd({"callgrind_control", "-z", std::to_string(s->process->pid())},
                         options.work + "/" + s->name + "/control.log")
                != 0)
                fail("callgrind_control -z failed for " + s->name);
        }
        std::vector<Series> series(2);
        latencyRun({driver.get(), floorSubject.get()}, options.callgrindFrames, false, series, 20'000'000);
        const char* names[2] = {"driver", "floor"};
        for (int k = 0; k < 2; ++k) {
            Subject& s = *both[k];
            if (runToEnd({"callgrind_control", "-d", std::to_string(s.process->pid())},
                         options.work + "/" + s.name + "/control.log")
                != 0)
                fail("callgrind_control -d failed for " + s.name);
            // The .1 is the number of the dump: the one asked for just above has to be the first
            // this process writes.
            const std::string dump =
                options.work + "/" + s.name + "/callgrind." + std::to_string(s.process->pid()) + ".1";
            const long total = callgrindTotal(dump);
            if (total < 0)
                fail("no callgrind dump at " + dump);
            // Only frames that moved the pointer are divided by, while the total holds every
            // instruction since the zeroing.
            const int frames = options.callgrindFrames - series[k].lost;
            results[std::string("instructions.") + names[k] + ".per_frame"] = double(total) / frames;
        }
        release(*driver);
        release(*floorSubject);
    }

    // ---- the table ----

    static std::string fmt(double v, int decimals)
    {
        if (std::isnan(v))
            return "-";
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
        return b;
    }

    // A figure that was never stored comes back as NAN, which carries through ratios and
    // differences and ends up as a dash.
    double get(const std::string& key) const
    {
        const auto it = results.find(key);
        return it == results.end() ? NAN : it->second;
    }

    // `factor` limits the ratio of driver to base, or the driver's own figure when `absolute` is
    // set. 360 us against 300 us is a ratio of 1.20: missed with 1.1, met with 1.25.
    void row(const std::string& figure, double driver, double base, int decimals, const std::string& unit,
             double factor, const std::string& target, bool absolute = false)
    {
        const double ratio = driver / base;
        std::string met = "-";
        // No verdict without a target, without the driver's figure, or without a base when the
        // ratio decides. An absolute limit needs no base, so it is judged even where the floor has
        // nothing to compare.
        if (!target.empty() && !std::isnan(driver) && (absolute || !std::isnan(base)))
            met = (absolute ? driver <= factor : ratio <= factor) ? "met" : "MISSED";
        std::printf("| %-44s | %12s | %12s | %6s | %-14s | %-6s |\n", figure.c_str(),
                    (fmt(driver, decimals) + unit).c_str(), (fmt(base, decimals) + unit).c_str(), fmt(ratio, 2).c_str(),
                    target.c_str(), met.c_str());
    }

    void table()
    {
        std::printf("\n| %-44s | %12s | %12s | %6s | %-14s | %-6s |\n", "figure", "driver", "floor / bare", "ratio",
                    "target", "");
        // Each rule is two longer than its column, for the blanks on either side: 46 for 44, 14
        // for 12.
        std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str(),
                    std::string(14, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str(),
                    std::string(8, '-').c_str());
        row("latency, last byte -> motion seen, median", get("latency.driver.median_us"),
            get("latency.floor.median_us"), 0, " us", 1.1, "<= 1.1 x");
        row("same, 99th percentile", get("latency.driver.p99_us"), get("latency.floor.p99_us"), 0, " us", 1.25,
            "<= 1.25 x");
        // INFINITY goes with rows that have no target; they are printed for information only.
        row("same, maximum", get("latency.driver.max_us"), get("latency.floor.max_us"), 0, " us", INFINITY, "");
        row("paced bytes (1.04 ms apart), median", get("paced.driver.median_us"), get("paced.floor.median_us"), 0,
            " us", 1.1, "<= 1.1 x");
        row("paced bytes, 99th percentile", get("paced.driver.p99_us"), get("paced.floor.p99_us"), 0, " us", 1.25,
            "<= 1.25 x");
        row("paced bytes, maximum", get("paced.driver.max_us"), get("paced.floor.max_us"), 0, " us", INFINITY, "");
        row("CPU time per frame at the line rate", get("cpu.driver.us_per_frame"), get("cpu.floor.us_per_frame"), 1,
            " us", 1.25, "<= 1.25 x");
        row("same, at 2 x the line rate", get("cpu.driver.x2.us_per_frame"), get("cpu.floor.x2.us_per_frame"), 1, " us",
            1.25, "<= 1.25 x");
        row("same, at 4 x the line rate", get("cpu.driver.x4.us_per_frame"), get("cpu.floor.x4.us_per_frame"), 1, " us",
            1.25, "<= 1.25 x");
        row("instructions per frame (callgrind)", get("instructions.driver.per_frame"),
            get("instructions.floor.per_frame"), 0, "", 8000, "<= 8,000", true);
        row("system calls per frame (strace -c -f)", get("syscalls.driver.per_frame"), get("syscalls.floor.per_frame"),
            2, "", 6, "<= 6", true);
        row("same, counted over one stream with its edges", get("syscalls.driver.raw_per_frame"),
            get("syscalls.floor.raw_per_frame"), 3, "", INFINITY, "");
        row("peak resident memory after start-up, tray up", get("memory.driver.peak_mb"), get("memory.bare.peak_mb"), 1,
            " MB", 1.05, "<= 1.05 x bare");
        // End minus start for each program, the start being the reading two seconds into the
        // stream. The limit is 0, so any growth at all misses it.
        row("resident memory growth over the stream",
            get("stream.driver.rss_end_mb") - get("stream.driver.rss_start_mb"),
            get("stream.floor.rss_end_mb") - get("stream.floor.rss_start_mb"), 2, " MB", 0, "none", true);
        row("start-up, exec -> tray icon mapped", get("startup.driver.icon_ms"), get("startup.bare.icon_ms"), 1, " ms",
            1.1, "<= 1.1 x bare");
        row("start-up, exec -> first 0xFF on the line", get("startup.driver.line_ms"), NAN, 1, " ms", INFINITY, "");
        row("system calls in 10 s while stopped", get("idle.driver.syscalls"), NAN, 0, "", 0, "0", true);
        std::printf("\n");
        // The lines below the table appear only if their phase has stored something, so a partial
        // run does not print rows of dashes here.
        if (results.count("stream.seconds"))
            std::printf("stream: %.0f s at %.1f frames/s; driver resident %.1f -> %.1f MB, floor %.2f -> %.2f MB\n",
                        get("stream.seconds"), get("cpu.driver.frames_per_s"), get("stream.driver.rss_start_mb"),
                        get("stream.driver.rss_end_mb"), get("stream.floor.rss_start_mb"),
                        get("stream.floor.rss_end_mb"));
        if (results.count("cpu.driver.x4.frames_per_s"))
            std::printf("rates: %.1f, %.1f and %.1f frames/s to the driver\n", get("cpu.driver.frames_per_s"),
                        get("cpu.driver.x2.frames_per_s"), get("cpu.driver.x4.frames_per_s"));
        // The paced figures are stored by the same phase, so this one key stands for all four
        // numbers.
        if (results.count("latency.driver.lost"))
            std::printf("frames without a move: driver %.0f + %.0f paced, floor %.0f + %.0f paced\n",
                        get("latency.driver.lost"), get("paced.driver.lost"), get("latency.floor.lost"),
                        get("paced.floor.lost"));
        for (const std::string& n : notes)
            std::printf("note: %s\n", n.c_str());
        std::printf("latency: %d runs x %d frames each (median of the runs' figures), paced: %d frames each\n",
                    options.runs, options.frames, options.pacedFrames);
    }

    // Startup comes first, before other programs have used the display. A failing phase throws
    // past table(), so then no figures are printed at all.
    void run()
    {
        if (options.phases.count("startup"))
            startup();
        if (options.phases.count("latency") || options.phases.count("stream") || options.phases.count("syscalls"))
            latency();
        if (options.phases.count("idle"))
            idle();
        if (options.phases.count("callgrind"))
            callgrind();
        table();
    }
};

void usage()
{
    std::fprintf(stderr,
                 "usage: e2e_probe --driver PATH --floor PATH --bare PATH [--work DIR]\n"
                 "  [--runs N] [--frames N] [--paced-frames N] [--starts N] [--stream-seconds S]\n"
                 "  [--cpu-seconds S] [--strace-frames N] [--callgrind-frames N]\n"
                 "  [--phases startup,latency,stream,syscalls,idle,callgrind]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read a value as an
        // option. `i` is captured by reference for this.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // Text that is not a number becomes 0, with no message.
        const auto number = [&] { return std::atoi(value().c_str()); };
        if (a == "--driver")
            o.driver = value();
        else if (a == "--floor")
            o.floorProgram = value();
        else if (a == "--bare")
            o.bare = value();
        else if (a == "--work")
            o.work = value();
        else if (a == "--runs")
            o.runs = number();
        else if (a == "--frames")
            o.frames = number();
        else if (a == "--paced-frames")
            o.pacedFrames = number();
        else if (a == "--starts")
            o.starts = number();
        else if (a == "--stream-seconds")
            o.streamSeconds = number();
        else if (a == "--cpu-seconds")
            o.cpuSeconds = number();
        else if (a == "--strace-frames")
            o.straceFrames = number();
        else if (a == "--callgrind-frames")
            o.callgrindFrames = number();
        else if (a == "--phases") {
            // The list replaces the default set and does not add to it. A name that no phase asks
            // about has no effect.
            o.phases.clear();
            std::stringstream list(value());
            for (std::string p; std::getline(list, p, ',');)
                o.phases.insert(p);
        } else {
            usage();
            return 2;
        }
    }
    if (o.driver.empty() || o.floorProgram.empty() || o.bare.empty()) {
        usage();
        return 2;
    }
    // A write to a pipe or socket whose reader has gone then returns an error and does not end the
    // probe.
    std::signal(SIGPIPE, SIG_IGN);
    // Only a folder made here is ever removed; one named with --work is left alone.
    bool ownWork = false;
    if (o.work.empty()) {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "/tmp/nalvero-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        o.work = pattern;
        ownWork = true;
    }
    // Becomes 1 only when a phase throws. A missed target shows in the table and leaves the exit
    // status at 0.
    int result = 0;
    try {
        // The Bench lives inside the try block, so its programs and display are gone before the
        // work folder is removed below, also after an exception.
        Bench bench(o);
        bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e: %s\n", e.what());
        result = 1;
    }
    // After a failure the folder stays, since the message may point to a log in it.
    if (ownWork && result == 0)
        fs::remove_all(o.work);
    else if (ownWork)
        std::fprintf(stderr, "e2e: work folder %s kept\n", o.work.c_str());
    return result;
}
