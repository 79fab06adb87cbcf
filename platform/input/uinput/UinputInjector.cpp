/*
 * Drives two virtual pointers through the kernel's uinput interface. The constructor declares what
 * each device can do and only then creates it. After that, mouse_event turns one call's flags into
 * input events and writes them as at most two groups, the absolute one first. Positions are scaled
 * by uinputAbsoluteValue from a layout fetched for that move, so no geometry is kept between
 * calls. A failed ioctl or write ends in an exception that names the call.
 */
#include "platform/input/uinput/UinputInjector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int32_t kAbsMax = 65535;
// One more than kAbsMax, because 0..65535 counts both ends.
constexpr int64_t kUnits = 65536; // values of the device range

std::string reason(int error)
{
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

[[noreturn]] void fail(const std::string& call, int error)
{
    throw std::runtime_error(call + " on /dev/uinput failed: " + reason(error));
}

const char* requestName(unsigned long request)
{
    switch (request) {
    case UI_SET_EVBIT:
        return "UI_SET_EVBIT";
    case UI_SET_KEYBIT:
        return "UI_SET_KEYBIT";
    case UI_SET_ABSBIT:
        return "UI_SET_ABSBIT";
    case UI_SET_RELBIT:
        return "UI_SET_RELBIT";
    case UI_ABS_SETUP:
        return "UI_ABS_SETUP";
    case UI_DEV_SETUP:
        return "UI_DEV_SETUP";
    case UI_DEV_CREATE:
        return "UI_DEV_CREATE";
    case UI_DEV_DESTROY:
        return "UI_DEV_DESTROY";
    default:
        return "ioctl";
    }
}

void control(UinputDevice& device, unsigned long request, int value)
{
    if (device.ioctl(request, value) < 0)
        fail(std::string("ioctl(") + requestName(request) + ")", errno);
}

void control(UinputDevice& device, unsigned long request, void* data)
{
    if (device.ioctl(request, data) < 0)
        fail(std::string("ioctl(") + requestName(request) + ")", errno);
}

// EV_KEY enables the event type and the key bits name the codes. The kernel accepts these requests
// only before UI_DEV_CREATE.
void setButtons(UinputDevice& device)
{
    control(device, UI_SET_EVBIT, EV_KEY);
    control(device, UI_SET_KEYBIT, BTN_LEFT);
    control(device, UI_SET_KEYBIT, BTN_RIGHT);
}

// Has to come last in a setup, since UI_DEV_CREATE fixes the capabilities declared so far.
void setIdentity(UinputDevice& device, const char* name, uint16_t product)
{
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0;
    setup.id.product = product;
    setup.id.version = 1;
    // The struct starts zeroed and one byte is held back, so a name that is too long is cut but
    // stays terminated.
    std::strncpy(setup.name, name, UINPUT_MAX_NAME_SIZE - 1);
    control(device, UI_DEV_SETUP, &setup);
    control(device, UI_DEV_CREATE, 0);
}

void setUpAbsolute(UinputDevice& device)
{
    setButtons(device);
    control(device, UI_SET_EVBIT, EV_ABS);
    for (int axis : {ABS_X, ABS_Y}) {
        control(device, UI_SET_ABSBIT, axis);
        uinput_abs_setup abs{};
        abs.code = static_cast<uint16_t>(axis);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = kAbsMax;
        abs.absinfo.resolution = UinputInjector::kResolution;
        control(device, UI_ABS_SETUP, &abs);
    }
    setIdentity(device, UinputInjector::kAbsoluteName, 1);
}

void setUpRelative(UinputDevice& device)
{
    setButtons(device);
    control(device, UI_SET_EVBIT, EV_REL);
    control(device, UI_SET_RELBIT, REL_X);
    control(device, UI_SET_RELBIT, REL_Y);
    setIdentity(device, UinputInjector::kRelativeName, 2);
}

input_event event(int type, int code, int32_t value)
{
    input_event e{}; // the kernel stamps the time
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    return e;
}

// Writes the group with its SYN_REPORT in one write, so it arrives whole.
void writeGroup(UinputDevice& device, input_event* group, size_t count)
{
    // The caller's array needs one free slot past `count` for this event.
    group[count++] = event(EV_SYN, SYN_REPORT, 0);
    const ssize_t written = device.write(group, count);
    if (written < 0)
        fail("write", errno);
    // The device takes a count of events but returns bytes, so the two are compared in bytes.
    if (static_cast<size_t>(written) != count * sizeof(input_event))
        throw std::runtime_error("write on /dev/uinput failed: " + std::to_string(written) + " of "
                                 + std::to_string(count * sizeof(input_event)) + " bytes written");
}

// Rounds up for a positive `b`. Division truncates toward zero, which already rounds a negative
// quotient up: 7/2 gives 4, -7/2 gives -3.
int64_t ceilDiv(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

} // namespace

// For a 1920-pixel primary screen on the right half of a 3840-pixel desktop, first is 32768 and
// last is 65535. The value 32768 then gives 49152, which is desktop pixel 2880, the middle of that
// screen.
int32_t uinputAbsoluteValue(int32_t value, int primaryOffset, int primaryExtent, int desktopExtent)
{
    const int64_t v = std::clamp<int32_t>(value, 0, kAbsMax);
    if (primaryExtent <= 0 || desktopExtent <= 0)
        return static_cast<int32_t>(v);
    // Units u with u * desktopExtent / 65536 inside [offset, offset + extent).
    const int64_t first = std::clamp<int64_t>(ceilDiv(int64_t{primaryOffset} * kUnits, desktopExtent), 0, kAbsMax);
    // The first unit past the screen. The 64-bit product matters, as an offset of 32768 pixels
    // would already overflow 32 bits.
    const int64_t end = ceilDiv((int64_t{primaryOffset} + primaryExtent) * kUnits, desktopExtent);
    // The lower bound `first` keeps the range from turning negative when the screen is too narrow
    // to hold a unit.
    const int64_t last = std::clamp<int64_t>(end - 1, first, kAbsMax);
    // Adding kAbsMax, half the divisor, rounds to the nearest unit.
    return static_cast<int32_t>(first + (2 * v * (last - first) + kAbsMax) / (2 * kAbsMax));
}

UinputFile::UinputFile(const std::string& path)
{
    fd_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) {
        // Saved before the message is built, because the string work may change errno.
        const int error = errno;
        throw InjectionOpenError("open(" + path + ") failed: " + reason(error), error);
    }
}

UinputFile::~UinputFile() = default;

int UinputFile::ioctl(unsigned long request, int value)
{
    return ::ioctl(fd_.get(), request, value);
}

int UinputFile::ioctl(unsigned long request, void* data)
{
    return ::ioctl(fd_.get(), request, data);
}

ssize_t UinputFile::write(const input_event* events, size_t count)
{
    return ::write(fd_.get(), events, count * sizeof(input_event));
}

// The body runs before `file` is destroyed, so the descriptor is still open for the request. A
// device whose setup failed was not marked created and is only closed.
UinputInjector::Virtual::~Virtual()
{
    if (created)
        file->ioctl(UI_DEV_DESTROY, 0); // nothing to do about a failure on the way out
}

UinputInjector::UinputInjector(std::unique_ptr<UinputDevice> absolute, std::unique_ptr<UinputDevice> relative,
                               LayoutSource layout)
    : absolute_{std::move(absolute)}, relative_{std::move(relative)}, layout_(std::move(layout))
{
    // If a later step throws, the injector's own destructor does not run but its members' do, so
    // each flag is set as soon as its device exists.
    setUpAbsolute(*absolute_.file);
    absolute_.created = true;
    setUpRelative(*relative_.file);
    relative_.created = true;
}

std::unique_ptr<UinputInjector> UinputInjector::open(LayoutSource layout, const std::string& path)
{
    // Opened twice because one uinput descriptor carries one device.
    return std::make_unique<UinputInjector>(std::make_unique<UinputFile>(path), std::make_unique<UinputFile>(path),
                                            std::move(layout));
}

UinputInjector::~UinputInjector() = default;

void UinputInjector::mouse_event(uint32_t flags, int32_t dx, int32_t dy)
{
    // Room for the largest group: two motion events, four button events and the SYN_REPORT.
    input_event group[7];
    if ((flags & MOUSEEVENTF_MOVE) && (flags & MOUSEEVENTF_ABSOLUTE)) {
        // Without a layout source the rectangles are empty, and the values pass through unscaled.
        const DesktopLayout l = layout_ ? layout_() : DesktopLayout{};
        group[0] =
            event(EV_ABS, ABS_X, uinputAbsoluteValue(dx, l.primary.x - l.desktop.x, l.primary.width, l.desktop.width));
        group[1] = event(EV_ABS, ABS_Y,
                         uinputAbsoluteValue(dy, l.primary.y - l.desktop.y, l.primary.height, l.desktop.height));
        writeGroup(*absolute_.file, group, 2);
    }
    size_t count = 0;
    if ((flags & MOUSEEVENTF_MOVE) && !(flags & MOUSEEVENTF_ABSOLUTE)) {
        group[count++] = event(EV_REL, REL_X, dx);
        group[count++] = event(EV_REL, REL_Y, dy);
    }
    if (flags & MOUSEEVENTF_LEFTDOWN)
        group[count++] = event(EV_KEY, BTN_LEFT, 1);
    if (flags & MOUSEEVENTF_LEFTUP)
        group[count++] = event(EV_KEY, BTN_LEFT, 0);
    if (flags & MOUSEEVENTF_RIGHTDOWN)
        group[count++] = event(EV_KEY, BTN_RIGHT, 1);
    if (flags & MOUSEEVENTF_RIGHTUP)
        group[count++] = event(EV_KEY, BTN_RIGHT, 0);
    // A purely absolute move leaves nothing for the relative mouse, so no empty report is written.
    if (count > 0)
        writeGroup(*relative_.file, group, count);
}
