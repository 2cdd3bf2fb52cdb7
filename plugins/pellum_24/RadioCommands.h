#pragma once
// The node radio commands: the bodies of the table slots that exchange one command with one node through its base
// station. Each leaves the port's read time-out at the base station's normal value and holds the port lock for
// the whole exchange.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CNode;

namespace pellum
{
inline constexpr int kUpgradeFlagLocation = 238;
inline constexpr int kCyclePowerLocation = 250;

int PingShort(CNode* node);
int Ping(CNode* node, std::uint8_t* reply, int report);
int QuickPing(CNode* node, int);
int SetTime(CNode* node);
int ReadTime(CNode* node, void* time);
int ArmForFirmwareUpgrade(CNode* node);
int DisarmFirmwareUpgrade(CNode* node);
int ArmForDatalogging(CNode* node, std::string text);
int TriggerArmedDatalogging(CNode* node);
int DisarmDatalogging(CNode* node);
int ReadEepromV1(CNode* node, int address, std::uint16_t* value);
int ReadEepromV2(CNode* node, int address, std::uint16_t* value, int quiet);
int ReadEepromV3(CNode* node, int address, std::uint16_t* value, int quiet);
int WriteEepromV1(CNode* node, int address, std::uint16_t value);
int WriteEepromV2(CNode* node, int address, std::uint16_t value);
int WriteEepromV3(CNode* node, int address, std::uint16_t value);
int ReadEepromWord(CNode* node, int address, std::uint16_t* value);
int WriteEepromWord(CNode* node, int address, std::uint16_t value);
int ReadEepromFloat(CNode* node, int address, float* value);
int WriteEepromFloat(CNode* node, int address, float value);
int DownloadPage(CNode* node, std::uint16_t page, std::uint16_t* words);
int WriteFirmwareRecord(CNode* node, int page, int record, const std::uint8_t* records);
int WriteLine(CNode* node, int page, int offset, const std::uint8_t* data, int* status);
int CyclePower(CNode* node);
int Erase(CNode* node);
int TriggerNode(CNode* node, int triggerId, std::uint8_t* reply);
int StartStream(CNode* node, int mode);
int StartStreamFramed(CNode* node, int, void*);
int ReadStream(CNode* node, std::vector<std::uint16_t>* values, int channels);
int Sleep(CNode* node);
int Wake(CNode* node);
int AutoBalance(CNode* node, int channel, int target);
int ShuntCalibrate(CNode* node, int channel, float, float, float, float* result);
int StopNode(CNode* node);
int CancelStop(CNode* node);
int PollStopStatus(CNode* node, int* state);

// Which answers PollStopStatus logs on this thread while one is held: a command that logs its own outcome keeps the
// answer's line out of the log (and a wake, which uses the stop machinery, is no stop to the user).
class StopAnswerLines
{
  public:
    enum Kept
    {
        All,
        PendingOnly, // "not yet confirmed", but not the answer the outcome line reports
        None
    };
    explicit StopAnswerLines(Kept kept);
    ~StopAnswerLines();
    StopAnswerLines(const StopAnswerLines&) = delete;
    StopAnswerLines& operator=(const StopAnswerLines&) = delete;
    static Kept Current();

  private:
    Kept m_previous;
};
int SendSamplingStart(CNode* node, bool synchronized, bool forceEcho);
// How long the sampling start waits for a port another thread holds (10 s unless set).
void SetSamplingStartLockWait(std::chrono::milliseconds wait);

// Error codes of this layer beyond the transport's.
enum : int
{
    kErrBadPing = 770,
    kErrWake = 773,
    kErrStreamEnded = 777,
    kErrStream = 778,
    kErrInvalidResponse = 781,
    kErrWriteNotConfirmed = 783,
    kErrBadRead = 788,
    kErrBadPageReply = 789,
    kErrReadChecksum = 808,
    kErrPageChecksum = 809,
    kErrArming = 821,
    kErrTime = 822,
    kErrSamplingEcho = 832,
    kErrShortRead = 521,
    kErrPortBusy = 529,
    kErrReadTimedOut = 530,
};
} // namespace pellum
