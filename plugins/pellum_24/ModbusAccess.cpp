/*
 * Reads and writes registers of a Modbus slave through the node's radio link. One template reads
 * and one writes; the typed functions only choose the value type. Each exchange purges the port,
 * sends the request, waits for the start byte as acknowledgement and then reads and checks the
 * reply, so a failure at one step ends it with that step's code. The two retrying helpers instead
 * call the node's own methods and repeat them until they work, the user cancels or the user gives
 * up.
 */
#include "ModbusAccess.h"

#include <array>
#include <cstring>

#include "NodeWire.h"
#include "PellumHost.h"
#include "PortExchange.h"
#include "RadioCommands.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace pellum
{
namespace
{
// Sends the bit pattern, not a converted number: the float 1.0 becomes 3F 80 00 00. T may be at
// most 4 bytes, the size of bits, and a 2-byte value lands in the low half because the host is
// little-endian.
template <class T> void appendBigEndian(Bytes& out, T value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    for (int i = static_cast<int>(sizeof value) - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The inverse of appendBigEndian for 4-byte types; p must have sizeof(T) readable bytes.
template <class T> T readBigEndian(const std::uint8_t* p)
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits = bits << 8 | p[i];
    T value{};
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The request and its acknowledgement: the port purged twice around the reply margin, the request written and the
// start byte read; `failure` logged and `failureCode` returned when the acknowledgement is not the start byte.
int requestAndAck(PortExchange& x, const Bytes& request, const char* failure, int failureCode)
{
    if (int r = x.Purge())
        return r;
    // Set before the request goes out and left in place, so that the reply read by the caller has
    // the same margin; the caller restores the timeout.
    x.SetMargin(230);
    x.base()->m_comm.Purge();
    if (int r = x.Write(request))
        return r;
    std::uint8_t ack = 0;
    std::size_t got = 0;
    if (int r = x.Read(&ack, 1, &got))
        return r;
    // Silence and a wrong byte are treated alike. Errors of the port calls above return their own
    // code without this log line.
    if (got != 1 || ack != kStartByte)
    {
        Log(0, 1, failure);
        return failureCode;
    }
    return 0;
}

// Appends count values to the vector without clearing it. Values are added only after the whole
// reply has passed its check, so a failed read leaves the vector as it was.
template <class T>
int readRegisters(CNode* node, ModbusType type, int reg, std::vector<T>* values, int function, int count, int slave)
{
    PortExchange x(node);
    if (!x.ok())
        return x.missingCode();
    Log(6, 0, "Attempting to read register on node " + std::to_string(node->m_address));
    // Refused before anything is written to the port, because count is later cut to 16 bits for
    // the request and also sizes the reply buffer.
    if (count < 0 || static_cast<std::size_t>(count) > ModbusMaxReadCount(type))
    {
        Log(0, 1, "Failed to read the ModBus register: " + std::to_string(count) + " values do not fit one packet");
        return kErrBadRead;
    }
    const Bytes request =
        BuildModbusRead(node->m_address, type, static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(function),
                        static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(count));
    if (int r = requestAndAck(x, request, "Failed to read the ModBus register", kErrBadRead))
        return r;
    std::size_t got = 0;
    // The expected length follows from type and count. A shorter reply is not rejected here: got
    // goes to the check, which decides.
    const std::size_t length = ModbusReadReplyLength(type, static_cast<std::uint16_t>(count));
    Bytes packet(length, 0);
    if (int r = x.Read(packet.data(), length, &got))
        return r;
    x.RestoreTimeout();
    switch (CheckModbusReadReply(packet, got, node->m_address, type, static_cast<std::uint8_t>(slave),
                                 static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(count)))
    {
    case ModbusReplyForm::NotThisReply:
    {
        // A reply that does not fit may be a failure report, so its bytes are parsed for the text
        // to log and the code to return.
        const ModbusFailure f = ParseModbusFailure(packet, got, true, node->m_address, static_cast<std::uint16_t>(reg));
        Log(0, 1, f.text);
        return f.code;
    }
    case ModbusReplyForm::BadChecksum:
        Log(0, 1, ErrorText(kErrReadChecksum));
        return kErrReadChecksum;
    case ModbusReplyForm::Ok:
        break;
    }
    const std::size_t width = ModbusWidth(type);
    for (int i = 0; i < count; ++i)
    {
        // The values start at byte 12 of the reply and lie width bytes apart: at width 4, the
        // value with index 2 starts at byte 20.
        const std::uint8_t* p = packet.data() + 12 + width * static_cast<std::size_t>(i);
        // Two-byte values are joined directly: FF FE gives 65534, which as a signed 16-bit value
        // is -2.
        if constexpr (sizeof(T) == 2)
            values->push_back(static_cast<T>(p[0] << 8 | p[1]));
        else
            values->push_back(readBigEndian<T>(p));
    }
    Log(6, 0, "Successfully read register from node " + std::to_string(node->m_address));
    return 0;
}

// Sends values from the vector in one packet and waits for the confirmation. All of them must fit,
// as nothing is split over several packets.
template <class T>
int writeRegisters(CNode* node, ModbusType type, int reg, const std::vector<T>* values, int function, int count,
                   int slave)
{
    PortExchange x(node);
    if (!x.ok())
        return x.missingCode();
    Log(6, 0, "Attempting to write register on node " + std::to_string(node->m_address));
    // The smaller of count and the vector's size is sent: a count of 5 with 3 values sends 3. A
    // negative count or a null vector gives 0, so the loop below never reads past the end.
    const std::size_t n =
        values ? std::min<std::size_t>(static_cast<std::size_t>(count < 0 ? 0 : count), values->size()) : 0;
    if (n > ModbusMaxWriteCount(type))
    {
        Log(0, 1, "Failed to write the ModBus register: " + std::to_string(n) + " values do not fit one packet");
        return kErrWriteNotConfirmed;
    }
    Bytes data;
    for (std::size_t i = 0; i < n; ++i)
        appendBigEndian(data, (*values)[i]);
    const Bytes request = BuildModbusWrite(node->m_address, type, static_cast<std::uint8_t>(slave),
                                           static_cast<std::uint8_t>(function), static_cast<std::uint16_t>(reg), data);
    if (int r = requestAndAck(x, request, "Failed to write the ModBus register", kErrWriteNotConfirmed))
        return r;
    std::size_t got = 0;
    // Two bytes larger than the 15 of a confirmation, so the rest of a failure reply can be added
    // in place.
    Bytes packet(17, 0);
    if (int r = x.Read(packet.data(), 15, &got))
        return r;
    x.RestoreTimeout();
    if (got < 15)
    {
        // A failure reply is 17 bytes; the first 15 are here, and the failure parser needs the rest.
        Log(0, 1, "Failed to write the ModBus register");
        return kErrWriteNotConfirmed;
    }
    switch (CheckModbusWriteReply(packet, got, node->m_address, static_cast<std::uint8_t>(slave),
                                  static_cast<std::uint16_t>(reg)))
    {
    case ModbusReplyForm::NotThisReply:
    {
        std::size_t more = 0;
        // The two extra bytes are fetched only when byte 2 is 0x02, under a short margin. The
        // result of that read is ignored, since got + more tells the parser how many bytes really
        // came.
        if (packet[2] == 0x02)
        {
            x.SetMargin(20);
            x.Read(packet.data() + 15, 2, &more, false);
            x.RestoreTimeout();
        }
        const ModbusFailure f =
            ParseModbusFailure(packet, got + more, false, node->m_address, static_cast<std::uint16_t>(reg));
        Log(0, 1, f.text);
        return f.code;
    }
    case ModbusReplyForm::BadChecksum:
        Log(0, 1, ErrorText(kErrReadChecksum));
        return 816;
    case ModbusReplyForm::Ok:
        break;
    }
    Log(6, 0, "Successfully wrote register on node " + std::to_string(node->m_address));
    return 0;
}

// Without a progress window there is nothing to pump and nothing to cancel.
bool pumpCancelled(halvane::IProgress* progress)
{
    if (!progress)
        return false;
    progress->PeekAndPump(true);
    return progress->Cancelled();
}

// Repeats call until it returns 0. After 11 failures in a row the user is asked; Yes starts a new
// round of 11, anything else returns the last error. Cancel is checked before the first attempt
// and after each one.
template <class Call>
int withRetry(halvane::IProgress* progress, bool showStatus, const std::string& status, const char* question,
              Call&& call)
{
    if (progress && showStatus)
    {
        progress->SetText(status);
        progress->StepIt();
    }
    if (pumpCancelled(progress))
        return -1;
    int failures = 0;
    for (;;)
    {
        const int r = call();
        if (r == 0)
        {
            // A Cancel during this pause turns a success into -1, so after a write -1 does not
            // mean that the register is unchanged.
            halvane::ModelPause(std::chrono::milliseconds(100));
            return pumpCancelled(progress) ? -1 : 0;
        }
        if (pumpCancelled(progress))
            return -1;
        if (++failures >= kModbusTriesPerRound)
        {
            const auto answer = halvane::Prompt(nullptr, question, "Error", halvane::PromptButtons::YesNo,
                                                halvane::PromptIcon::Warning);
            if (answer != halvane::PromptAnswer::Yes)
                return r;
            failures = 0;
        }
    }
}
} // namespace

int ReadModbusInt16(CNode* node, int reg, std::vector<std::int16_t>* values, int function, int count, int slave)
{
    return readRegisters(node, ModbusType::Int16, reg, values, function, count, slave);
}
int ReadModbusInt32(CNode* node, int reg, std::vector<std::int32_t>* values, int function, int count, int slave)
{
    return readRegisters(node, ModbusType::Int32, reg, values, function, count, slave);
}
int ReadModbusFloat(CNode* node, int reg, std::vector<float>* values, int function, int count, int slave)
{
    return readRegisters(node, ModbusType::Float, reg, values, function, count, slave);
}
// Takes unsigned values where the read gives signed ones; the bits are the same, so 65535 is sent
// as FF FF and would read back as -1.
int WriteModbusInt16(CNode* node, int reg, const std::vector<std::uint16_t>* values, int function, int count, int slave)
{
    return writeRegisters(node, ModbusType::Int16, reg, values, function, count, slave);
}
int WriteModbusInt32(CNode* node, int reg, const std::vector<std::int32_t>* values, int function, int count, int slave)
{
    return writeRegisters(node, ModbusType::Int32, reg, values, function, count, slave);
}
int WriteModbusFloat(CNode* node, int reg, const std::vector<float>* values, int function, int count, int slave)
{
    return writeRegisters(node, ModbusType::Float, reg, values, function, count, slave);
}

int ReadModbusRegisterWithRetry(CNode* node, int reg, std::vector<std::int16_t>* values, halvane::IProgress* progress,
                                bool showStatus, int function, int count, int slave)
{
    return withRetry(progress, showStatus, "Reading Register " + std::to_string(reg),
                     "Failed to read register.  Continue Trying?",
                     [&] { return node->ReadModbusInt16(reg, values, function, count, slave); });
}

// The values are taken by copy, and each attempt is handed the address of that one copy, which
// lives until the retries are over.
int WriteModbusRegisterWithRetry(CNode* node, int reg, std::vector<std::uint16_t> values, halvane::IProgress* progress,
                                 bool showStatus, int function, int count, int slave)
{
    return withRetry(progress, showStatus, "Writing Register " + std::to_string(reg),
                     "Failed to write register.  Continue Trying?",
                     [&] { return node->WriteModbusInt16(reg, &values, function, count, slave); });
}
} // namespace pellum
