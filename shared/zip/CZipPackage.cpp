#include "zip/CZipPackage.h"

#include <algorithm>
#include <fstream>
#include <unzip.h>
#include <vector>
#include <zlib.h>

#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
unzFile handle(void* archive)
{
    return static_cast<unzFile>(archive);
}

// The traditional zip encryption's key stream, enough to decrypt an entry's 12-byte header.
class TraditionalKeys
{
  public:
    explicit TraditionalKeys(const std::string& password)
    {
        for (unsigned char c : password)
            update(c);
    }
    unsigned char decrypt(unsigned char c)
    {
        const std::uint32_t temp = (m_keys[2] & 0xFFFF) | 2;
        const auto plain = static_cast<unsigned char>(c ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
        update(plain);
        return plain;
    }

  private:
    static std::uint32_t crc(std::uint32_t value, unsigned char c)
    {
        return static_cast<std::uint32_t>(get_crc_table()[(value ^ c) & 0xFF]) ^ (value >> 8);
    }
    void update(unsigned char c)
    {
        m_keys[0] = crc(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = crc(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
    }
    std::uint32_t m_keys[3] = {305419896u, 591751049u, 878082192u};
};

// The library decrypts with any password it is given, so a wrong one only shows as corrupt data later. The
// encryption header's last byte is the check the format provides: the high byte of the CRC, or of the file time
// when the sizes follow the data.
bool passwordFits(unzFile zip, const unz_file_info64& info, const std::string& password)
{
    if (password.empty())
        return false;
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK)
        return false;
    unsigned char header[12];
    const int got = unzReadCurrentFile(zip, header, sizeof header);
    unzCloseCurrentFile(zip);
    if (got != static_cast<int>(sizeof header))
        return false;
    TraditionalKeys keys(password);
    unsigned char check = 0;
    for (unsigned char c : header)
        check = keys.decrypt(c);
    const auto expected = static_cast<unsigned char>((info.flag & 8) != 0 ? (info.dosDate >> 8) & 0xFF
                                                                          : (info.crc >> 24) & 0xFF);
    return check == expected;
}

bool currentInfo(unzFile zip, unz_file_info64& info, std::string* name = nullptr)
{
    char stored[1024];
    if (unzGetCurrentFileInfo64(zip, &info, stored, sizeof stored, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (name)
    {
        // A name longer than the buffer is not one this reader is asked for.
        if (info.size_filename >= sizeof stored)
            name->clear();
        else
            name->assign(stored, info.size_filename);
    }
    return true;
}

bool readPlain(unzFile zip, std::uint8_t* bytes, std::uint32_t size)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    std::uint32_t done = 0;
    bool ok = true;
    while (done < size)
    {
        const int got = unzReadCurrentFile(zip, bytes + done, size - done);
        if (got <= 0)
        {
            ok = false;
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    // Data beyond the stated size means the directory and the entry disagree.
    std::uint8_t extra = 0;
    if (ok && unzReadCurrentFile(zip, &extra, 1) != 0)
        ok = false;
    // Closing checks the CRC once the whole entry was read.
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        ok = false;
    return ok;
}

// The distribution's library is built without decryption, so an encrypted entry is read raw, decrypted here and
// inflated with zlib; the CRC then proves the password and the data.
bool readEncrypted(unzFile zip, const unz_file_info64& info, const std::string& password, std::uint8_t* bytes)
{
    if (!passwordFits(zip, info, password) || info.compressed_size < 12 ||
        (info.compression_method != 0 && info.compression_method != Z_DEFLATED))
        return false;
    const auto stored = static_cast<std::size_t>(info.compressed_size);
    std::vector<std::uint8_t> raw(stored);
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK)
        return false;
    std::size_t done = 0;
    while (done < stored)
    {
        const int got = unzReadCurrentFile(zip, raw.data() + done, static_cast<unsigned>(stored - done));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    unzCloseCurrentFile(zip);
    if (done != stored)
        return false;
    TraditionalKeys keys(password);
    for (auto& c : raw)
        c = keys.decrypt(c);

    const auto size = static_cast<std::size_t>(info.uncompressed_size);
    const std::uint8_t* data = raw.data() + 12;
    const std::size_t dataSize = stored - 12;
    if (info.compression_method == 0)
    {
        if (dataSize != size)
            return false;
        std::copy(data, data + dataSize, bytes);
    }
    else
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        stream.next_in = const_cast<std::uint8_t*>(data);
        stream.avail_in = static_cast<uInt>(dataSize);
        // One byte more than the entry states, so an entry longer than its directory says is caught.
        std::uint8_t spare = 0;
        stream.next_out = size > 0 ? bytes : &spare;
        stream.avail_out = static_cast<uInt>(size > 0 ? size + 1 : 1);
        const int result = inflate(&stream, Z_FINISH);
        const std::size_t produced = stream.total_out;
        inflateEnd(&stream);
        if (result != Z_STREAM_END || produced != size)
            return false;
        bytes[size] = 0;
    }
    return crc32(0L, bytes, static_cast<uInt>(size)) == info.crc;
}

// The check byte lets a wrong password through once in 256 tries: the entry must also decrypt to its CRC.
bool unlocks(unzFile zip, const unz_file_info64& info, const std::string& password)
{
    if (!passwordFits(zip, info, password) || info.uncompressed_size > CZipPackage::kMaxEntryBytes ||
        info.compressed_size > CZipPackage::kMaxEntryBytes)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.uncompressed_size) + 1);
    return readEncrypted(zip, info, password, bytes.data());
}

// The library never finds an end record at the file's first byte, which is all an archive without entries holds.
bool isEmptyArchive(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::uint8_t record[22];
    if (!in.read(reinterpret_cast<char*>(record), sizeof record))
        return false;
    const auto word = [&](int at) { return record[at] | (record[at + 1] << 8); };
    in.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(in.tellg());
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && word(4) == 0 && word(6) == 0 &&
           word(8) == 0 && word(10) == 0 && size == 22 + word(20);
}
} // namespace

SPackageBuffer::SPackageBuffer(SPackageBuffer&& other) noexcept
    : data(std::move(other.data)), length(other.length)
{
    other.length = 0;
}

SPackageBuffer& SPackageBuffer::operator=(SPackageBuffer&& other) noexcept
{
    if (this != &other)
    {
        data = std::move(other.data);
        length = other.length;
        other.length = 0;
    }
    return *this;
}

void SPackageBuffer::Free()
{
    data.reset();
    length = 0;
}

CZipPackage::~CZipPackage()
{
    Close();
}

void CZipPackage::Close()
{
    if (m_archive)
        unzClose(handle(m_archive));
    m_archive = nullptr;
    m_entryCount = 0;
}

bool CZipPackage::Open(const std::string& path)
{
    return OpenWith(path, {});
}

bool CZipPackage::OpenWithPassword(const std::string& password)
{
    if (!m_protected)
        return false;
    OpenWith(m_path, password);
    return m_protected;
}

bool CZipPackage::OpenWith(const std::string& path, const std::string& password)
{
    m_path = path;
    // The library opens the file by its name and would wait for ever on a FIFO in its place.
    if (examineRegularFile(path, kMaxPackageBytes).outcome != FileRead::Outcome::Read)
        return false;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip)
    {
        if (!isEmptyArchive(path))
            return false;
        Close();
        m_password = password;
        m_protected = false;
        return true;
    }
    Close();
    m_archive = zip;
    m_password = password;
    m_protected = false;

    // Counted by walking the directory, so a count the archive misstates is never trusted.
    // A directory that cannot be walked to its end is no archive to read from.
    std::uint32_t count = 0;
    int at = unzGoToFirstFile(zip);
    for (; at == UNZ_OK; at = unzGoToNextFile(zip))
        ++count;
    if (at != UNZ_END_OF_LIST_OF_FILE)
    {
        Close();
        return false;
    }
    m_entryCount = count;

    if (m_entryCount > 0 && unzGoToFirstFile(zip) == UNZ_OK)
    {
        unz_file_info64 info{};
        if (currentInfo(zip, info) && (info.flag & 1) != 0 && !unlocks(zip, info, m_password))
            m_protected = true;
    }
    return true;
}

bool CZipPackage::GoToEntry(std::uint32_t index) const
{
    if (!m_archive || index >= m_entryCount)
        return false;
    unzFile zip = handle(m_archive);
    if (unzGoToFirstFile(zip) != UNZ_OK)
        return false;
    for (std::uint32_t i = 0; i < index; ++i)
        if (unzGoToNextFile(zip) != UNZ_OK)
            return false;
    return true;
}

bool CZipPackage::FindEntry(const std::string& name, std::uint32_t& index) const
{
    if (!m_archive)
        return false;
    unzFile zip = handle(m_archive);
    std::uint32_t i = 0;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK && i < m_entryCount; at = unzGoToNextFile(zip), ++i)
    {
        unz_file_info64 info{};
        std::string stored;
        if (!currentInfo(zip, info, &stored))
            return false;
        if (stored == name && info.size_filename == name.size())
        {
            index = i;
            return true;
        }
    }
    return false;
}

bool CZipPackage::ExtractEntry(std::uint32_t index, SPackageBuffer& out) const
{
    if (!GoToEntry(index))
        return false;
    unzFile zip = handle(m_archive);
    unz_file_info64 info{};
    if (!currentInfo(zip, info) || info.uncompressed_size > kMaxEntryBytes || info.compressed_size > kMaxEntryBytes)
        return false;
    const auto size = static_cast<std::uint32_t>(info.uncompressed_size);
    auto bytes = std::make_unique<std::uint8_t[]>(std::size_t{size} + 1);
    const bool ok = (info.flag & 1) != 0 ? readEncrypted(zip, info, m_password, bytes.get())
                                         : readPlain(zip, bytes.get(), size);
    if (!ok)
        return false;
    out.data = std::move(bytes);
    out.length = size;
    return true;
}

bool CZipPackage::ExtractEntryToString(std::uint32_t index, std::string& out) const
{
    out.clear();
    SPackageBuffer buffer;
    if (!ExtractEntry(index, buffer))
        return false;
    out.append(reinterpret_cast<const char*>(buffer.data.get()), buffer.length);
    return true;
}

bool CZipPackage::ExtractFile(const std::string& name, std::string& out) const
{
    std::uint32_t index = 0;
    return FindEntry(name, index) && ExtractEntryToString(index, out);
}

bool CZipPackage::ExtractFile(const std::string& name, SPackageBuffer& out) const
{
    std::uint32_t index = 0;
    return FindEntry(name, index) && ExtractEntry(index, out);
}

} // namespace halvane
