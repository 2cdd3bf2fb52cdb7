/*
 * Builds what the datalog database stores about a download, in a fixed order: the node's row from
 * page 0, the session that takes the row's id as its key, then one store of the session with its
 * trigger rows. The row needs its database id before the session is made.
 */
#include "datalog/DatalogNodeFacts.h"

#include "datalog/CDatalogPageReader.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/FeatureSet.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"

namespace halvane
{
SDatalogNode DatalogNodeFromPage0(CNode* node, const std::uint16_t* page0, bool variants)
{
    // Locations are byte addresses and page0 holds 16-bit words, so location 108 is page0[54].
    auto word = [&](int location) { return page0[location / 2]; };
    const std::uint16_t firmware = word(datalog_location::kFirmwareVersion);
    // Major version in the high byte, minor in the low: 0x0A05 is 10 and 5.
    node->SetFirmwareVersion(firmware >> 8, firmware & 0xFF);
    node->SetModelFromInfo(page0);
    node->RefreshFeatureSet();
    SDatalogNode row;
    row.address = word(datalog_location::kNodeAddress);
    row.serialNumber = node->GetSerialText();
    FeatureSet* features = node->GetFeatureSet();
    row.model = GetModelName(node->m_modelType, features && features->SupportsLossless(), variants);
    row.microcontroller = FindMicrocontroller(word(datalog_location::kMicrocontroller)).name;
    row.radio = FindRadioBand(word(datalog_location::kRadioBand)).name;
    row.nodeLabel = node->GetLabel();
    if (CBasestation* base = node->m_pBasestation)
    {
        row.baseLabel = base->GetLabel();
        row.comPort = base->GetComPort();
    }
    return row;
}

SDatalogSession MakeDownloadSession(const SDatalogNode& row, const CNode* node, int triggers)
{
    SDatalogSession session;
    session.key = row.id;
    session.downloadDate = CurrentUtcTime();
    session.txBasePort = row.comPort;
    // Without a second base station, the one that sends also receives.
    session.rxBasePort = node->m_pSecondBasestation ? node->m_pSecondBasestation->GetComPort() : row.comPort;
    session.host = "localhost";
    session.numTriggers = triggers;
    return session;
}

int DownloadRecord::Store()
{
    if (m_stored)
        return 0;
    // Set before the write, so the destructor does not repeat a store that failed.
    m_stored = true;
    return AddDownloadToDatalogDatabase(m_database, m_session, m_rows);
}
} // namespace halvane
