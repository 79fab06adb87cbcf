// Decodes N events of twelve frames; run under callgrind with two values of N
// and divide the difference in instructions by the difference in records.
// With "pointer" as second argument every sensor-4 record also runs the
// estimate, the window, the position mode step and the (null) injection.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/StreamFixture.h"

int main(int argc, char** argv)
{
    const long events = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    const std::vector<uint8_t> event = sensorFrames(12);
    LinkState link;
    MemoryPort port;
    port.open = true;
    const bool pointer = argc > 2 && std::string(argv[2]) == "pointer";
    PointerSink withPointer;
    CountingSink decodeOnly;
    CountingSink& sink = pointer ? withPointer : decodeOnly;
    withPointer.settings.topLeftX = 10000;
    withPointer.settings.bottomRightX = 50000;
    const int64_t records = decodeEvents(link, port, sink, event, events);
    std::printf("%lld records, %lld frames, checksum %lld\n", static_cast<long long>(records),
                static_cast<long long>(sink.frames), static_cast<long long>(sink.checksum));
    return 0;
}
