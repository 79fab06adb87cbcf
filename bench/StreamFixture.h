#pragma once
// A report stream as the device sends it, cut into events of up to 96 bytes
// (twelve frames of four sensor records), read through an in-memory port.
#include <cstdint>
#include <vector>

#include "device/Link.h"
#include "platform/input/MouseInjection.h"
#include "pointer/PointerControl.h"
#include "tests/support/MemoryPort.h"

struct CountingSink : ReportSink {
    int64_t frames = 0;
    int64_t checksum = 0;
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override
    {
        ++frames;
        checksum += s1 + s2 + s3 + s4;
    }
    void eyeRecord(uint8_t, uint8_t) override {}
    void restartRecord() override {}
};

// What the window does with each sensor-4 record, minus the labels: the
// estimate, the calibration window, the mode step and the injection call.
struct PointerSink : CountingSink {
    PointerSettings settings;
    PointerState pointer;
    NullInjector injector;
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override
    {
        ++frames;
        const HeadFrame frame = estimateFrame(s1, s2, s3, s4, settings);
        checksum += frame.labels.x;
        handOver(frame.windowed, settings, pointer, injector);
    }
};

inline std::vector<uint8_t> sensorFrames(int frames)
{
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        for (int ch = 1; ch <= 4; ++ch) {
            const int reading = (f * 37 + ch * 101) % 1024;
            out.push_back(static_cast<uint8_t>(ch * 0x10 + (reading >> 8)));
            out.push_back(static_cast<uint8_t>(reading & 0xFF));
        }
    }
    return out;
}

// Decodes `events` events of `eventBytes` bytes each; returns the records walked.
inline int64_t decodeEvents(LinkState& link, MemoryPort& port, CountingSink& sink, const std::vector<uint8_t>& event,
                            int64_t events)
{
    for (int64_t i = 0; i < events; ++i) {
        port.input.insert(port.input.end(), event.begin(), event.end());
        decodeReportStream(link, port, static_cast<int>(event.size()), sink);
    }
    return events * static_cast<int64_t>(event.size() / 2);
}
