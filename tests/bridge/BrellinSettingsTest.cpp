/*
 * Checks how BrellinSettings::Load turns a settings file into connection options and UPnP type
 * names. Each table row holds a body and the values expected of it; one parameterized test writes
 * the body to a temporary file, loads it and compares the result, so a new case needs just a new
 * row. A value that is absent or unusable is expected to leave its default in place, and an
 * unusable one is also reported in the problem string. A separate test covers a path with no file
 * behind it.
 */
#include "BridgeTestSupport.h"
#include "CaseName.h"
#include "app/BrellinSettings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using namespace bridgetest;

struct SettingsCase
{
    const char* what;
    const char* body; // inside <Brellin>, or a whole document when it starts with '!'
    bool verify;
    const char* caFile;
    const char* pinned;
    long initialMs;
    long maxMs;
    const char* deviceType;
    const char* serviceType;
    // What the user is told of the file (after its path); empty: nothing.
    const char* problem = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingsCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.what;
}

// The domain settings replace just the second field of these names: maker-example as DeviceDomain
// gives urn:maker-example:device:zuph:1.
const char kDefaultDevice[] = "urn:tessivo-com:device:zuph:1";
const char kDefaultService[] = "urn:tessivo-com:service:Basestation:1";

const SettingsCase kSettings[] = {
    {"empty settings keep every default", "", true, "", "", 1000, 60000, kDefaultDevice, kDefaultService},
    {"every value set",
     "<VerifyServerCertificate>0</VerifyServerCertificate><CAFile>/etc/ca.pem</CAFile>"
     "<AllowedSelfSignedCertificate>AB:CD</AllowedSelfSignedCertificate><ReconnectDelayMs>250</ReconnectDelayMs>"
     "<MaxReconnectDelayMs>8000</MaxReconnectDelayMs><DeviceDomain>maker-example</DeviceDomain>"
     "<ServiceDomain>other-example</ServiceDomain>",
     false, "/etc/ca.pem", "AB:CD", 250, 8000, "urn:maker-example:device:zuph:1",
     "urn:other-example:service:Basestation:1"},
    {"flags as words", "<VerifyServerCertificate>false</VerifyServerCertificate>", false, "", "", 1000, 60000,
     kDefaultDevice, kDefaultService},
    {"blanks around values are trimmed", "<VerifyServerCertificate>\n 0 \n</VerifyServerCertificate>", false, "", "",
     1000, 60000, kDefaultDevice, kDefaultService},
    {"a flag that is no flag keeps the default", "<VerifyServerCertificate>maybe</VerifyServerCertificate>", true, "",
     "", 1000, 60000, kDefaultDevice, kDefaultService, ": VerifyServerCertificate is not valid"},
    {"delays that are no positive number keep theirs",
     "<ReconnectDelayMs>-5</ReconnectDelayMs><MaxReconnectDelayMs>1s</MaxReconnectDelayMs>", true, "", "", 1000, 60000,
     kDefaultDevice, kDefaultService, ": ReconnectDelayMs is not valid"},
    {"a zero delay keeps the default", "<ReconnectDelayMs>0</ReconnectDelayMs>", true, "", "", 1000, 60000,
     kDefaultDevice, kDefaultService, ": ReconnectDelayMs is not valid"},
    {"a document that is not XML gives the defaults", "!<Brellin><CAFile>x</Brellin", true, "", "", 1000, 60000,
     kDefaultDevice, kDefaultService, " is not readable, defaults are used: "},
    {"another root element is not read", "!<Other><CAFile>/x.pem</CAFile></Other>", true, "", "", 1000, 60000,
     kDefaultDevice, kDefaultService, " has the root element <Other>, not <Brellin>; defaults are used"},
};

class BrellinSettingsFile : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(BrellinSettingsFile, ReadsWhatItHoldsAndKeepsDefaultsForTheRest)
{
    const SettingsCase& c = GetParam();
    TempDir dir;
    auto path = dir / "Settings.xml";
    std::string body = c.body;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Load opens it. A leading '!' is cut off and the rest written as it stands, which lets
    // a row supply broken XML or another root.
    std::ofstream(path) << (body.rfind('!', 0) == 0 ? body.substr(1)
                                                    : "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Brellin>" + body +
                                                          "</Brellin>");
    BrellinSettings s = BrellinSettings::Load(path.string());
    EXPECT_EQ(s.webSocket.verifyServerCertificate, c.verify);
    EXPECT_EQ(s.webSocket.caFile, c.caFile);
    EXPECT_EQ(s.webSocket.allowedSelfSignedSha256, c.pinned);
    EXPECT_EQ(s.webSocket.initialBackoff.count(), c.initialMs);
    EXPECT_EQ(s.webSocket.maxBackoff.count(), c.maxMs);
    EXPECT_EQ(s.DeviceType(), c.deviceType);
    EXPECT_EQ(s.BasestationServiceType(), c.serviceType);
    // Just the start of the message is compared, as more may follow it. In the row with two bad
    // delays this pins ReconnectDelayMs as the first one named.
    if (*c.problem)
        EXPECT_EQ(s.problem.rfind(path.string() + c.problem, 0), 0u) << s.problem;
    else
        EXPECT_EQ(s.problem, "");
}

// GoogleTest accepts letters, digits and underscores in a test name, so the label with its blanks
// goes through CaseName first.
INSTANTIATE_TEST_SUITE_P(Table, BrellinSettingsFile, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return halvane::test::CaseName(info.param.what); });

TEST(BrellinSettings, AMissingFileGivesTheDefaults)
{
    TempDir dir;
    BrellinSettings s = BrellinSettings::Load((dir / "none.xml").string());
    EXPECT_TRUE(s.webSocket.verifyServerCertificate);
    EXPECT_TRUE(s.webSocket.caFile.empty());
    EXPECT_EQ(s.DeviceType(), kDefaultDevice);
}
} // namespace
