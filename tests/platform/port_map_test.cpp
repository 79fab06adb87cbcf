/*
 * Checks how a text of COMn=/device/path lines becomes an ordered list of port entries, and what
 * happens without such a text. The parsing tests pass strings straight to parsePortMap, with a
 * path that serves only to be named in errors. The file tests put real files, folders, links and a
 * FIFO at the map's place and go through readPortMap or listPorts, which falls back to the
 * machine's own ports when nothing is there. The last tests feed invented device lists to the
 * naming and sorting functions, so their results do not depend on the hardware.
 */
#include "platform/files/SmallFile.h"
#include "platform/serial/EComPort.h"
#include "platform/serial/PortMap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kMap = "/opt/nalvero/nalvero.ports";

// The EComPort that parsing `text` throws; fails the test when none.
EComPort parseError(const std::string& text)
{
    // The exception is caught by reference and returned as a copy, so a caller can check both its
    // number and its text.
    try {
        parsePortMap(text, kMap);
    } catch (const EComPort& e) {
        return e;
    }
    // ADD_FAILURE records the failure and goes on, as FAIL would return without a value, which
    // does not compile here. The placeholder's number 0 then also fails the caller's EINVAL check.
    ADD_FAILURE() << "no error for: " << text;
    return EComPort("none", 0);
}

TEST(PortMap, EntriesInFileOrder)
{
    // The order 3, 1, 2 is sorted neither up nor down, so any reordering by the parser shows. The
    // last path holds a space, which must stay part of it.
    const std::vector<PortEntry> expected = {{"COM3", "/dev/serial/by-id/usb-Prolific-port0"},
                                             {"COM1", "/dev/pts/7"},
                                             {"COM2", "/dev/serial/by-id/usb-FTDI if00"}};
    EXPECT_EQ(parsePortMap(
                  "COM3=/dev/serial/by-id/usb-Prolific-port0\nCOM1=/dev/pts/7\nCOM2=/dev/serial/by-id/usb-FTDI if00\n",
                  kMap),
              expected);
}

TEST(PortMap, CommentsBlankLinesAndLineEnds)
{
    const std::vector<PortEntry> expected = {{"COM2", "/dev/a"}, {"COM1", "/dev/c"}};
    // blank and comment lines anywhere, a last line without a line end
    EXPECT_EQ(parsePortMap("# ports of the desk\n\n   \nCOM2=/dev/a\n#COM3=/dev/b\nCOM1=/dev/c", kMap), expected);
    // CR LF: no CR left in the device path
    EXPECT_EQ(parsePortMap("# x\r\nCOM2=/dev/a\r\n\r\nCOM1=/dev/c\r\n", kMap), expected);
    // A map without entries is a valid, empty list and not an error.
    EXPECT_TRUE(parsePortMap("", kMap).empty());
    EXPECT_TRUE(parsePortMap("# nothing here\n\n", kMap).empty());
}

TEST(PortMap, AllSixteenNamesAreDistinct)
{
    // COM1 and COM10..COM16 share a prefix; none may count as a duplicate of another.
    std::string text;
    std::vector<PortEntry> expected;
    // Counting down puts COM1 after COM10 to COM16, so a duplicate check that compared only
    // beginnings would reject the last line. It also shows that the result follows the text and
    // not the numbers.
    for (int n = 16; n >= 1; --n) {
        const std::string name = "COM" + std::to_string(n);
        text += name + "=/dev/pts/" + std::to_string(n) + "\n";
        expected.push_back({name, "/dev/pts/" + std::to_string(n)});
    }
    EXPECT_EQ(parsePortMap(text, kMap), expected);
}

TEST(PortMap, MalformedLineNamesFileLineAndText)
{
    struct Case {
        std::string text;
        int line;
        std::string shown; // the line as the message quotes it
        std::string reason;
    };
    // Three kinds of reason are told apart: a wrong form of the name, a number outside 1..16, and
    // a path that does not begin with a slash. The twenty-digit number is too big for 64 bits and
    // must still be reported as out of range. A repeated port is blamed on the later line, and the
    // message points back to the earlier one.
    const Case cases[] = {
        {"COM1=/dev/a\nLPT1=/dev/b\n", 2, "LPT1=/dev/b", "oczekiwano COMn=/ścieżka/urządzenia"},
        {"COM1 = /dev/a\n", 1, "COM1 = /dev/a", "oczekiwano COMn="},
        {"com1=/dev/a\n", 1, "com1=/dev/a", "oczekiwano COMn="},
        {"COM01=/dev/a\n", 1, "COM01=/dev/a", "oczekiwano COMn="},
        {"COM=/dev/a\n", 1, "COM=/dev/a", "oczekiwano COMn="},
        {"COM1\n", 1, "COM1", "oczekiwano COMn="},
        {"COM0=/dev/a\n", 1, "COM0=/dev/a", "numer portu spoza zakresu 1..16"},
        {"COM17=/dev/a\n", 1, "COM17=/dev/a", "numer portu spoza zakresu 1..16"},
        {"COM99999999999999999999=/dev/a\n", 1, "COM99999999999999999999=/dev/a", "spoza zakresu"},
        {"COM1=dev/ttyS0\n", 1, "COM1=dev/ttyS0", "ścieżka urządzenia musi być bezwzględna"},
        {"COM1= /dev/a\n", 1, "COM1= /dev/a", "bezwzględna"},
        {"COM1=\r\n", 1, "COM1=", "bezwzględna"},
        {"COM2=/dev/a\nCOM2=/dev/b\n", 2, "COM2=/dev/b", "port COM2 jest już w wierszu 1"},
        // blank and comment lines count for the line number
        {"\n# c\r\nCOM1=/dev/a\r\n\r\nCOM1=/dev/b\r\n", 5, "COM1=/dev/b", "jest już w wierszu 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EComPort e = parseError(c.text);
        const std::string message = e.what();
        EXPECT_EQ(e.errorNumber(), EINVAL);
        // rfind with position 0 can match only at the start, so this is a test for a prefix. The
        // 22 in it is EINVAL as Linux numbers it.
        EXPECT_EQ(message.rfind("EnumPorts function failed (win error code: 22)\n", 0), 0u) << message;
        const std::string place =
            "Błąd w pliku " + kMap + ", wiersz " + std::to_string(c.line) + ": \"" + c.shown + "\"";
        EXPECT_NE(message.find(place), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST(PortMap, LongMalformedLineIsQuotedByItsBeginning)
{
    // The line has 3005 characters. The quote keeps 64 of them, the five of "COM1 " and 59 of the
    // x's, and then the ellipsis.
    const std::string line = "COM1 " + std::string(3000, 'x');
    const std::string message = parseError("COM2=/dev/a\n" + line + "\n").what();
    EXPECT_NE(message.find("wiersz 2: \"COM1 " + std::string(59, 'x') + "…\" (oczekiwano"), std::string::npos)
        << message;
    EXPECT_LT(message.size(), 300u);
}

// Gives each test a new, empty folder of its own, so that no map left by one test is seen by
// another.
class PortMapFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable string. It becomes
        // dir_ only after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "nalvero-portmap-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content)
    {
        const fs::path path = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(PortMapFile, ReadsTheFile)
{
    const std::string path =
        write("nalvero.ports", "COM2=/dev/serial/by-id/usb-B-port0\r\nCOM1=/dev/serial/by-id/usb-A-port0\r\n");
    const std::vector<PortEntry> expected = {{"COM2", "/dev/serial/by-id/usb-B-port0"},
                                             {"COM1", "/dev/serial/by-id/usb-A-port0"}};
    EXPECT_EQ(readPortMap(path), expected);
    // When the map exists, its entries are the whole list, in file order, with no machine port
    // added.
    EXPECT_EQ(listPorts(path), expected);
}

TEST_F(PortMapFile, MalformedFileIsAnErrorOfTheList)
{
    const std::string path = write("nalvero.ports", "COM1=/dev/a\nCOM1=/dev/b\n");
    try {
        listPorts(path);
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_NE(std::string(e.what()).find(path + ", wiersz 2"), std::string::npos) << e.what();
    }
}

TEST_F(PortMapFile, UnreadableFileIsAnError)
{
    // A folder in the map's place exists but cannot be read as a file (root
    // passes any permission check, so no chmod here).
    const fs::path path = dir_ / "nalvero.ports";
    fs::create_directory(path);
    try {
        listPorts(path.string());
        FAIL() << "no error";
    } catch (const EComPort& e) {
        // The number must be EISDIR, which shows that a folder in the map's place is not taken for
        // a missing map.
        EXPECT_EQ(e.errorNumber(), EISDIR);
        EXPECT_EQ(std::string(e.what()), "EnumPorts function failed (win error code: " + std::to_string(EISDIR)
                                             + ")\nNie można odczytać pliku " + path.string() + ".");
    }
}

// What may be put in the map's place: nothing of it can hold the program up
// or swell it. Each is an error naming the file; a file at the limit is read.
TEST_F(PortMapFile, OnlyARegularFileOfAtMostTheLimitIsRead)
{
    const std::string path = (dir_ / "nalvero.ports").string();
    const std::string unreadable = "Nie można odczytać pliku " + path + ".";
    const std::string tooLarge = "Plik " + path + " jest za duży (ponad 2 MiB): to nie jest mapa portów.";
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ, used in the FIFO case, leaves its function with a plain
        // return. That ends only the lambda, not the loop over the cases.
        std::function<void()> make;
        int error;
        std::string advice;
    };
    // Writes one entry and the start of a comment, then stretches the file with zero bytes, which
    // all belong to that comment. The size changes while the entry stays valid, and even 4 GiB
    // needs hardly any disk space.
    const auto sized = [&](off_t size) {
        std::ofstream(path, std::ios::binary) << "COM1=/dev/a\n#";
        fs::resize_file(path, static_cast<uintmax_t>(size));
    };
    // Opening a FIFO without a writer for plain reading would block, and /dev/zero has no end. The
    // limit is 2 << 20 = 2097152 bytes, so 2097153 is the smallest size refused.
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, EINVAL, unreadable},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, EINVAL, unreadable},
        {"a link to a folder", [&] { fs::create_directory_symlink(dir_ / "elsewhere", path); }, EISDIR, unreadable},
        {"a file of 2 MiB and one byte", [&] { sized((2 << 20) + 1); }, EFBIG, tooLarge},
        {"a sparse file of 4 GiB", [&] { sized(off_t{1} << 32); }, EFBIG, tooLarge},
    };
    // The folder must exist before its case runs, or the link would lead nowhere and would not
    // give EISDIR.
    fs::create_directory(dir_ / "elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Making a FIFO or a link fails when the name is taken, so the last case's object goes
        // first. remove deletes a link itself, not its target, and does nothing when the path is
        // absent.
        fs::remove(path);
        c.make();
        try {
            listPorts(path);
            ADD_FAILURE() << "no error";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.errorNumber(), c.error);
            EXPECT_EQ(std::string(e.what()),
                      "EnumPorts function failed (win error code: " + std::to_string(c.error) + ")\n" + c.advice);
        }
    }
    fs::remove(path);
    sized(2 << 20); // comment bytes up to the limit
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(readPortMap(path), (std::vector<PortEntry>{{"COM1", "/dev/a"}}));
}

TEST_F(PortMapFile, NoFileMeansTheMachinePorts)
{
    // Listing the machine's ports opens none of them.
    EXPECT_EQ(listPorts((dir_ / "absent.ports").string()), machinePorts());
}

TEST(MachinePorts, UsbAdaptersFirstThenNaturalOrder)
{
    // ttyXR0 joins the adapters through its flag alone, while the ttyUSB and ttyACM ports are
    // placed there with the flag false. Inside each group the numbers count as numbers, so ttyUSB2
    // comes before ttyUSB10.
    const std::vector<MachinePort> ports = {
        {"ttyS10", "/dev/listed/ttyS10", false},     {"ttyS2", "/dev/listed/ttyS2", false},
        {"ttyUSB10", "/dev/listed/ttyUSB10", false}, {"ttyUSB2", "/dev/listed/ttyUSB2", false},
        {"ttyACM0", "/dev/listed/ttyACM0", false},   {"ttyXR0", "/dev/listed/ttyXR0", true},
        {"ttyAMA0", "/dev/listed/ttyAMA0", false},
    };
    const std::vector<PortEntry> expected = {
        {"COM1", "/dev/listed/ttyACM0"}, {"COM2", "/dev/listed/ttyUSB2"}, {"COM3", "/dev/listed/ttyUSB10"},
        {"COM4", "/dev/listed/ttyXR0"},  {"COM5", "/dev/listed/ttyAMA0"}, {"COM6", "/dev/listed/ttyS2"},
        {"COM7", "/dev/listed/ttyS10"},
    };
    EXPECT_EQ(nameMachinePorts(ports), expected);
}

TEST(MachinePorts, AtMostSixteen)
{
    std::vector<MachinePort> ports;
    for (int n = 0; n < 20; ++n)
        ports.push_back({"ttyS" + std::to_string(n), "/dev/listed/ttyS" + std::to_string(n), false});
    const std::vector<PortEntry> named = nameMachinePorts(ports);
    // Fatal on purpose, as back() on an empty vector is undefined. Of ttyS0 to ttyS19 the last
    // four get no name, and COM16 falls to ttyS15.
    ASSERT_EQ(named.size(), 16u);
    EXPECT_EQ(named.back(), (PortEntry{"COM16", "/dev/listed/ttyS15"}));
}

TEST(MachinePorts, NaturalOrder)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Runs of digits compare by value: 007 is 7, so it is below 8 and not above 9. In a2b10 and
    // a2b9 the first numbers are equal and the second pair decides. Equal names give false, as a
    // sort needs from its comparison.
    const Case cases[] = {
        {"ttyS2", "ttyS10", true},    {"ttyS10", "ttyS2", false}, {"ttyS1", "ttyS1", false},
        {"ttyACM0", "ttyUSB0", true}, {"ttyS", "ttyS0", true},    {"ttyS007", "ttyS8", true},
        {"ttyS9", "ttyS007", false},  {"a2b10", "a2b9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

} // namespace
