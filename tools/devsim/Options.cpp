/*
 * Turns the command line of devsim into an Options object and supplies the text for --help.
 * parseOptions() goes through the arguments once, from left to right, and passes numeric values to
 * small parsers that either accept the whole text within its range or throw UsageError; no value
 * is clamped or cut short. Rules that join several options are checked after the last argument, so
 * their order on the command line does not matter. The object is filled in place, which means that
 * a throw can leave it partly changed.
 */
#include "tools/devsim/Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace devsim {

namespace {

// Both limits are inclusive. from_chars skips no leading blanks and takes no plus sign, so " 5"
// and "+5" are refused. A minus sign is read, and "-1" then fails against a minimum of 0.
long parseCount(std::string_view option, std::string_view text, long minimum, long maximum)
{
    long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr shows where the digits stopped: for "12x" it points at the x, not at the end, and the
    // text is refused. A number too large for long is reported through ec and leaves value at 0,
    // so the range test alone would not catch it.
    if (text.empty() || ec != std::errc() || ptr != end || value < minimum || value > maximum)
        throw UsageError(std::string(option) + ": expected a whole number from " + std::to_string(minimum) + " to "
                         + std::to_string(maximum) + ", got \"" + std::string(text) + "\"");
    return value;
}

// Takes a std::string because strtod needs a terminating zero, which a string_view does not
// promise. Fractions and exponents are accepted, so "1.5" and "2e1" (20 seconds) both work.
double parseSeconds(std::string_view option, const std::string& text)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN would slip through both range comparisons, since
    // each is false for it, so isfinite has to refuse it.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 86400)
        throw UsageError(std::string(option) + ": expected seconds from 0 to 86400, got \"" + text + "\"");
    return value;
}

uint8_t parseHexByte(std::string_view option, std::string_view text)
{
    std::string_view digits = text;
    // from_chars knows no 0x prefix in base 16, so it is taken off here. The length test leaves a
    // bare "0x" whole; the parse then stops at the x and the text is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, 16);
    // At most two digits keeps the value to 255, so the cast below loses nothing. "13" gives 0x13,
    // which is 19 in decimal, and "0x0FF" is refused for its three digits.
    if (digits.empty() || digits.size() > 2 || ec != std::errc() || ptr != end)
        throw UsageError(std::string(option) + ": expected a hex byte such as 13 or 0xFF, got \"" + std::string(text)
                         + "\"");
    return static_cast<uint8_t>(value);
}

// The parts are views into the caller's text, which must outlive them. Empty parts are kept:
// "1,,2" gives three parts and an empty text gives one empty part, so a stray comma reaches the
// number parsers and is refused there.
std::vector<std::string_view> splitCommas(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return parts;
        // After a trailing comma start equals the size of the text. substr allows that and yields
        // the last, empty part.
        start = comma + 1;
    }
}

// COM1 to COM16: the names that the driver's port map accepts.
bool isPortName(std::string_view name)
{
    // The length is tested first so that name[3] exists. Refusing a leading zero leaves each port
    // one spelling: "COM1" passes, "COM01" does not. Small letters are refused too.
    if (name.size() < 4 || name.substr(0, 3) != "COM" || name[3] == '0')
        return false;
    int n = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data() + 3, end, n);
    // "COM16" gives 16 and passes, "COM17" is out of range, and "COM1x" fails because the parse
    // stops before the end.
    return ec == std::errc() && ptr == end && n >= 1 && n <= 16;
}

} // namespace

// When an option with a value is given twice, the later value replaces the earlier one. Help is
// returned as soon as it is met: later arguments are not looked at and the closing checks do not
// run, but a mistake before it still throws.
Command parseOptions(int argc, char** argv, Options& o)
{
    // Kept apart from o.blinkEverySeconds until all arguments are read, so that a --blink-every
    // standing after --no-blinks cannot turn the blinks on again.
    bool noBlinks = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        // Only the first equals sign splits, so "--program-dir=/tmp/a=b" gives the value
        // "/tmp/a=b". Arguments without the two dashes are left whole.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInlineValue = true;
        }
        // Call this once per option: without an inline value it moves i on, so that the loop does
        // not read the value as an option of its own. The next argument is taken as it stands,
        // even when it begins with a dash.
        auto takeValue = [&]() -> std::string {
            if (hasInlineValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError(arg + ": a value is missing");
            return argv[++i];
        };
        // A value written after a flag is refused, so "--noise=0" is an error and does not quietly
        // switch the noise on.
        auto flag = [&](bool& target) {
            if (hasInlineValue)
                throw UsageError(arg + " takes no value");
            target = true;
        };

        if (arg == "-h" || arg == "--help") {
            return Command::Help;
        } else if (arg == "--program-dir") {
            o.programDir = takeValue();
            // "--program-dir=" gets this far with an empty value. It has to be refused because an
            // empty programDir stands for "not given" in the check at the end.
            if (o.programDir.empty())
                throw UsageError("--program-dir: the folder is empty");
        } else if (arg == "--port-name") {
            o.portName = takeValue();
            if (!isPortName(o.portName))
                throw UsageError("--port-name: expected COM1 to COM16, got \"" + o.portName + "\"");
        } else if (arg == "--version") {
            o.version = parseHexByte(arg, takeValue());
        } else if (arg == "--reply-delay-ms") {
            // The limits passed to parseCount() fit in an int, so the cast cannot change the
            // value.
            o.replyDelayMs = static_cast<int>(parseCount(arg, takeValue(), 0, 10000));
        } else if (arg == "--sensors") {
            // Held in a variable because the parts point into it; a temporary would be gone before
            // they are parsed.
            std::string text = takeValue();
            std::vector<std::string_view> parts = splitCommas(text);
            if (parts.size() != 4)
                throw UsageError("--sensors: expected four readings a,b,c,d, got \"" + text + "\"");
            std::array<int, 4> readings{};
            for (size_t k = 0; k < 4; ++k)
                readings[k] = static_cast<int>(parseCount(arg, parts[k], 0, 1023));
            // Stored only after all four parts have parsed, so a bad third reading leaves
            // o.sensors as it was.
            o.sensors = readings;
        } else if (arg == "--sweep") {
            o.sweepSeconds = parseSeconds(arg, takeValue());
            // parseSeconds() lets 0 and fractions through, so "0.5" is a valid number of seconds
            // and is turned down only here.
            if (o.sweepSeconds < 1)
                throw UsageError("--sweep: the cycle must be at least 1 second");
        } else if (arg == "--blink-every") {
            o.blinkEverySeconds = parseSeconds(arg, takeValue());
        } else if (arg == "--no-blinks") {
            flag(noBlinks);
        } else if (arg == "--log-frames") {
            flag(o.logFrames);
        } else if (arg == "--log-tx") {
            flag(o.logTx);
        } else if (arg == "--send") {
            std::string text = takeValue();
            // A second --send replaces the bytes of the first instead of adding to them. "0xFF,13"
            // stores the two bytes 0xFF and 0x13.
            o.send.clear();
            for (std::string_view part : splitCommas(text))
                o.send.push_back(parseHexByte(arg, part));
        } else if (arg == "--send-now") {
            flag(o.sendNow);
        } else if (arg == "--silent") {
            flag(o.silent);
        } else if (arg == "--wrong-reply") {
            flag(o.wrongReply);
        } else if (arg == "--split-handshake") {
            flag(o.splitHandshake);
        } else if (arg == "--wrong-ack") {
            flag(o.wrongAck);
        } else if (arg == "--flood") {
            // Fewer than 100 bytes would not reach the driver's overflow rule.
            o.flood = static_cast<int>(parseCount(arg, takeValue(), 100, 65536));
        } else if (arg == "--restart-after") {
            o.restartAfter = parseCount(arg, takeValue(), 0, 1000000000);
        } else if (arg == "--noise") {
            flag(o.noise);
        } else if (arg == "--split-records") {
            flag(o.splitRecords);
        } else if (arg == "--hangup-after") {
            o.hangupAfter = parseCount(arg, takeValue(), 0, 1000000000);
        } else if (arg == "--come-back-after") {
            o.comeBackAfterMs = parseCount(arg, takeValue(), 0, 3600000);
        } else if (arg == "--commands") {
            flag(o.commands);
        } else if (arg == "--frames") {
            o.frames = parseCount(arg, takeValue(), 0, 1000000000);
        } else {
            // A plain word also ends here, as devsim takes no arguments other than options. arg
            // has already lost any inline value, so "--foo=1" is reported as "--foo".
            throw UsageError("unknown option \"" + arg + "\" (see --help)");
        }
    }
    if (noBlinks)
        o.blinkEverySeconds = 0;
    // parseHexByte() refuses empty parts, so an accepted --send always leaves at least one byte to
    // send.
    if (o.sendNow && o.send.empty())
        throw UsageError("--send-now needs --send");
    // Checked after the loop, so --come-back-after may stand before the two options it needs.
    if (o.comeBackAfterMs && (!o.hangupAfter || o.programDir.empty()))
        throw UsageError("--come-back-after needs --hangup-after and --program-dir");
    return Command::Run;
}

std::string helpText()
{
    // A raw string: its line breaks and columns are printed as they stand, and a closing
    // parenthesis followed by a double quote would end it early. On the frame period in the text:
    // 8 bytes at 960 bytes/s take 8.33 ms. Loop byte 4 asks for 8 ms and is still held to the
    // speed of the line, while 5 asks for 10 ms and gets it.
    return R"(Usage: devsim [options]

Plays the Nalvero head pointer on a pseudo-terminal, for the demo, the tests
and the benchmarks. The first line on stdout is "port <slave path>"; then
every event follows as one line (see Log below). SIGTERM or SIGINT ends it
with exit code 0.

The wire (9600 baud, 8N1, raw):
  host   0xFF                       setup request, honoured at any time, also
                                    while streaming
  device 0x0F, version byte         reply (one write unless --split-handshake)
  host   0x00, loop byte, eye byte  parameters; any other first byte drops
                                    the handshake until the next 0xFF
  device 0xF0                       acknowledgement, then the report stream
  device frames of four sensor records, channel 4 last:
         (0x10|hi, lo) (0x20|hi, lo) (0x30|hi, lo) (0x40|hi, lo),
         10-bit readings 0..1023; eye records (0x60 left, 0x50 right) with
         0xFF press and 0x00 release between frames.

Rates:
  Bytes leave at the speed of the line, 960 bytes/s (10 bits a byte), so a
  frame of 8 bytes takes 8.33 ms: each write goes out whole, and the next one
  waits until the line would have carried it (monotonic clock). Reply and acknowledgement come
  --reply-delay-ms after the byte that asked for them.
  Frame period = max(8.33 ms, loop byte x 2 ms):
    loop byte  1   8.33 ms   120 frames/s, the line is full (fastest setting)
    loop byte 26   52 ms     about 19 frames/s (the driver's default)
    loop byte 51   102 ms    about 10 frames/s (slowest setting)

Options:
  --program-dir DIR      write DIR/nalvero.ports, the port map, with the one
                         line COMn=<slave path> (temp file + rename; any
                         earlier map there is replaced)
  --port-name COMn       name in the port map, COM1 to COM16 (default COM1)
  --version HEX          firmware version byte (default 13, shown as 1.3)
  --reply-delay-ms MS    delay of reply and acknowledgement (default 2)
  --sensors A,B,C,D      fixed readings 0..1023 of channels 1 to 4 instead of
                         the moving head
  --sweep SECONDS        cycle of the moving head (default 20): a Lissajous
                         figure (3 sweeps across, 2 up and down) that reaches
                         every edge of the screen; the four readings add up
                         to about 1000
  --blink-every SECONDS  blink every SECONDS while streaming: press (0xFF),
                         release (0x00) 300 ms later, left eye (0x60) and
                         right eye (0x50) in turn (default 0: no blinks)
  --no-blinks            no blinks, whatever --blink-every says
  --log-frames           log every frame sent
  --log-tx               log every write to the line

Scripted behaviours, for tests (they combine where it makes sense):
  --send HEX,HEX,...     send these bytes in one write once the stream has
                         started (after the acknowledgement, first time only)
  --send-now             send the --send bytes as soon as the host holds the
                         port, without waiting for a handshake
  --silent               never answer (requests and bytes are still logged)
  --wrong-reply          answer 0x0E instead of 0x0F; the version byte and
                         the rest of the handshake go on as usual
  --split-handshake      reply and version as two writes 30 ms apart
  --wrong-ack            answer 0x00 instead of 0xF0 and do not stream
  --flood N              20 ms after the acknowledgement, N bytes of records
                         (N >= 100, rounded up to whole records) in one
                         unpaced write; the stream goes on after it
  --restart-after N      after N frames send the restart record 0xFF 0xFF
                         (once), then wait for the host's new handshake
  --noise                in every third frame put a byte that is no tag
                         (0x99, 0x14, 0x0F, 0xF0, 0x4C in turn) between two
                         records
  --split-records        write every frame in two pieces that cut a record in
                         half (3+5, 5+3, 1+7, 7+1 bytes), 5 ms apart
  --hangup-after N       after N frames close the line (the host sees a
                         hangup) and exit with code 0; with --program-dir
                         the port map names the link DIR/nalvero-device to
                         the pseudo-terminal, which goes before the line does
  --come-back-after MS   with --hangup-after, as an adapter pulled and
                         plugged in again: the port map names the link
                         DIR/nalvero-device to the pseudo-terminal; the hangup
                         removes the link and closes the line, and MS ms later
                         a new pseudo-terminal comes up and the link is put
                         back (renamed into place) pointing at it; the device
                         starts afresh and answers the next request; once
  --frames N             N frames in all, then no more frames or blinks;
                         handshakes are still answered
  --commands             read commands from standard input, one a line, as
                         a person steering with the head would act:
                           head X Y     the head to X, Y (0..65535 each, as
                                        the driver's labels show it) from the
                                        next frame on
                           blink left   (or right) a blink while streaming:
                                        press, release 300 ms later
                           flood N      while streaming, N bytes of records
                                        (100..65535, rounded up to whole
                                        records) in one unpaced write
                         each logged as "command <line>", or as "bad-command
                         <line>" when it is none of these
  -h, --help             this text

  Frame counts N count every frame since devsim started; N = 0 acts as soon
  as the stream starts.

Log (stdout, one line per event, flushed; hex bytes in two lower-case digits):
  port <slave path>      first line; the port map is already written
  host-open              the host opened its end of the line
  host-closed            no one holds the host's end any longer
  rx <hh>                every byte received from the host
  request                a setup request (0xFF) arrived
  unexpected <hh>        a byte that breaks the handshake; waiting for 0xFF
  reply <hh> <hh>        reply and version sent
  params <loop> <eye>    the loop-delay and eye-delay bytes arrived
  ack <hh>               acknowledgement sent
  stream <period-ms>     the report stream starts with this frame period
  frame <s1> <s2> <s3> <s4>   a frame sent (--log-frames; decimal readings)
  eye <tag> <value>      an eye record sent
  noise <hh>             a byte that is no tag sent (--noise)
  sent <hh> ...          the --send bytes sent
  flood-sent <n>         n bytes of flood written
  restart-sent           the restart record sent
  frames-done <n>        the last frame of --frames sent
  tx <hh> ...            one write to the line (--log-tx)
  dropped <n>            the host's input buffer was full; n bytes lost
  hangup                 the line was closed (--hangup-after); devsim exits,
                         unless it comes back (--come-back-after)
  back <slave path>      the device is back on this new pseudo-terminal
  stopped                SIGTERM or SIGINT; devsim exits

While the host's end is closed, bytes meant for it are lost, as on a real
line; the device keeps its state and answers the next request.

Exit codes: 0 on SIGTERM, SIGINT or --hangup-after; 1 when the
pseudo-terminal or the port map fails; 2 on a usage error.
)";
}

} // namespace devsim
