// Restore points of a simulated node through the loaded serial, USB base-station and node plug-ins: the first
// information read keeps the node's page, a changed EEPROM gives a second point naming what changed, and the
// first point written back restores the node.
#include <algorithm>

#include "EepromRetry.h"
#include "NodeCommands.h"
#include "NodeInformation.h"
#include "PellumStationFixture.h"
#include "model/NodeLink.h"
#include "PellumHost.h"
#include "db/ShippedDatabases.h"
#include "model/NodeStateFile.h"
#include "model/RestorePointKey.h"
#include "plugin/CommandIds.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
namespace fs = std::filesystem;

namespace
{
class RestorePointsEndToEnd : public PellumStationFixture
{
  protected:

    void startNode()
    {
        startWithStation();
        for (std::uint16_t location = 0; location <= 262; location += 2)
            if (location != 108 && location != 90)
                simNode->setEepromWord(location, static_cast<std::uint16_t>(3 * location + 1));
        simNode->setEepromWord(112, 2105);
        simNode->setEepromWord(82, 0);
        simNode->setEepromWord(114, 4321);
        simNode->setEepromWord(116, 70);
    }

    std::vector<std::uint16_t> nodeEeprom() const
    {
        std::vector<std::uint16_t> words;
        for (std::uint16_t location = 0; location <= 262; location += 2)
            words.push_back(simNode->eepromWord(location));
        return words;
    }

    fs::path database() const { return m_dirs.data() / "NodeConfigBackup.db"; }

};
} // namespace

TEST_F(RestorePointsEndToEnd, APointTakenFromTheNodeRestoresItAfterItsEepromChanged)
{
    startNode();
    const auto original = nodeEeprom();
    node = makeNode(kAddress);
    ASSERT_EQ(0, pellum::LoadNodeInformation(node.get()));
    EXPECT_EQ("2105-4321|Initial restore point\n",
              halvane::test::SqliteQuery(database(), "SELECT serial_number, comment FROM restore_points"));
    ASSERT_TRUE(halvane::FactoryFilePath("2105-4321"));

    // The node is reconfigured behind the program's back: the calibration block of channel 3 and the sample rate.
    for (std::uint16_t location : {170, 172, 174, 176, 178})
        simNode->setEepromWord(location, 0x5A5A);
    simNode->setEepromWord(72, 9);
    // A later start of the program: a new node object reads the page and compares it with the last point.
    node = makeNode(kAddress);
    ASSERT_EQ(0, pellum::LoadNodeInformation(node.get()));
    EXPECT_EQ("Initial restore point\nThe following changes occurred:\r\nSample Rate\r\nChannel 3 Channel Action\n",
              halvane::test::SqliteQuery(database(), "SELECT comment FROM restore_points ORDER BY id"));

    // Nothing changed since: no third point.
    node = makeNode(kAddress);
    ASSERT_EQ(0, pellum::LoadNodeInformation(node.get()));
    EXPECT_EQ("2\n", halvane::test::SqliteQuery(database(), "SELECT count(*) FROM restore_points"));

    // The first point written back word by word, verified, as a node state load does.
    std::string first = halvane::test::SqliteQuery(database(), "SELECT location FROM restore_points ORDER BY date_created, id LIMIT 1");
    first.erase(first.find_last_not_of('\n') + 1);
    std::string reason;
    auto file = halvane::NodeStateFile::Read(first, reason);
    ASSERT_TRUE(file) << reason;
    const auto entries = file->EntriesToWrite(true);
    ASSERT_EQ(132u, entries.size());
    ASSERT_EQ(0, OpenNodeLink(node.get(), kCommandVerifyRetries));
    for (const auto& entry : entries)
        if (entry.location != 250)
        {
            ASSERT_EQ(0, pellum::WriteEepromVerified(node.get(), entry.location, entry.value, nullptr, false))
                << entry.location;
        }
    CloseNodeLink(node.get(), LinkClose::Checked);
    const auto restored = nodeEeprom();
    for (std::size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(original[i], restored[i]) << "location " << 2 * i;

    // The factory file taken on request holds the restored page.
    const auto factory = *halvane::FactoryFilePath("2105-4321");
    fs::remove(factory);
    EXPECT_EQ(0, node->RunCommand(nullptr, halvane::commands::ID_NODE_FACTORY_RESTORE_POINT, 0, 0, 0, nullptr));
    auto factoryFile = halvane::NodeStateFile::Read(factory, reason);
    ASSERT_TRUE(factoryFile) << reason;
    auto image = factoryFile->RestoreImage(reason);
    ASSERT_TRUE(image) << reason;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image->begin()));
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "ports closed";
}
