#include "version/CVersionInfo.h"

#include "util/AtomicFile.h"
#include "version/VersionResource.h"

HALVANE_EMBED_VERSION_RESOURCE();

bool CVersionInfo::Open(const std::filesystem::path& file)
{
    Close();
    std::string bytes;
    if (!halvane::readWholeFile(file, bytes))
        return false;
    auto section = halvane::version::findVersionSection(bytes);
    if (!section)
        return false;
    auto block = halvane::version::parseVersionBlock(*section);
    if (!block)
        return false;

    m_block = std::move(*section);
    m_fixedInfo = block->fixed;
    m_translations = std::move(block->translations);
    m_translationCount = m_translations.size();
    m_strings = std::move(block->strings);
    if (m_translationCount > 0)
    {
        m_language = m_translations.front().first;
        m_codePage = m_translations.front().second;
    }
    return true;
}

std::string CVersionInfo::QueryString(const std::string& name) const
{
    auto it = m_strings.find(halvane::version::entryKey(m_language, m_codePage, name));
    return it == m_strings.end() ? std::string() : it->second;
}

std::string CVersionInfo::GetProductName() const
{
    return QueryString("Productname");
}

std::string CVersionInfo::GetProductVersion() const
{
    return QueryString("ProductVersion");
}

void CVersionInfo::Close()
{
    m_language = 0;
    m_codePage = 1252;
    m_block.clear();
    m_translations.clear();
    m_translationCount = 0;
    m_fixedInfo = {};
    m_strings.clear();
}

namespace halvane
{
const char* ProductVersionText()
{
    return HALVANE_PRODUCT_VERSION;
}
const char* ProductNameText()
{
    return HALVANE_PRODUCT_NAME;
}
} // namespace halvane
