/*
 * Speaks a framed request-and-answer protocol with a PIC boot loader over a byte port, and builds
 * the upgrade's verify, erase, write and run steps on it. Each request is framed, escaped and sent
 * by SendGetPacket, which also does the retries and checks the answer through readFrame. ReadPIC,
 * WritePIC and VerifyPIC shape requests and judge answers, and the steps call those or
 * SendGetPacket directly. Failures come back as negative codes that the steps pass up. No step
 * remembers another, so the caller decides their order.
 */
#include "firmware/ClassicBootloader.h"

#include <algorithm>

#include "firmware/MemoryFiles.h"
#include "services/IProgress.h"

namespace halvane::station
{
namespace
{
constexpr std::uint8_t kStx = 0x0F;
constexpr std::uint8_t kEtx = 0x04;
constexpr std::uint8_t kDle = 0x05;
constexpr std::size_t kLongestFrame = 600;

// Escaping lets the reader take a bare ETX as the end of the frame: a data byte 04 goes out as 05
// 04.
void putEscaped(std::vector<std::uint8_t>& out, std::uint8_t b)
{
    if (b == kStx || b == kEtx || b == kDle)
        out.push_back(kDle);
    out.push_back(b);
}

// The count is in blocks when a block is longer than one byte: 16 bytes in blocks of 8 give 2. The
// division drops a remainder, so the length must be a multiple of the block size. The address goes
// low byte first, 0x3FFFFE as FE FF 3F.
std::vector<std::uint8_t> header(const PicRequest& r)
{
    const std::uint32_t a = r.address;
    const std::uint8_t count = r.bytesPerBlock > 1 ? static_cast<std::uint8_t>(r.length / r.bytesPerBlock) : r.length;
    return {r.command, count, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a >> 16)};
}
} // namespace

std::vector<std::uint8_t> EncodePicFrame(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out = {kStx, kStx};
    unsigned sum = 0;
    for (std::uint8_t b : payload)
    {
        putEscaped(out, b);
        sum += b;
    }
    // The checksum covers the bytes before escaping. Payload 00 02 sums to 2, so the checksum is
    // FE and the frame is 0F 0F 00 02 FE 04.
    putEscaped(out, static_cast<std::uint8_t>(-sum));
    out.push_back(kEtx);
    return out;
}

bool PicBootClient::readFrame(std::vector<std::uint8_t>& payload)
{
    payload.clear();
    std::uint8_t b = 0;
    // Up to the opening STX STX; stray bytes before it are not ours.
    int stx = 0;
    // Bounds the hunt for the opening, so a line full of noise ends in failure instead of an
    // endless loop.
    std::size_t seen = 0;
    while (stx < 2)
    {
        if (m_port.Read(&b, 1) != 1 || ++seen > kLongestFrame)
            return false;
        stx = b == kStx ? stx + 1 : 0;
    }
    std::vector<std::uint8_t> body;
    for (;;)
    {
        if (m_port.Read(&b, 1) != 1 || body.size() > kLongestFrame)
            return false;
        if (b == kStx && body.empty())
            continue; // a third STX still opens the frame
        if (b == kEtx)
            break;
        // The byte after a DLE is stored untested, so an escaped ETX is data and does not end the
        // frame.
        if (b == kDle && m_port.Read(&b, 1) != 1)
            return false;
        body.push_back(b);
    }
    if (body.empty())
        return false;
    unsigned sum = 0;
    for (std::uint8_t x : body)
        sum += x;
    // The body still includes the checksum here, so an intact frame sums to 0 in its low eight
    // bits.
    if ((sum & 0xFF) != 0)
        return false;
    body.pop_back();
    payload = std::move(body);
    return true;
}

// Sends at least once, even with retries at 0. The payload must not be empty, since its first byte
// is compared with the answer's. An answer longer than `most` is cut to fit.
int PicBootClient::SendGetPacket(const std::vector<std::uint8_t>& payload, std::uint8_t* reply, std::size_t most,
                                 int retries)
{
    const std::vector<std::uint8_t> frame = EncodePicFrame(payload);
    for (int attempt = 0; attempt < std::max(1, retries); ++attempt)
    {
        // Drops a late answer to an earlier attempt, which could otherwise be taken for the answer
        // to this one.
        m_port.Purge();
        if (!m_port.Write(frame.data(), frame.size()))
            continue;
        std::vector<std::uint8_t> answer;
        if (!readFrame(answer) || answer.empty() || answer[0] != payload[0])
            continue;
        const std::size_t n = std::min(most, answer.size());
        std::copy_n(answer.begin(), n, reply);
        return static_cast<int>(n);
    }
    return PIC_NO_ANSWER;
}

int PicBootClient::ReadPIC(const PicRequest& r, std::uint8_t* data)
{
    // Room for the five echoed header bytes and the most data a one-byte length can ask for.
    std::uint8_t answer[5 + 255];
    const int got = SendGetPacket(header(r), answer, sizeof answer, r.retries);
    if (got < 0)
        return got;
    // A short or long answer is refused before anything is copied, so the caller's buffer stays
    // unchanged.
    if (got != 5 + r.length)
        return PIC_BAD_ANSWER;
    std::copy_n(answer + 5, r.length, data);
    return r.length;
}

int PicBootClient::WritePIC(const PicRequest& r, const std::uint8_t* data)
{
    std::vector<std::uint8_t> payload = header(r);
    payload.insert(payload.end(), data, data + r.length);
    std::uint8_t answer[8];
    const int got = SendGetPacket(payload, answer, sizeof answer, r.retries);
    if (got < 0)
        return got;
    // A successful write is answered by the command byte alone; a longer answer counts as failure.
    return got == 1 ? 1 : PIC_WRITE_FAILED;
}

int PicBootClient::VerifyPIC(const PicRequest& r, const std::uint8_t* data)
{
    std::vector<std::uint8_t> back(r.length);
    PicRequest read = r;
    // Reads count bytes, while the write request being checked may count blocks. Kept at 8, a
    // 16-byte request would ask for only 2 bytes.
    read.bytesPerBlock = 1;
    const int got = ReadPIC(read, back.data());
    if (got < 0)
        return got;
    return std::equal(back.begin(), back.end(), data) ? 1 : PIC_VERIFY_DIFFERS;
}

int ClassicBootloader::VerifyDevice(std::string* error)
{
    std::uint8_t version[10];
    if (m_client.SendGetPacket({0x00, 0x02}, version, sizeof version, 3) < 1)
    {
        *error = "Failed to obtain bootloader firmware version.";
        return -1;
    }
    PicRequest r;
    r.command = 1;
    r.length = 2;
    r.address = 0x3FFFFE;
    r.retries = static_cast<std::uint16_t>(m_retries);
    std::uint8_t id[2];
    if (m_client.ReadPIC(r, id) < 1)
    {
        *error = "Failed to obtain the base station's model number.";
        return -1;
    }
    // The low five bits of the id do not affect the match: bytes 20 04 make 0x0420, which shifted
    // right by 5 is 33.
    if (((id[1] * 256 + id[0]) >> 5) != kDeviceId)
    {
        *error = "Invalid base station model.";
        return -1;
    }
    return 0;
}

// Erases one 64-byte row per request, with `last` inclusive: 0x200 to 0x7FFF takes 504 requests,
// the final one at 0x7FC0. A failure stops at once and leaves the earlier rows erased.
int ClassicBootloader::EraseProgramRange(std::uint32_t first, std::uint32_t last, IProgress* progress)
{
    for (std::uint32_t address = first; address <= last;)
    {
        std::uint8_t answer[255];
        const int got =
            m_client.SendGetPacket({0x03, 0x01, static_cast<std::uint8_t>(address),
                                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16)},
                                   answer, sizeof answer, 5);
        if (got < 0)
            return got;
        address += kEraseStep;
        if (progress)
        {
            progress->SetText("Erasing: %ld", static_cast<long>(address));
            progress->PeekAndPump();
        }
    }
    return 1;
}

int ClassicBootloader::WriteMemoryFile(std::uint8_t bytesPerBlock, std::uint8_t bytesPerAddress, std::uint8_t command,
                                       const std::filesystem::path& file, IProgress* progress)
{
    std::vector<MemoryLine> lines;
    if (!ReadMemoryFile(file, &lines))
        return PIC_MEMORY_FILE;
    // One line that read back differently is reported even when later lines verify.
    int result = 1;
    for (const MemoryLine& line : lines)
    {
        PicRequest r;
        r.command = command;
        r.length = 16;
        // File addresses count bytes, but the device may count larger units: 0x20 at two bytes per
        // address becomes 0x10.
        r.address = line.address / bytesPerAddress;
        r.bytesPerBlock = bytesPerBlock;
        r.bytesPerAddress = bytesPerAddress;
        r.retries = static_cast<std::uint16_t>(m_retries);
        int code = m_client.WritePIC(r, line.data);
        if (code < 0)
            return code;
        // Each read command is one below its write command: 2 pairs with 1, and 5 with 4.
        r.command = static_cast<std::uint8_t>(command - 1);
        code = m_client.VerifyPIC(r, line.data);
        if (code == PIC_VERIFY_DIFFERS)
            result = PIC_VERIFY_FAILED_WRITTEN;
        else if (code < 0)
            return code;
        if (progress)
        {
            progress->SetText("Writing: %ld", static_cast<long>(r.address));
            progress->PeekAndPump();
        }
    }
    return result;
}

// The command set has no start command, so this writes a single zero byte to EEPROM address
// 0x7FFF. Success is 1, unlike VerifyDevice's 0.
int ClassicBootloader::RunApplication()
{
    PicRequest r;
    r.command = 5;
    r.length = 1;
    r.address = 0x7FFF;
    r.retries = static_cast<std::uint16_t>(m_retries);
    const std::uint8_t zero = 0;
    return m_client.WritePIC(r, &zero);
}
} // namespace halvane::station
