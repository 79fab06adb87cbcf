// The parts of the serial port component that need no port: the name rule and
// what an open failure tells the user.
#include "platform/EComPort.h"
#include "platform/TComPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(PortName, Rule)
{
    for (int n = 1; n <= 16; ++n) {
        const std::string name = "COM" + std::to_string(n);
        EXPECT_EQ(TComPort::normalisePortName(name), name);
    }
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"com5", "COM5"},    {"cOm7", "COM7"},    {"COM05", "COM5"},     {"COM 3", "COM3"},
        {"COM+2", "COM2"},   {"COM $A", "COM10"}, {"COM$10", "COM16"},   {"5", "COM5"},
        {"$C", "COM12"},     {"COM17", "COM1"},   {"COM0", "COM1"},      {"COM-3", "COM1"},
        {"COM$11", "COM1"},  {"", "COM1"},        {"COM", "COM1"},       {"LPT1", "COM1"},
        {"COM3 ", "COM1"},   {" COM2", "COM1"},   {"COMCOM2", "COM1"},   {"COM2.0", "COM1"},
        {"COM4294967298", "COM1"}, // would be 2 if it wrapped around
    };
    for (const Case& c : cases)
        EXPECT_EQ(TComPort::normalisePortName(c.in), c.out) << "'" << c.in << "'";
}

TEST(PortName, SetPortStoresTheNormalisedName)
{
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    port.setPort("com12");
    EXPECT_EQ(port.Port(), "COM12");
    port.setPort("COM99");
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_FALSE(port.Connected());
}

TEST(OpenFailure, Classification)
{
    struct Case {
        QSerialPort::SerialPortError error;
        int errnoSeen;
        OpenFailureKind kind;
        int reported;
    };
    const Case cases[] = {
        {QSerialPort::PermissionError, EACCES, OpenFailureKind::PermissionDenied, EACCES},
        {QSerialPort::PermissionError, EPERM, OpenFailureKind::PermissionDenied, EPERM},
        {QSerialPort::PermissionError, EBUSY, OpenFailureKind::InUse, EBUSY},
        // Qt's lock file held by another program: errno is whatever QLockFile left
        {QSerialPort::PermissionError, EEXIST, OpenFailureKind::InUse, EBUSY},
        {QSerialPort::PermissionError, 0, OpenFailureKind::InUse, EBUSY},
        {QSerialPort::DeviceNotFoundError, ENOENT, OpenFailureKind::NotFound, ENOENT},
        {QSerialPort::DeviceNotFoundError, ENODEV, OpenFailureKind::NotFound, ENODEV},
        {QSerialPort::DeviceNotFoundError, 0, OpenFailureKind::NotFound, ENOENT},
        {QSerialPort::ResourceError, EIO, OpenFailureKind::Other, EIO},
        {QSerialPort::UnknownError, 0, OpenFailureKind::Other, EIO},
        {QSerialPort::OpenError, 0, OpenFailureKind::Other, EBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Qt error " << c.error << ", errno " << c.errnoSeen);
        const OpenFailure f = classifyOpenFailure(c.error, c.errnoSeen);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.errorNumber, c.reported);
    }
}

TEST(OpenFailure, Advice)
{
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00", "dialout"),
              "Brak dostępu do urządzenia /dev/serial/by-id/usb-FTDI-if00 (grupa dialout): dołącz do tej grupy poleceniem "
              "\"sudo usermod -aG dialout $USER\" i zaloguj się ponownie.");
    const std::string noGroup = openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00", "");
    EXPECT_NE(noGroup.find("/dev/serial/by-id/usb-FTDI-if00"), std::string::npos);
    EXPECT_NE(noGroup.find("zaloguj się ponownie"), std::string::npos);
    EXPECT_EQ(noGroup.find("(grupa"), std::string::npos);
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::InUse, "COM2", "/dev/serial/by-id/usb-ACM-if00", ""),
              "Port COM2 (/dev/serial/by-id/usb-ACM-if00) jest używany przez inny program.");
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::NotFound, "COM3", "/dev/serial/by-id/usb-other-if00", ""),
              "Urządzenie /dev/serial/by-id/usb-other-if00 portu COM3 nie istnieje; sprawdź, czy jest podłączone.");
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::Other, "COM1", "/dev/serial/by-id/usb-FTDI-if00", "dialout"), "");

    // The line follows the step's text, which is kept as it is.
    const EComPort e("Unable to open com port", EACCES,
                     openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00", "dialout"));
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (win error code: 13)\nBrak dostępu", 0), 0u);
}

TEST(OpenFailure, DeviceGroup)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "nalvero-group-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path node = fs::path(pattern) / "node";
    std::ofstream(node).put('x');

    EXPECT_EQ(deviceGroup((fs::path(pattern) / "absent").string()), "");
    if (::geteuid() == 0) {
        // A group number with no name in the group database shows as the number.
        ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), 54321), 0);
        EXPECT_EQ(deviceGroup(node.string()), "54321");
        ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), 0), 0);
        EXPECT_EQ(deviceGroup(node.string()), "root");
    }
    fs::remove_all(pattern);
}

} // namespace
