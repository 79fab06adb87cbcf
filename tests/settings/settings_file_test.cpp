// The settings file: line splitting and joining, the lines a save writes, and
// the save that never loses the file it replaces.
#include "app/SettingsFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/Unprivileged.h"

namespace {

using Lines = std::vector<std::string>;

// ---- splitting and joining -------------------------------------------------

struct SplitCase {
    std::string bytes;
    Lines lines;
};

// CR LF counts as one line end, and a CR or LF on its own as one each. There is one line more than
// there are line ends, so even empty text gives one line. Blanks, tabs, NUL and bytes that are not
// valid UTF-8 pass through unchanged; the last row gives its length because a plain literal would
// stop at the NUL.
const SplitCase kSplitCases[] = {
    {"", {""}},
    {"a", {"a"}},
    {"a\r\nb", {"a", "b"}},
    {"a\rb", {"a", "b"}},
    {"a\nb", {"a", "b"}},
    {"a\r\n", {"a", ""}}, // a final line end gives one more, empty line
    {"a\r\n\r\n", {"a", "", ""}},
    {"\r\n", {"", ""}},
    {"\r", {"", ""}},
    {"\n", {"", ""}},
    {"a\n\rb", {"a", "", "b"}},   // LF then a lone CR: two line ends
    {"a\r\r\nb", {"a", "", "b"}}, // a lone CR, then CR LF
    {"a\n\nb", {"a", "", "b"}},
    {"a\r\n\nb", {"a", "", "b"}},
    {" 12 \r\n\t", {" 12 ", "\t"}},
    {std::string("\xff\0z", 3), {std::string("\xff\0z", 3)}},
};

TEST(SettingsText, SplitsAtEveryKindOfLineEnd)
{
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(splitSettingsText(c.bytes), c.lines);
    }
}

struct JoinCase {
    Lines lines;
    std::string bytes;
};

// Line ends stand only between lines, so a final CR LF has to come from an empty last line. No
// lines and a single empty line both give empty text.
const JoinCase kJoinCases[] = {
    {{}, ""},
    {{""}, ""},
    {{"a"}, "a"},
    {{"a", "b"}, "a\r\nb"},
    {{"a", ""}, "a\r\n"},
    {{"", "", ""}, "\r\n\r\n"},
    {{"COM1", "MODE1", "0"}, "COM1\r\nMODE1\r\n0"},
};

TEST(SettingsText, JoinsWithCrLfAndNothingAfterTheLast)
{
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        EXPECT_EQ(joinSettingsLines(c.lines), c.bytes);
        // An empty list is left out because its text splits into one empty line, not none.
        if (!c.lines.empty()) { // what a save writes, a load gives back
            EXPECT_EQ(splitSettingsText(c.bytes), c.lines);
        }
    }
}

TEST(SettingsText, MissingLinesReadEmpty)
{
    const Lines lines{"COM1", "MODE2"};
    EXPECT_EQ(settingsLineAt(lines, 1), "COM1");
    EXPECT_EQ(settingsLineAt(lines, 2), "MODE2");
    EXPECT_EQ(settingsLineAt(lines, 3), "");
    EXPECT_EQ(settingsLineAt(lines, 13), "");
    // Lines are counted from 1, so 0 names no line and has to read empty instead of reaching
    // before the start of the list.
    EXPECT_EQ(settingsLineAt(lines, 0), "");
}

// ---- the lines of a save ---------------------------------------------------

SettingsValues firstRunValues()
{
    SettingsValues v;
    v.portLine = "COM1";
    v.modeLine = "MODE1";
    v.numbers = {0, 0, 65535, 65535, 32767, 32767, 2500, 12, -1000, 26, 125};
    return v;
}

const std::string kFirstRunFile =
    "COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125";

TEST(SettingsLines, FirstRunFileIs71Bytes)
{
    const Lines lines = settingsLinesForSave(Lines(13), firstRunValues());
    EXPECT_EQ(joinSettingsLines(lines), kFirstRunFile);
    // The thirteen texts have 47 characters and the twelve line ends between them 24 bytes, 71 in
    // all.
    EXPECT_EQ(kFirstRunFile.size(), 71u);
}

TEST(SettingsLines, ShortListsGrowToThirteenAndLaterLinesStay)
{
    SettingsValues v = firstRunValues();
    v.portLine = "";
    v.modeLine = "MODE2";
    // Number fields are saved as they read, unlimited.
    v.numbers[0] = 70000;
    // Below the range a load would allow, and still written as it is.
    v.numbers[1] = -5;
    v.numbers[4] = std::numeric_limits<int32_t>::min();
    v.numbers[5] = std::numeric_limits<int32_t>::max();
    const Lines expectedFirst13{"",           "MODE2", "70000", "-5",    "65535", "65535", "-2147483648",
                                "2147483647", "2500",  "12",    "-1000", "26",    "125"};

    // After an empty file, and after no file at all.
    for (const Lines& previous : {Lines{""}, Lines{}, Lines(13)})
        EXPECT_EQ(settingsLinesForSave(previous, v), expectedFirst13);

    // Fifteen old lines: the first thirteen are all replaced, and the two after them stay as they
    // are. The empty last one matters, since it stands for the line end that closes the file.
    Lines previous(13, "old");
    previous.push_back("; a comment");
    previous.push_back("");
    Lines expected = expectedFirst13;
    expected.push_back("; a comment");
    expected.push_back("");
    EXPECT_EQ(settingsLinesForSave(previous, v), expected);
}

// A save writes the record: each member on its own line, number fields as
// they read, the mode as its file text.
TEST(SettingsLines, TheRecordGoesEachMemberToItsLine)
{
    SettingsRecord designed;
    designed.port = "COM1";
    EXPECT_EQ(joinSettingsLines(settingsLinesForSave(Lines(13), settingsValuesOf(designed))), kFirstRunFile);

    // Every number differs from the others, so a member written to the wrong line shows. The
    // values outside the usual ranges also show that nothing is limited on the way to the file.
    SettingsRecord r;
    r.port = "";
    r.pointer.mode = PointerMode::Direction;
    r.pointer.topLeftX = 70000;
    r.pointer.topLeftY = -5;
    r.pointer.bottomRightX = 3;
    r.pointer.bottomRightY = 4;
    r.pointer.centreX = std::numeric_limits<int32_t>::min();
    r.pointer.centreY = std::numeric_limits<int32_t>::max();
    r.pointer.idleZone = 9;
    r.pointer.speed = 10;
    r.pointer.smoothing = -11;
    r.loopDelay = 12;
    r.eyeDelay = 13;
    EXPECT_EQ(settingsLinesForSave(Lines(13), settingsValuesOf(r)),
              (Lines{"", "MODE2", "70000", "-5", "3", "4", "-2147483648", "2147483647", "9", "10", "-11", "12", "13"}));
    // The port goes into the file as it is, whether or not it has the COM form.
    r.port = "ttyUSB0";
    r.pointer.mode = PointerMode::Position;
    EXPECT_EQ(settingsValuesOf(r).portLine, "ttyUSB0");
    EXPECT_EQ(settingsValuesOf(r).modeLine, "MODE1");
}

// ---- the lines of a load -----------------------------------------------------

TEST(SettingsApply, PortLineNamesAnEntryExactlyOrTakesThePositionOfCom1ToCom4)
{
    const Lines sixteen = [] {
        Lines l;
        for (int n = 1; n <= 16; ++n)
            l.push_back("COM" + std::to_string(n));
        return l;
    }();
    const Lines mapOrder{"COM3", "COM1", "COM2"}; // a port map may list them in any order
    struct Case {
        std::string line;
        Lines list;
        // No value leaves the current selection alone, while -1 is a result of its own and means
        // that no entry is selected.
        std::optional<int> index;
    };
    // An entry with exactly the line's text wins. Failing that, COM1 to COM4 stand for positions 0
    // to 3, and a position past the end of the list becomes -1: COM4 asks for position 3, and a
    // list of three has none. Any other text gives no index. Case, blanks and leading zeros all
    // count in the comparison.
    const Case cases[] = {
        {"COM5", sixteen, 4},
        {"COM16", sixteen, 15},
        {"COM12", sixteen, 11},
        {"COM1", mapOrder, 1},
        {"COM3", mapOrder, 0},         // the entry of that name, not the position
        {"COM4", mapOrder, -1},        // no such entry: the position rule, and the list is shorter
        {"COM2", {"COM7", "COM9"}, 1}, // the position rule as it stands, whatever the entry's text
        {"COM3", {"COM1", "COM2"}, -1},
        {"COM5", {"COM1", "COM2"}, std::nullopt}, // neither: the selection stays
        {"com5", sixteen, std::nullopt},
        {"COM5 ", sixteen, std::nullopt},
        {" COM5", sixteen, std::nullopt},
        {"COM05", sixteen, std::nullopt},
        {"", sixteen, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line) + " in " + testing::PrintToString(c.list));
        EXPECT_EQ(portIndexForLine(c.line, c.list), c.index);
        // A file of one line has neither mode nor numbers, and the port still has to come out by
        // the same rule.
        EXPECT_EQ(settingsToApply({c.line}, c.list).portIndex, c.index);
    }
}

TEST(SettingsApply, NumbersUpToTheFirstLineThatDoesNotConvert)
{
    const Lines file{"COM1", "MODE2", "70000", "-5", " 12", "$10", "0", "99999", "0", "99", "5", "0", "999", "x"};
    SettingsToApply a = settingsToApply(file, {"COM1"});
    EXPECT_EQ(a.portIndex, 0);
    EXPECT_EQ(a.mode, 2);
    EXPECT_EQ(a.numbers, (std::vector<int32_t>{65535, 0, 12, 16, 0, 65535, 1, 22, 0, 1, 250}));
    EXPECT_EQ(a.unconvertible, std::nullopt);

    // The mode text has to match in case. The numbers before the bad line are kept, and the 33
    // after it is not read.
    a = settingsToApply({"COM1", "mode1", "11", "22", "abc", "33"}, {"COM1"});
    EXPECT_EQ(a.mode, std::nullopt);
    EXPECT_EQ(a.numbers, (std::vector<int32_t>{11, 22}));
    EXPECT_EQ(a.unconvertible, "abc");

    a = settingsToApply({""}, {});
    EXPECT_EQ(a.portIndex, std::nullopt);
    EXPECT_TRUE(a.numbers.empty());
    EXPECT_EQ(a.unconvertible, "") << "a missing line reads empty";
}

TEST(SettingsLines, LimitTo)
{
    struct Case {
        // Wider than the limits, so that it is compared before it is narrowed. Cut to 32 bits
        // first, the largest value would turn into -1 and come out as 1 instead of 250.
        int64_t v;
        int32_t lo, hi, limited;
    };
    const Case cases[] = {
        {-1, 0, 65535, 0},
        {0, 0, 65535, 0},
        {65535, 0, 65535, 65535},
        {65536, 0, 65535, 65535},
        {70000, 0, 65535, 65535},
        {0, 1, 5000, 1},
        {5, -2000, 0, 0},
        {-2000, -2000, 0, -2000},
        {-2001, -2000, 0, -2000},
        {std::numeric_limits<int64_t>::min(), 2, 22, 2},
        {std::numeric_limits<int64_t>::max(), 1, 250, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(limitTo(c.v, c.lo, c.hi), c.limited);
    }
}

// ---- files -----------------------------------------------------------------

std::string readBytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened also reads as empty
    // text, so a comparison with an empty result would not prove that the file exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A fatal failure here ends only this helper; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

std::set<std::string> folderEntries(const std::string& folder)
{
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set, the same as an empty folder.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

mode_t permissions(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // Since stat follows links, a link reports the mode of its target.
    return st.st_mode & 07777;
}

std::string errorOf(const std::function<void()>& f)
{
    // Only runtime_error and what derives from it become text; any other exception leaves the
    // helper and fails the test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Each test works in a new folder of its own, so the entries can be compared with an exact set and
// a leftover temporary file shows up.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string folder;
    std::string path;

    void SetUp() override
    {
        // This has to be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/nalvero-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        folder = pattern;
        path = folder + "/nalvero.cfg";
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // fail the test.
        std::filesystem::remove_all(folder, ignored);
    }
};

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameBytesAndLines)
{
    const Lines firstRun = settingsLinesForSave(Lines(13), firstRunValues());
    saveSettingsFile(path, firstRun);
    EXPECT_EQ(readBytes(path), kFirstRunFile);
    // Besides the content, this checks that no helper file stays behind.
    EXPECT_EQ(folderEntries(folder), std::set<std::string>{"nalvero.cfg"});

    // Load, put the same values back, save: byte for byte the same.
    const Lines loaded = loadSettingsFile(path);
    EXPECT_EQ(loaded, firstRun);
    saveSettingsFile(path, settingsLinesForSave(loaded, firstRunValues()));
    EXPECT_EQ(readBytes(path), kFirstRunFile);
}

TEST_F(SettingsFileTest, FinalLineEndAndFourteenthLineSurviveASave)
{
    writeBytes(path, kFirstRunFile + "\r\n; my notes\r\n");
    const Lines loaded = loadSettingsFile(path);
    // Thirteen settings, the note, and the empty line that stands for the final line end.
    ASSERT_EQ(loaded.size(), 15u);
    EXPECT_EQ(loaded[13], "; my notes");
    EXPECT_EQ(loaded[14], "");

    SettingsValues v = firstRunValues();
    v.modeLine = "MODE2";
    saveSettingsFile(path, settingsLinesForSave(loaded, v));
    std::string expected = kFirstRunFile + "\r\n; my notes\r\n";
    expected.replace(expected.find("MODE1"), 5, "MODE2");
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(SettingsFileTest, EmptyFileLoadsAsOneEmptyLine)
{
    writeBytes(path, "");
    const Lines loaded = loadSettingsFile(path);
    // The same as splitting empty text: one line, not none. The loop below shows that the lines
    // after it read empty as well.
    EXPECT_EQ(loaded, Lines{""});
    for (int line = 1; line <= 13; ++line)
        EXPECT_EQ(settingsLineAt(loaded, line), "") << line;
    // The save after it writes all thirteen lines.
    saveSettingsFile(path, settingsLinesForSave(loaded, firstRunValues()));
    EXPECT_EQ(readBytes(path), kFirstRunFile);
}

TEST_F(SettingsFileTest, LoadFailsForAMissingFileOrAFolder)
{
    for (const std::string& p : {path, folder, folder + "/no/such/nalvero.cfg"}) {
        EXPECT_EQ(errorOf([&] { loadSettingsFile(p); }), "Cannot open file " + p);
    }
}

// Nothing in the file's place can hold the program up or swell it: a FIFO
// (no writer ever comes), a device that never ends, a huge file.
TEST_F(SettingsFileTest, LoadReadsOnlyARegularFileOfAtMostTheLimit)
{
    const std::string cannotOpen = "Cannot open file " + path;
    const std::string tooLarge = "Plik " + path + " jest za duży (ponad 2 MiB): to nie jest plik ustawień.";
    const auto sized = [&](off_t size) {
        writeBytes(path, "COM1");
        // Growing a file this way leaves a hole that reads as NUL bytes, so the 300 MB case needs
        // hardly any disk space and is quick to make.
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, cannotOpen},
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, cannotOpen},
        {"a file of 2 MiB and one byte", [&] { sized((2 << 20) + 1); }, tooLarge},
        {"a line of 300 MB", [&] { sized(300'000'000); }, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        // The name has to be free by now, because mkfifo and symlink fail on one that is taken.
        c.make();
        EXPECT_EQ(errorOf([&] { loadSettingsFile(path); }), c.error);
    }
    ::unlink(path.c_str());
    // Exactly at the limit the load still succeeds. The content is COM1 followed by NUL bytes with
    // no line end, so it comes back as one line of 2097152 bytes.
    sized(2 << 20);
    const Lines loaded = loadSettingsFile(path);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].size(), size_t{2} << 20);
}

TEST_F(SettingsFileTest, KeepsPermissionsAndFollowsALink)
{
    writeBytes(path, "old");
    // An explicit chmod sets these bits whatever the umask is, so the comparison after the save is
    // exact.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    saveSettingsFile(path, {"a", "b"});
    EXPECT_EQ(readBytes(path), "a\r\nb");
    EXPECT_EQ(permissions(path), 0640u);

    // A new file gets what the umask allows, not the temporary file's 0600.
    const mode_t oldMask = ::umask(022);
    // A new file's usual 0666 without the bits of 022 gives the 0644 expected below. The umask
    // belongs to the whole process, so it is put back right after the save.
    const std::string fresh = folder + "/fresh.cfg";
    saveSettingsFile(fresh, {"x"});
    ::umask(oldMask);
    EXPECT_EQ(permissions(fresh), 0644u);

    const std::string link = folder + "/link.cfg";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // The new content has to land in the file the link names. Renaming a new file onto the link's
    // own path would replace the link and leave the old file as it was.
    saveSettingsFile(link, {"through", "the link"});
    struct stat st {};
    // lstat looks at the link itself, where stat would report its target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readBytes(path), "through\r\nthe link");
    EXPECT_EQ(permissions(path), 0640u);
    EXPECT_EQ(folderEntries(folder), (std::set<std::string>{"nalvero.cfg", "fresh.cfg", "link.cfg"}));
}

TEST_F(SettingsFileTest, FailedSavesLeaveEverythingAsItWas)
{
    // We may run as root, who writes into any folder; these fail for anyone.
    const std::string plainFile = folder + "/plain";
    writeBytes(plainFile, "a plain file");
    const std::string occupied = folder + "/occupied";
    ASSERT_EQ(::mkdir(occupied.c_str(), 0755), 0);
    writeBytes(occupied + "/inside", "kept");

    struct Case {
        std::string path;
        std::string error;
    };
    // The first folder does not exist, the second is a plain file where a folder would be needed,
    // and the third path is itself a folder with content. Permission bits play no part, so the
    // result is the same for every user.
    const Case cases[] = {
        {folder + "/missing/nalvero.cfg", "Cannot create file " + folder + "/missing/nalvero.cfg"},
        {plainFile + "/nalvero.cfg", "Cannot create file " + plainFile + "/nalvero.cfg"},
        {occupied, "Cannot create file " + occupied}, // a folder is never replaced
    };
    const std::set<std::string> before = folderEntries(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errorOf([&] { saveSettingsFile(c.path, {"new"}); }), c.error);
        // A save that had already made its temporary file, or the folder that was not there, would
        // change this set.
        EXPECT_EQ(folderEntries(folder), before);
        EXPECT_EQ(readBytes(plainFile), "a plain file");
        EXPECT_EQ(folderEntries(occupied), std::set<std::string>{"inside"});
    }
}

std::string fileType(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling link reports as a link and not as missing.
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    return S_ISLNK(st.st_mode)    ? "link"
           : S_ISREG(st.st_mode)  ? "file"
           : S_ISDIR(st.st_mode)  ? "folder"
           : S_ISFIFO(st.st_mode) ? "fifo"
           : S_ISCHR(st.st_mode)  ? "device"
                                  : "other";
}

TEST_F(SettingsFileTest, LinksAreFollowedToTheFileTheyNameWhichAMissingOneCreates)
{
    ASSERT_EQ(::mkdir((folder + "/real").c_str(), 0755), 0);
    const std::string target = folder + "/real/nalvero.cfg";
    struct Case {
        const char* name;
        // The text is stored as it stands. A relative one is resolved from the folder holding the
        // link, not from the working directory.
        std::vector<std::pair<std::string, std::string>> links; // link, what it holds
        bool targetExists;
    };
    const Case cases[] = {
        {"absolute, to a file", {{path, target}}, true},
        {"relative, to a file", {{path, "real/nalvero.cfg"}}, true},
        {"a chain of two", {{path, folder + "/middle"}, {folder + "/middle", "real/nalvero.cfg"}}, true},
        {"dangling: its target is created", {{path, "real/nalvero.cfg"}}, false},
        {"dangling through a chain", {{path, "middle"}, {folder + "/middle", target}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        // The target was removed just before, so the dangling cases start without one and the
        // others with old content and a mode that has to survive.
        if (c.targetExists) {
            writeBytes(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        for (const auto& [link, holds] : c.links) {
            ::unlink(link.c_str());
            ASSERT_EQ(::symlink(holds.c_str(), link.c_str()), 0) << link;
        }
        saveSettingsFile(path, {"new", "content"});
        EXPECT_EQ(readBytes(target), "new\r\ncontent");
        // Every link in the chain has to be a link still; a save that stopped at the middle one
        // would have turned it into a file.
        for (const auto& link : c.links)
            EXPECT_EQ(fileType(link.first), "link") << link.first;
        if (c.targetExists) {
            EXPECT_EQ(permissions(target), 0640u);
        }
        // The target's own folder is checked, since a new file that is to be renamed over the
        // target has to be on the same file system.
        EXPECT_EQ(folderEntries(folder + "/real"), std::set<std::string>{"nalvero.cfg"}) << "no temporary file left";
        for (const auto& link : c.links)
            ::unlink(link.first.c_str());
    }
}

TEST_F(SettingsFileTest, WhatIsNoRegularFileIsNeverReplaced)
{
    // Our own nodes, never the machine's: a device node where we may make one,
    // a FIFO, a folder, a loop of links, and links to each.
    std::vector<std::string> targets;
    const std::string device = folder + "/null";
    // Making a device node needs a privilege. Without it the device is left out and the other
    // targets are still checked.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        targets.push_back(device);
    const std::string fifo = folder + "/fifo";
    // Opening a FIFO for writing waits for a reader, and none comes here, so a save that tried it
    // would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    targets.push_back(fifo);
    const std::string sub = folder + "/folder";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    targets.push_back(sub);
    // The two links name each other, so following them never reaches a file. The first can be made
    // before the second because symlink does not check its target.
    ASSERT_EQ(::symlink("loop-b", (folder + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (folder + "/loop-b").c_str()), 0);
    targets.push_back(folder + "/loop-a");

    // Taken before the loop, which adds to the same list; with the growing size as its bound the
    // loop would go on making links to links.
    const size_t count = targets.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string link = targets[i] + ".link";
        ASSERT_EQ(::symlink(targets[i].c_str(), link.c_str()), 0);
        targets.push_back(link);
    }
    const std::set<std::string> before = folderEntries(folder);
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        // Noted before the save, so that a node replaced by a regular file is noticed even if the
        // error text is right.
        const std::string type = fileType(t);
        EXPECT_EQ(errorOf([&] { saveSettingsFile(t, {"new"}); }), "Cannot create file " + t);
        EXPECT_EQ(fileType(t), type);
        EXPECT_EQ(folderEntries(folder), before);
    }
    // A save given the folder, or the link to it, must not drop a file inside it either.
    EXPECT_TRUE(folderEntries(sub).empty());
}

TEST_F(SettingsFileTest, FolderThatRefusesNewFilesGetsTheFileRewrittenInPlace)
{
    writeBytes(path, kFirstRunFile);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // No entry can be added or renamed in the folder now, but the file in it can still be opened
    // for writing by its owner.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Root is not held back by permission bits, so without this the folder would accept new files
    // and the rewrite in place would not be reached.
    runUnprivileged([&] {
        saveSettingsFile(path, {"COM2", "MODE2"});
        EXPECT_EQ(readBytes(path), "COM2\r\nMODE2");
        EXPECT_EQ(permissions(path), 0640u);
        EXPECT_EQ(folderEntries(folder), std::set<std::string>{"nalvero.cfg"});

        // Nothing to rewrite: a file that does not exist cannot be created.
        const std::string fresh = folder + "/fresh.cfg";
        EXPECT_EQ(errorOf([&] { saveSettingsFile(fresh, {"x"}); }), "Cannot create file " + fresh);
        // Nor may a file the user cannot write be written this way.
        ASSERT_EQ(::chmod(path.c_str(), 0440), 0);
        // With the file read-only as well, neither way is open, and the content of the last good
        // save has to stay.
        EXPECT_EQ(errorOf([&] { saveSettingsFile(path, {"y"}); }), "Cannot create file " + path);
        EXPECT_EQ(readBytes(path), "COM2\r\nMODE2");
    });
    ::chmod(folder.c_str(), 0755);
}

TEST_F(SettingsFileTest, RewriteInPlaceFailingPartWayPutsTheOldContentBack)
{
    writeBytes(path, kFirstRunFile);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // These lines join to 26 bytes, fewer than the 71 of the old file, so putting the old content
    // back has to restore the length as well as the bytes.
    const Lines lines{"COM2", "MODE2", "100", "200", "300"};
    for (const size_t failAt : {size_t{0}, size_t{1}, size_t{10}}) {
        SCOPED_TRACE(failAt);
        // The disk takes `failAt` bytes of the new content, then fails once.
        size_t written = 0;
        bool failed = false;
        const FileWriteFunction write = [&](int fd, const void* data, size_t size) -> ssize_t {
            // With failAt at 10, the first call of 26 bytes is cut to 10 and goes through. The
            // next finds no room and fails with ENOSPC. After that the flag lets every write pass,
            // so the old content can be written back.
            if (!failed && written + size > failAt) {
                const size_t room = failAt - written;
                if (room == 0) {
                    failed = true;
                    errno = ENOSPC;
                    return -1;
                }
                size = room;
            }
            const ssize_t n = systemWrite(fd, data, size);
            if (n > 0)
                written += static_cast<size_t>(n);
            return n;
        };
        runUnprivileged(
            [&] { EXPECT_EQ(errorOf([&] { saveSettingsFile(path, lines, write); }), "Stream write error"); });
        // Proves that the simulated failure took place, so the old content is not there merely
        // because nothing was written.
        EXPECT_TRUE(failed);
        EXPECT_EQ(readBytes(path), kFirstRunFile);
        EXPECT_EQ(folderEntries(folder), std::set<std::string>{"nalvero.cfg"});
    }
    ::chmod(folder.c_str(), 0755);
}

TEST_F(SettingsFileTest, FolderThatCannotBeReadForItsFlushStillSaves)
{
    writeBytes(path, kFirstRunFile);
    ASSERT_EQ(::chmod(folder.c_str(), 0333), 0); // may add and rename, may not open
    runUnprivileged([&] { EXPECT_EQ(errorOf([&] { saveSettingsFile(path, {"COM3", "MODE1"}); }), "(no error)"); });
    ::chmod(folder.c_str(), 0755);
    // Checked only after the mode is back: while the folder cannot be read, folderEntries would
    // return an empty set.
    EXPECT_EQ(readBytes(path), "COM3\r\nMODE1");
    EXPECT_EQ(folderEntries(folder), std::set<std::string>{"nalvero.cfg"});
}

// A write that runs out of room after `room` bytes, handing out at most
// `chunk` bytes per call and failing the first call once with EINTR.
struct LimitedDisk {
    // The total the disk accepts over all calls. Once it is used up every later write fails too,
    // unlike the disk above that fails once, so the old file can survive only if it was not
    // touched.
    size_t room;
    size_t chunk;
    bool interruptFirst;
    size_t written = 0;

    // The returned function refers to this object and counts in it, so the object has to outlive
    // the save.
    FileWriteFunction function()
    {
        return [this](int fd, const void* data, size_t size) -> ssize_t {
            if (interruptFirst) {
                // Cleared before the return, so the retry after the interruption gets through.
                interruptFirst = false;
                errno = EINTR;
                return -1;
            }
            // What was written never exceeds the room, so the unsigned subtraction cannot wrap.
            // With a room of 10 and a chunk of 1, ten calls take one byte each and the eleventh
            // gets ENOSPC.
            const size_t n = std::min({size, chunk, room - written});
            if (n == 0) {
                errno = ENOSPC;
                return -1;
            }
            // A real write may take less than asked, so the count follows its result and not the
            // request.
            const ssize_t done = systemWrite(fd, data, n);
            if (done > 0)
                written += static_cast<size_t>(done);
            return done;
        };
    }
};

TEST_F(SettingsFileTest, WriteFailingPartWayKeepsTheOldFile)
{
    writeBytes(path, kFirstRunFile);
    const Lines lines{"COM2", "MODE2", "100", "200", "300"};
    const std::string bytes = joinSettingsLines(lines);

    struct Case {
        const char* name;
        size_t room;
        size_t chunk;
        bool interruptFirst;
        bool saved;
    };
    // The content has 26 bytes. With exactly that much room and chunks of 7 it goes out as 7, 7, 7
    // and 5, so success must not depend on space being left over; one byte less has to fail.
    const Case cases[] = {
        {"full from the start", 0, 1000, false, false},
        {"room for one byte", 1, 1000, false, false},
        {"room for all but one byte", bytes.size() - 1, 1000, false, false},
        {"one byte per call until full", 10, 1, false, false},
        {"interrupted, then full", 5, 1000, true, false},
        // the write loop itself: short writes and EINTR still save it all
        {"one byte per call", 1000, 1, false, true},
        {"interrupted once", 1000, 1000, true, true},
        {"exactly enough room", bytes.size(), 7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that succeeds leaves the new content behind, so the old one is put back before
        // each round.
        writeBytes(path, kFirstRunFile);
        LimitedDisk disk{c.room, c.chunk, c.interruptFirst};
        const std::string error = errorOf([&] { saveSettingsFile(path, lines, disk.function()); });
        if (c.saved) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(readBytes(path), bytes);
        } else {
            EXPECT_EQ(error, "Stream write error");
            // The save has to go on after short writes until the disk refuses, not give up at the
            // first one, so all of the room is used.
            EXPECT_EQ(disk.written, std::min(c.room, bytes.size()));
            EXPECT_EQ(readBytes(path), kFirstRunFile);
        }
        EXPECT_EQ(folderEntries(folder), std::set<std::string>{"nalvero.cfg"});
    }
}

// The same on a real file system that fills up: a 16 KiB tmpfs, mounted in a
// mount namespace of this test process so that nothing outlives it.
class SmallDiskTest : public ::testing::Test {
protected:
    std::string mountPoint;
    // TearDown runs even when SetUp skips or fails part-way, so this and the empty mount point
    // tell it what there is to undo.
    bool mounted = false;

    void SetUp() override
    {
        // Needs a privilege that an ordinary user usually lacks; the test is then skipped, not
        // failed.
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
        // A new namespace can start with shared mounts. Without this step the tmpfs could spread
        // to the namespace the process came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make mounts private: " << std::strerror(errno);
        char pattern[] = "/tmp/nalvero-small-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        mountPoint = pattern;
        if (::mount("nalvero-test", mountPoint.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }

    void TearDown() override
    {
        // Detaching works even if something in the mount is still open. It has to come before the
        // rmdir, which fails on a mount point in use.
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        if (!mountPoint.empty())
            ::rmdir(mountPoint.c_str());
    }

    // Fills the disk, then frees one page, so that a larger write stops
    // part-way.
    void fillLeavingOnePage()
    {
        const std::string filler = mountPoint + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0)
                break;
            size += n;
        }
        // No other call comes between the failed write and this check, so errno still belongs to
        // it. Any other reason for stopping would mean that the disk is not full.
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_GE(size, 4096);
        // Rounds down to whole pages and drops one more: 12288 bytes written, for instance, become
        // 8192, which frees exactly one page of 4096.
        ASSERT_EQ(::ftruncate(fd, size / 4096 * 4096 - 4096), 0);
        ::close(fd);
    }
};

TEST_F(SmallDiskTest, DiskFillingUpPartWayKeepsTheOldFile)
{
    const std::string path = mountPoint + "/nalvero.cfg";
    // The old file has to be written before the disk is filled, or there would be no room for it.
    writeBytes(path, kFirstRunFile);
    fillLeavingOnePage();

    Lines lines = settingsLinesForSave(Lines(13), firstRunValues());
    lines.push_back(std::string(12000, '#')); // needs three pages, one is free
    // Counts what the disk took, which tells a failure part-way from one at the very first byte.
    size_t written = 0;
    const FileWriteFunction counting = [&](int fd, const void* data, size_t size) {
        const ssize_t n = systemWrite(fd, data, size);
        if (n > 0)
            written += static_cast<size_t>(n);
        return n;
    };
    EXPECT_EQ(errorOf([&] { saveSettingsFile(path, lines, counting); }), "Stream write error");
    EXPECT_GT(written, 0u); // it did fail part-way
    EXPECT_EQ(readBytes(path), kFirstRunFile);
    EXPECT_EQ(folderEntries(mountPoint), (std::set<std::string>{"nalvero.cfg", "filler"}));

    // With room again the same save goes through.
    ASSERT_EQ(::unlink((mountPoint + "/filler").c_str()), 0);
    // The old file takes one page and the new one three, so both together just fit into the 16
    // KiB.
    saveSettingsFile(path, lines);
    EXPECT_EQ(readBytes(path), joinSettingsLines(lines));
}

TEST_F(SmallDiskTest, ReadOnlyFileSystemKeepsTheOldFile)
{
    const std::string path = mountPoint + "/nalvero.cfg";
    writeBytes(path, kFirstRunFile);
    // Remounting keeps the content, which therefore has to be written first. A read-only file
    // system refuses root as well, so the save needs no unprivileged run, and rewriting the file
    // in place is no way out either.
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    EXPECT_EQ(errorOf([&] { saveSettingsFile(path, {"new"}); }), "Cannot create file " + path);
    EXPECT_EQ(readBytes(path), kFirstRunFile);
    EXPECT_EQ(folderEntries(mountPoint), std::set<std::string>{"nalvero.cfg"});
}

} // namespace
