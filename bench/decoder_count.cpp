// Decodes N events of twelve frames; run under callgrind with two values of N
// and divide the difference in instructions by the difference in records.
#include <cstdio>
#include <cstdlib>

#include "bench/StreamFixture.h"

int main(int argc, char** argv)
{
    const long events = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    const std::vector<uint8_t> event = sensorFrames(12);
    LinkState link;
    MemoryPort port;
    port.open = true;
    CountingSink sink;
    const int64_t records = decodeEvents(link, port, sink, event, events);
    std::printf("%lld records, %lld frames, checksum %lld\n", static_cast<long long>(records),
                static_cast<long long>(sink.frames), static_cast<long long>(sink.checksum));
    return 0;
}
