// The words for a port's device: its stable by-id name when a link there
// leads to it.
#include <gtest/gtest.h>

#include "app/PortDescription.h"
#include "tests/support/PtyPeer.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PortDescription, NamesTheByIdLinkThatLeadsToTheDevice)
{
    char pattern[] = "/tmp/nalvero-byid-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string byId = pattern;
    PtyPeer adapter, other;
    fs::create_symlink(adapter.slavePath(), byId + "/usb-Maker_Tracker_B-if00-port0");
    fs::create_symlink(adapter.slavePath(), byId + "/usb-Maker_Tracker_A-if00-port0"); // two for one: the first by name
    fs::create_symlink("/nonexistent/node", byId + "/usb-Gone-if00-port0");

    const struct {
        std::string device, described;
    } cases[] = {
        {adapter.slavePath(), "usb-Maker_Tracker_A-if00-port0 (" + adapter.slavePath() + ")"},
        {other.slavePath(), other.slavePath()},                         // no link leads to it
        {byId + "/usb-Gone-if00-port0", byId + "/usb-Gone-if00-port0"}, // already the stable name
        {"/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portDescription(c.device, byId), c.described) << c.device;
    EXPECT_EQ(portDescription(adapter.slavePath(), byId + "/missing"), adapter.slavePath());
    fs::remove_all(byId);
}

} // namespace
