// The file helpers: the descriptor that closes itself and the whole-file read
// that the settings file and the port map go through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/files/SmallFile.h"
#include "platform/files/UniqueFd.h"

namespace {

namespace fs = std::filesystem;

// F_GETFD only reads the descriptor's flags, so asking changes nothing; it fails when the number
// is not open.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Each end has its own UniqueFd, so a test can close the writer early to give the reader an end of
// file, and whatever is left closes with the Pipe.
struct Pipe {
    UniqueFd read, write;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        // Ownership is taken only after pipe2 succeeded. On failure the array holds nothing usable
        // and both members stay empty.
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

TEST(UniqueFd, MoveHandsOverAndTheSourceClosesNothing)
{
    Pipe p;
    const int fd = p.read.get();
    {
        UniqueFd moved(std::move(p.read));
        EXPECT_FALSE(p.read.valid());
        EXPECT_EQ(moved.get(), fd);
        p.read = UniqueFd(); // the emptied source going changes nothing
        EXPECT_TRUE(isOpen(fd));

        UniqueFd assigned;
        assigned = std::move(moved);
        assigned = std::move(assigned); // a self-move keeps it
        EXPECT_EQ(assigned.get(), fd);
        EXPECT_TRUE(isOpen(fd));
    }
    // The descriptor went from p.read through moved to assigned, and leaving the block destroyed
    // that last owner, which closed it.
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, ClosedOnceAndNeverTheDescriptorThatTookItsNumber)
{
    Pipe p;
    const int fd = p.read.get();
    EXPECT_EQ(p.read.close(), 0);
    EXPECT_FALSE(p.read.valid());
    // The lowest free number comes back: a second close would hit this one.
    const UniqueFd next(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The rest of the test proves something only if the number was really reused, so a different
    // one stops it here.
    ASSERT_EQ(next.get(), fd);
    // Closing an empty UniqueFd reports success and makes no system call on the old number, which
    // now belongs to next.
    EXPECT_EQ(p.read.close(), 0);
    p.read.reset();
    EXPECT_TRUE(isOpen(fd));
}

TEST(UniqueFd, AssigningAnotherClosesTheOneHeld)
{
    Pipe first, second;
    const int old = first.read.get();
    // The assignment has two effects to check: the old read end is closed, and first.read now
    // reads the second pipe.
    first.read = std::move(second.read);
    EXPECT_FALSE(isOpen(old));
    // Its write end alone left: the reader sees the end of the pipe at once.
    second.write.reset();
    std::string bytes;
    EXPECT_EQ(readToEnd(first.read.get(), bytes).outcome, ReadToEnd::Outcome::Done);
    EXPECT_EQ(bytes, "");
}

TEST(ReadToEnd, AllThatCameThenTheLimitAndTheError)
{
    Pipe p;
    // 10000 bytes fit into a Linux pipe's default capacity of 65536, so the write finishes
    // although nobody is reading yet.
    const std::string sent(10000, 'x');
    ASSERT_EQ(::write(p.write.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    p.write.reset();
    // The text already in the string must survive, which shows that readToEnd appends.
    std::string bytes = "kept ";
    EXPECT_EQ(readToEnd(p.read.get(), bytes).outcome, ReadToEnd::Outcome::Done);
    EXPECT_EQ(bytes, "kept " + sent);

    Pipe q;
    ASSERT_EQ(::write(q.write.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    q.write.reset();
    std::string limited;
    EXPECT_EQ(readToEnd(q.read.get(), limited, 4095).outcome, ReadToEnd::Outcome::TooLarge);
    // The limit is noticed only after bytes beyond it have arrived, so on TooLarge the string
    // holds more than 4095 bytes and is not cut back.
    EXPECT_GT(limited.size(), 4095u);

    std::string none;
    // Descriptor -1 is never open, so the read fails with EBADF, and the error number comes back
    // in the result.
    const ReadToEnd bad = readToEnd(-1, none);
    EXPECT_EQ(bad.outcome, ReadToEnd::Outcome::Failed);
    EXPECT_EQ(bad.error, EBADF);
}

// Gives each test its own temporary folder, removed with its contents when the fixture is
// destroyed.
class SmallFileTest : public ::testing::Test {
protected:
    SmallFileTest()
    {
        std::string pattern = (fs::temp_directory_path() / "nalvero-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir = pattern;
    }
    ~SmallFileTest() override { fs::remove_all(dir); }
    // Creates a file of the given size filled with 'a' and returns its path, so it can be called
    // right inside a table of cases.
    std::string file(const std::string& name, size_t size)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size, 'a');
        return path;
    }
    fs::path dir;
};

TEST_F(SmallFileTest, EveryKindOfPathGetsItsOwnAnswer)
{
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        SmallFile::Problem problem;
        int error;
        // The number of bytes returned, not the file's size: a file one byte over the limit gives
        // 0, so no partial contents are handed out with a problem.
        size_t size;
    };
    const Case cases[] = {
        {"empty", file("empty", 0), SmallFile::Problem::None, 0, 0},
        {"one buffer and one byte", file("small", 4097), SmallFile::Problem::None, 0, 4097},
        {"at the limit", file("at", kSmallFileLimit), SmallFile::Problem::None, 0, kSmallFileLimit},
        {"one byte over", file("over", kSmallFileLimit + 1), SmallFile::Problem::TooLarge, EFBIG, 0},
        {"missing", (dir / "missing").string(), SmallFile::Problem::CannotOpen, ENOENT, 0},
        {"folder", dir.string(), SmallFile::Problem::NotRegular, EISDIR, 0},
        // Never opened: it would wait for a writer.
        {"fifo", fifo, SmallFile::Problem::NotRegular, EINVAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallFile got = readSmallFile(c.path);
        EXPECT_EQ(got.problem, c.problem);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.bytes.size(), c.size);
        // Only a successful read has contents to compare; for 4097 bytes this also shows that
        // nothing was lost or repeated between two reads.
        if (c.problem == SmallFile::Problem::None) {
            EXPECT_EQ(got.bytes, std::string(c.size, 'a'));
        }
    }
}

} // namespace
