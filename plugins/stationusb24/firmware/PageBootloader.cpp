/*
 * Erases and writes a base station's flash and data EEPROM over a boot port, one acknowledged
 * packet at a time. The packet builders share packet(), send() repeats a packet until it is
 * acknowledged, and WriteImagePages runs through a FirmwareImage with both. It does no handshake
 * of its own; VerifyBootloader is a separate call for that. A null progress is allowed throughout.
 */
#include "firmware/PageBootloader.h"

#include "model/Pause.h"
#include "services/IProgress.h"

using namespace std::chrono_literals;

namespace halvane::station
{
namespace
{
constexpr std::uint8_t kHandshake = 0xC1;
constexpr std::uint8_t kAck = 'K';
constexpr int kPageBytes = 64;

std::vector<std::uint8_t> packet(std::uint32_t address, std::uint8_t command, const std::uint8_t* payload,
                                 std::size_t length)
{
    // The count takes in the checksum, hence length + 1: a page packet says 65 and is 70 bytes
    // long.
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), command, static_cast<std::uint8_t>(length + 1)};
    for (std::size_t i = 0; i < length; ++i)
        p.push_back(payload[i]);
    unsigned sum = 0;
    for (std::uint8_t b : p)
        sum += b;
    // An erase at 0x001000 is 00 10 00 01 01, which sums to 0x12, so the checksum is 0xEE.
    p.push_back(static_cast<std::uint8_t>(-sum));
    return p;
}

void pump(IProgress* progress)
{
    if (progress)
        progress->PeekAndPump();
}
} // namespace

std::vector<std::uint8_t> PageBootloader::ErasePacket(std::uint32_t byteAddress)
{
    return packet(byteAddress, 0x01, nullptr, 0);
}

std::vector<std::uint8_t> PageBootloader::WritePacket(std::uint32_t byteAddress, const std::uint8_t* page64)
{
    return packet(byteAddress, 0x02, page64, kPageBytes);
}

std::vector<std::uint8_t> PageBootloader::EepromPacket(std::uint32_t address, std::uint8_t value)
{
    return packet(address, 0x04, &value, 1);
}

bool PageBootloader::VerifyBootloader()
{
    for (int sends = 1;; ++sends)
    {
        const bool written = m_port.Write(&kHandshake, 1);
        // The last handshake goes out unanswered: a boot loader that has not answered six is not there.
        if (sends == kHandshakeSends)
            return false;
        if (!written)
            continue;
        std::uint8_t b = 0;
        std::size_t got = m_port.Read(&b, 1);
        // One more read after a short pause gives a slow answer a chance before the next handshake
        // goes out.
        if (got == 0)
        {
            ModelPause(25ms);
            got = m_port.Read(&b, 1);
        }
        if (got == 1 && (b == '>' || b == 'M'))
        {
            std::uint8_t rest[4];
            // The bytes after the first are taken off the port so that send() does not read one of
            // them as the answer to its packet. How many came is not checked.
            m_port.Read(rest, sizeof rest);
            return true;
        }
    }
}

bool PageBootloader::send(const std::vector<std::uint8_t>& p)
{
    // A failed write, no answer and a byte other than 'K' each cost one attempt, and the whole
    // packet is sent again.
    for (int attempt = 0; attempt < kPacketAttempts; ++attempt)
    {
        if (!m_port.Write(p.data(), p.size()))
            continue;
        std::uint8_t b = 0;
        if (m_port.Read(&b, 1) == 1 && b == kAck)
            return true;
    }
    return false;
}

int PageBootloader::WriteImagePages(const FirmwareImage& image, const PageWriteSteps& steps, IProgress* progress)
{
    const DeviceGeometry& g = image.Geometry();
    // Bytes left from earlier traffic would be read as the answer to the first packet.
    m_port.Purge();
    // Used erase blocks count in full, since all their pages are written, and each given EEPROM
    // byte counts as one.
    long total = static_cast<long>(image.ErasedBlocksUsed()) * g.EraseBlockBytes();
    if (steps.writeEeprom)
        total += image.EepromBytesGiven();
    // Keeps the division in advance() defined when there is nothing to write.
    if (total <= 0)
        total = 1;
    long written = 0;
    int shown = 0;
    auto advance = [&](long bytes)
    {
        written += bytes;
        // With 2048 bytes in total, sixteen pages give 1024 * 100 / 2048 = 50.
        const int percent = static_cast<int>(written * 100 / total);
        if (percent >= shown)
        {
            if (progress)
                progress->SetPos(percent);
            shown = percent;
        }
        pump(progress);
    };
    if (steps.erase && steps.eraseFlash)
    {
        if (progress)
        {
            progress->SetText("Erasing flash.  Cancel prohibited at this point.");
            progress->EnableCancel(false);
            progress->StepIt();
        }
        pump(progress);
        for (int b = 0; b < image.EraseBlockCount(); ++b)
        {
            // Blocks the image does not use are neither erased nor written.
            if (!image.EraseBlockUsed(b))
                continue;
            pump(progress);
            if (!send(ErasePacket(static_cast<std::uint32_t>(b * g.EraseBlockBytes()))))
                return -1;
            // Flash pages are written only here, right after their own block was erased; without
            // the erase step no page goes out.
            if (!steps.writeFlash)
                continue;
            if (progress)
                progress->SetText("Writing firmware page %i. Cancel is prohibited.", b);
            pump(progress);
            // With 16 pages to a block, block 2 covers pages 32 to 47, and page 32 starts at
            // 0x800. WritePacket takes 64 bytes whatever the geometry says, so PageBytes() has to
            // be 64 for the pages to join up.
            for (int p = b * g.pagesPerEraseBlock; p < (b + 1) * g.pagesPerEraseBlock; ++p)
            {
                pump(progress);
                const auto address = static_cast<std::uint32_t>(p * g.PageBytes());
                if (!send(WritePacket(address, image.Program().data() + address)))
                    return -1;
                advance(kPageBytes);
            }
        }
    }
    if (steps.writeEeprom)
    {
        for (int e = 0; e < g.eepromBytes; ++e)
        {
            // EEPROM bytes the image does not give are not sent, so they are left as they are.
            if (!image.EepromGiven(e))
                continue;
            pump(progress);
            if (progress)
                progress->SetText("Writing eeprom %i", e);
            pump(progress);
            if (!send(EepromPacket(static_cast<std::uint32_t>(e), image.Eeprom()[static_cast<std::size_t>(e)])))
                return -1;
            advance(1);
        }
    }
    return 1;
}
} // namespace halvane::station
