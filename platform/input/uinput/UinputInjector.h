#pragma once
// Pointer injection through /dev/uinput, for desktops that are not X11
// (Wayland, the console). Two virtual devices live as long as the injector:
//
// - an absolute pointer: ABS_X and ABS_Y 0..65535 with equal resolution,
//   BTN_LEFT and BTN_RIGHT, no touch properties. The buttons make udev and
//   libinput take it for a mouse with absolute axes (as virtual machines'
//   tablets are), not a touchscreen or a joystick.
// - a relative mouse: REL_X, REL_Y, BTN_LEFT and BTN_RIGHT.
//
// Each call writes one event group ended by SYN_REPORT: an absolute move to
// the absolute pointer, a relative move and every button to the relative
// mouse. The buttons always go through one device, so that a release meets its
// press whatever moved the pointer in between.
//
// The compositor spreads the absolute range over the whole desktop, mapping a
// value u to desktop x = u * width / 65536 (libinput's transform). The primary
// screen's span of 0..65535 is therefore mapped onto the units that land inside
// the primary screen, by the same rounding as the XTest backend:
//     u = first + round(v * (last - first) / 65535)
// with `first` and `last` the first and last unit that land on it. When the
// primary screen is the whole desktop this is u = v. The layout is asked for at
// every absolute move, in the compositor's own (logical) pixels.
#include <cstddef>
#include <functional>
#include <linux/input.h>
#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/files/UniqueFd.h"
#include "platform/input/MouseInjection.h"

// One open /dev/uinput. The calls mirror ioctl(2) and write(2): -1 with errno
// set on failure.
class UinputDevice {
public:
    virtual ~UinputDevice() = default;
    // Requests with an integer argument (UI_SET_*BIT) or none (UI_DEV_CREATE,
    // UI_DEV_DESTROY: 0).
    virtual int ioctl(unsigned long request, int value) = 0;
    // Requests with a structure (UI_ABS_SETUP, UI_DEV_SETUP, UI_GET_SYSNAME).
    virtual int ioctl(unsigned long request, void* data) = 0;
    virtual ssize_t write(const input_event* events, size_t count) = 0;
};

// The real file. Throws InjectionOpenError naming open(2) and the reason.
class UinputFile : public UinputDevice {
public:
    explicit UinputFile(const std::string& path = "/dev/uinput");
    ~UinputFile() override;
    UinputFile(const UinputFile&) = delete;
    UinputFile& operator=(const UinputFile&) = delete;

    int ioctl(unsigned long request, int value) override;
    int ioctl(unsigned long request, void* data) override;
    ssize_t write(const input_event* events, size_t count) override;

private:
    UniqueFd fd_;
};

struct DesktopLayout {
    ScreenRect primary;
    ScreenRect desktop; // bounding rectangle of all screens
};

class UinputInjector : public MouseInjector {
public:
    using LayoutSource = std::function<DesktopLayout()>;

    static constexpr const char* kAbsoluteName = "Nalvero absolute pointer";
    static constexpr const char* kRelativeName = "Nalvero relative mouse";
    static constexpr int kResolution = 1; // units per mm; only the equality of the axes matters

    // Sets up and creates both devices. Throws std::runtime_error naming the
    // failing call and the reason; a device created by then is removed again.
    UinputInjector(std::unique_ptr<UinputDevice> absolute, std::unique_ptr<UinputDevice> relative, LayoutSource layout);
    // Both over the real file at `path`.
    static std::unique_ptr<UinputInjector> open(LayoutSource layout, const std::string& path = "/dev/uinput");

    // Removes both devices.
    ~UinputInjector() override;

    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override;

private:
    // A device that is removed (UI_DEV_DESTROY) before its file is closed.
    struct Virtual {
        std::unique_ptr<UinputDevice> file;
        bool created = false;
        ~Virtual();
    };

    Virtual absolute_;
    Virtual relative_;
    LayoutSource layout_;
};

// One axis of an absolute move: `value` 0..65535 across the primary screen
// (`primaryOffset` pixels from the desktop's first pixel, `primaryExtent` wide)
// onto the device range that spans `desktopExtent` pixels. An empty screen or
// desktop gives the value itself.
int32_t uinputAbsoluteValue(int32_t value, int primaryOffset, int primaryExtent, int desktopExtent);
