/*
 * Loads the version block of a program file into memory and answers questions from that copy. Open
 * finds the section through positioned reads on a descriptor that is closed again before parsing,
 * then keeps the parsed parts, so queries never touch the file. The language and code page chosen
 * in Open form part of each lookup key and so decide which strings QueryString finds.
 */
#include "version/CVersionInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "version/VersionResource.h"

HALVANE_EMBED_VERSION_RESOURCE();

namespace
{
// The version section of a program file, read piece by piece: a program is tens of megabytes, its version block a
// few hundred bytes.
std::optional<std::string> versionSectionOf(const std::filesystem::path& file)
{
    // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> section;
    struct stat st{};
    // Only a regular file is searched; for anything else the result stays empty.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        section = halvane::version::findVersionSection(
            static_cast<std::uint64_t>(st.st_size),
            [fd](std::uint64_t offset, std::size_t size, std::string& out)
            {
                out.resize(size);
                for (std::size_t done = 0; done < size;)
                {
                    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    // pread may hand over less than asked, so the loop goes on; 0 means that the
                    // file ended early, and the piece then counts as unreadable.
                    if (n <= 0)
                        return false;
                    done += static_cast<std::size_t>(n);
                }
                return true;
            });
    ::close(fd);
    return section;
}
} // namespace

bool CVersionInfo::Open(const std::filesystem::path& file)
{
    // Cleared first, so that a failed Open leaves an empty object rather than the previous file's
    // values.
    Close();
    auto section = versionSectionOf(file);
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
    // The first translation is the one kept; without any, the 0 and 1252 set by Close stay.
    if (m_translationCount > 0)
    {
        m_language = m_translations.front().first;
        m_codePage = m_translations.front().second;
    }
    return true;
}

std::string CVersionInfo::QueryString(const std::string& name) const
{
    // With the defaults and "ProductVersion" the key is StringFileInfo\000004e4\ProductVersion,
    // 1252 being 04e4 in hex.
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
