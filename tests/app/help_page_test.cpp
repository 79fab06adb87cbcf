// The help page: where its address leads, and the page itself as it lies in
// the program folder beside the built executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app/HelpPage.h"
#include "tests/support/Files.h"

namespace {

namespace fs = std::filesystem;

TEST(HelpPage, AnAddressWithASchemeIsTakenAsItIsAndAPathIsAFileBesideTheProgram)
{
    struct Case {
        const char* address;
        const char* url;
    };
    // Relative addresses are joined to the program's folder, /opt/nalvero, and cleaned of dot
    // segments: ../share/doc/nalvero/pomoc.html climbs out of nalvero and becomes
    // /opt/share/doc/nalvero/pomoc.html. The space stays a space because toString() gives the
    // readable form of a URL, not the one with %20.
    const std::vector<Case> cases = {
        {"pomoc.html", "file:///opt/nalvero/pomoc.html"},
        {"doc/pomoc.html", "file:///opt/nalvero/doc/pomoc.html"},
        {"../share/doc/nalvero/pomoc.html", "file:///opt/share/doc/nalvero/pomoc.html"},
        {"/usr/share/doc/nalvero/pomoc.html", "file:///usr/share/doc/nalvero/pomoc.html"},
        {"pomoc i porady.html", "file:///opt/nalvero/pomoc i porady.html"},
        {"https://example.org/nalvero/pomoc.html#kalibracja", "https://example.org/nalvero/pomoc.html#kalibracja"},
        {"file:///srv/nalvero/pomoc.html", "file:///srv/nalvero/pomoc.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(helpPageUrl(QString::fromUtf8(c.address), "/opt/nalvero/nalvero.bin").toString().toStdString(),
                  c.url);
    }
}

// All matches of the first group of a pattern.
std::vector<std::string> matches(const std::string& text, const char* pattern)
{
    std::vector<std::string> found;
    const std::regex re(pattern);
    // The iterator refers to re and into text, so both must outlive the loop. Repeats are kept,
    // which the check for doubled anchors depends on.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

TEST(HelpPage, ThePolishPageLiesBesideTheProgramWithEveryLinkAndPictureInPlace)
{
    const fs::path folder = fs::path(NALVERO_PROGRAM_PATH).parent_path();
    const std::string page = readFile(folder / "pomoc.html");
    ASSERT_FALSE(page.empty()) << "no help page beside " << NALVERO_PROGRAM_PATH;
    EXPECT_NE(page.find("<html lang=\"pl\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);

    // The backslash before the last quote keeps the raw string from ending there; to the regex it
    // is still a plain quote. The leading space skips attributes that merely end in id, such as
    // data-id.
    const std::vector<std::string> ids = matches(page, R"( id="([^"]+)\")");
    const std::set<std::string> anchors(ids.begin(), ids.end());
    EXPECT_EQ(anchors.size(), ids.size()) << "every anchor once";
    for (const char* topic : {"urzadzenie", "port", "uprawnienia", "start", "kalibracja", "tryby", "oczy", "opcje",
                              "zapis", "autostart", "klawiatura", "problemy"})
        EXPECT_EQ(anchors.count(topic), 1u) << topic;
    // A bare # matches too, as an empty name, and fails here because an id needs at least one
    // character.
    for (const std::string& link : matches(page, R"(href="#([^"]*)\")"))
        EXPECT_EQ(anchors.count(link), 1u) << "#" << link;
    for (const std::string& picture : matches(page, R"(src="([^"]+)\")"))
        EXPECT_TRUE(fs::is_regular_file(folder / picture)) << picture << " beside the page";
    // Searched in the raw page source, so a tag or a line break inside one of these phrases fails
    // the check.
    for (const char* text : {"sudo usermod -aG dialout", "nalvero.ports", "Ustaw GL", "Ustaw DP", "Ustaw ŚR",
                             "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie."})
        EXPECT_NE(page.find(text), std::string::npos) << text;
}

} // namespace
