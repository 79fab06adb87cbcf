/*
 * Turns each ioctl and write into one line of text, headed by the device's name, and appends it to
 * a log that the caller owns. The functions in uinput_names give event types, codes and request
 * numbers their kernel names and fall back to the bare number. Both ioctl overloads and write
 * build their line first and then hand it to record(), which logs it and only then decides whether
 * the call fails. Devices given the same log show their calls in the order they were made. The log
 * has to outlive them, since the destructor adds a line as well.
 */
#pragma once
// A /dev/uinput that records, into a log shared by both devices, every call the
// backend makes, decoded, and can fail one chosen call with an errno.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/uinput.h>
#include <string>
#include <vector>

#include "platform/input/uinput/UinputInjector.h"

namespace uinput_names {

inline std::string type(unsigned t)
{
    switch (t) {
    case EV_SYN:
        return "EV_SYN";
    case EV_KEY:
        return "EV_KEY";
    case EV_REL:
        return "EV_REL";
    case EV_ABS:
        return "EV_ABS";
    default:
        return "EV_" + std::to_string(t);
    }
}

// clang-format off
inline std::string code(unsigned t, unsigned c)
{
    // The type is matched along with the code because code numbers repeat between types: REL_X and
    // ABS_X are both 0.
    if (t == EV_SYN && c == SYN_REPORT) return "SYN_REPORT";
    if (t == EV_KEY && c == BTN_LEFT) return "BTN_LEFT";
    if (t == EV_KEY && c == BTN_RIGHT) return "BTN_RIGHT";
    if (t == EV_REL && c == REL_X) return "REL_X";
    if (t == EV_REL && c == REL_Y) return "REL_Y";
    if (t == EV_ABS && c == ABS_X) return "ABS_X";
    if (t == EV_ABS && c == ABS_Y) return "ABS_Y";
    return std::to_string(c);
}

inline std::string request(unsigned long r)
{
    switch (r) {
    case UI_SET_EVBIT: return "UI_SET_EVBIT";
    case UI_SET_KEYBIT: return "UI_SET_KEYBIT";
    case UI_SET_RELBIT: return "UI_SET_RELBIT";
    case UI_SET_ABSBIT: return "UI_SET_ABSBIT";
    case UI_SET_PROPBIT: return "UI_SET_PROPBIT";
    case UI_ABS_SETUP: return "UI_ABS_SETUP";
    case UI_DEV_SETUP: return "UI_DEV_SETUP";
    case UI_DEV_CREATE: return "UI_DEV_CREATE";
    case UI_DEV_DESTROY: return "UI_DEV_DESTROY";
    default: return "ioctl " + std::to_string(r);
    }
}

} // namespace uinput_names
// clang-format on

class RecordingUinput : public UinputDevice {
public:
    RecordingUinput(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    ~RecordingUinput() override { log_.push_back(name_ + ": close"); }

    // The call (as logged without the device name) that fails, and how.
    std::string failOn;
    int failErrno = EIO;
    // A negative value lets a write report its full length; 0 or more is returned as it stands.
    ssize_t shortWrite = -1; // bytes a write reports, when not all

    int ioctl(unsigned long request, int value) override
    {
        using namespace uinput_names;
        std::string line = request_name(request);
        // For the bit requests 0 is a real value (REL_X), so it is always written; for the others
        // 0 is left out and the line is the bare request name.
        if (request == UI_SET_EVBIT)
            line += " " + type(static_cast<unsigned>(value));
        else if (request == UI_SET_KEYBIT)
            line += " " + code(EV_KEY, static_cast<unsigned>(value));
        else if (request == UI_SET_RELBIT)
            line += " " + code(EV_REL, static_cast<unsigned>(value));
        else if (request == UI_SET_ABSBIT)
            line += " " + code(EV_ABS, static_cast<unsigned>(value));
        else if (value != 0)
            line += " " + std::to_string(value);
        return record(line);
    }

    int ioctl(unsigned long request, void* data) override
    {
        using namespace uinput_names;
        std::string line = request_name(request);
        if (request == UI_ABS_SETUP) {
            // Only the request number says what data points to, so data is left unread for
            // requests other than these two.
            const auto* abs = static_cast<const uinput_abs_setup*>(data);
            const input_absinfo& i = abs->absinfo;
            line += " " + code(EV_ABS, abs->code) + " " + std::to_string(i.minimum) + ".." + std::to_string(i.maximum)
                    + " fuzz " + std::to_string(i.fuzz) + " flat " + std::to_string(i.flat) + " resolution "
                    + std::to_string(i.resolution) + " value " + std::to_string(i.value);
        } else if (request == UI_DEV_SETUP) {
            const auto* s = static_cast<const uinput_setup*>(data);
            char id[64];
            std::snprintf(id, sizeof id, " bus 0x%02x vendor 0x%04x product 0x%04x version %u", s->id.bustype,
                          s->id.vendor, s->id.product, s->id.version);
            line += id;
            // A name that fills the whole array may have no terminator; strnlen stops at the
            // array's end.
            line += " name \"" + std::string(s->name, strnlen(s->name, UINPUT_MAX_NAME_SIZE)) + "\"";
            line += " ff " + std::to_string(s->ff_effects_max);
        }
        return record(line);
    }

    ssize_t write(const input_event* events, size_t count) override
    {
        using namespace uinput_names;
        // A batch makes a single line, such as "write EV_REL REL_X 5, EV_SYN SYN_REPORT 0".
        std::string line = "write";
        for (size_t i = 0; i < count; ++i) {
            const input_event& e = events[i];
            line += (i == 0 ? " " : ", ") + type(e.type) + " " + code(e.type, e.code) + " " + std::to_string(e.value);
            if (e.input_event_sec != 0 || e.input_event_usec != 0)
                line += " (time set)";
        }
        // The chosen failure is decided first, so it wins over shortWrite when both are set.
        if (record(line) < 0)
            return -1;
        return shortWrite >= 0 ? shortWrite : static_cast<ssize_t>(count * sizeof(input_event));
    }

private:
    // Inside the ioctl methods the parameter named request hides the function of that name, so
    // they reach it through here.
    static std::string request_name(unsigned long r) { return uinput_names::request(r); }

    int record(const std::string& line)
    {
        log_.push_back(name_ + ": " + line);
        // Only the start of the line is compared, so "write" fails every write, while a full line
        // picks out one exact call. Without the empty check an unset failOn would match
        // everything.
        if (!failOn.empty() && line.rfind(failOn, 0) == 0) {
            errno = failErrno;
            return -1;
        }
        return 0;
    }

    std::string name_;
    std::vector<std::string>& log_;
};
