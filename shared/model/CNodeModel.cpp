// The parts of the node object that follow from the model tables: model decoding and the feature set.
#include "model/CNode.h"

#include "model/FeatureSet.h"
#include "tables/NodeModelTables.h"

// Decodes a model number in either of two encodings into the node's type, converter range and
// default channel mask, and builds a feature set for that type. Both decoders write their fields
// under m_modelLock, and an unknown legacy number is stored raw while type and converter stay as
// they were. Neither decoder touches the feature set, so one built earlier keeps describing the
// old model until RefreshFeatureSet runs.
bool CNode::SetModelFromLegacyNumber(std::uint16_t legacyNumber, std::uint16_t subNumber)
{
    const std::lock_guard lock(m_modelLock);
    SLegacyModelDecoding decoded = DecodeLegacyModelNumber(legacyNumber, subNumber);
    if (decoded.known)
    {
        m_modelType = decoded.type;
        SModelConverter converter = GetModelConverter(decoded.type);
        m_adcMax = converter.adcMax;
        m_adcBits = converter.adcBits;
        m_legacyModelNumber = decoded.storedLegacy;
    }
    else
        m_legacyModelNumber = legacyNumber;
    m_defaultChannelMask = GetDefaultChannelMask(m_modelType);
    return true;
}

bool CNode::SetModelFromFamily(std::uint32_t familyAndOption)
{
    const std::lock_guard lock(m_modelLock);
    SFamilyModelDecoding decoded = DecodeModelFamily(familyAndOption);
    // Leaves before the first write, so a rejected family changes nothing on the node.
    if (!decoded.familyInRange)
        return false;
    // Type 0 keeps the previous type and converter, yet the family and option below are still
    // recorded.
    if (decoded.type != 0)
    {
        m_modelType = decoded.type;
        SModelConverter converter = GetModelConverter(decoded.type);
        m_adcMax = converter.adcMax;
        m_adcBits = converter.adcBits;
    }
    // The upper half is the family and the lower half the option: 0x00030002 gives 3 and 2.
    m_modelFamily = static_cast<std::uint16_t>(familyAndOption >> 16);
    m_modelOption = static_cast<std::uint16_t>(familyAndOption & 0xFFFF);
    m_defaultChannelMask = GetDefaultChannelMask(m_modelType);
    return true;
}

FeatureSet* CNode::GetFeatureSet()
{
    if (!m_featureSet)
        CreateFeatureSet();
    return m_featureSet;
}

void CNode::CreateFeatureSet()
{
    DeleteFeatureSet();
    // The node takes over ownership as a raw pointer; DeleteFeatureSet frees it.
    m_featureSet = CreateFeatureSetForModel(m_modelType).release();
    m_featureSet->m_firmwareMajor = m_firmwareMajor;
    m_featureSet->m_firmwareMinor = m_firmwareMinor;
    m_featureSet->m_modelType = m_modelType;
    m_featureSet->m_microcontroller = m_microcontroller;
}

void CNode::RefreshFeatureSet()
{
    // With the model unchanged the object is updated in place, so pointers from GetFeatureSet stay
    // valid; a changed model replaces the object and leaves them dangling.
    if (m_featureSet && m_featureSet->m_modelType == m_modelType)
    {
        m_featureSet->m_firmwareMajor = m_firmwareMajor;
        m_featureSet->m_firmwareMinor = m_firmwareMinor;
        m_featureSet->m_microcontroller = m_microcontroller;
        return;
    }
    CreateFeatureSet();
}

void CNode::DeleteFeatureSet()
{
    delete m_featureSet;
    m_featureSet = nullptr;
}
