#pragma once
// What "Initialize Node" writes: the chosen model's default words, then the node's new identity, each step with the
// texts the window shows, and the sequence that writes them verified and restarts the node.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CNode;
class FeatureSet;
namespace halvane
{
class IProgress;
}

namespace pellum
{
// Item data of a model entry: a legacy model number (at most 10000), or family x 10000 + option.
inline constexpr std::uint32_t kModelEntryFamilyScale = 10000;
inline constexpr std::uint16_t kBlankWord = 0xAAAA;

struct InitializationChoice
{
    int modelType = 0;
    std::uint32_t modelEntry = 0;
    std::uint16_t radioBandCode = 31;
    std::uint16_t regionCode = 0;
    int channel = 15;
    std::uint32_t serial = 0;
    std::uint16_t address = 1;
};

// What lives across model changes in the window and what the sequence changes of it.
struct InitializationRates
{
    std::uint16_t rateCode = 113;
    std::uint16_t continuous = 0;
    // A change of the model in the window.
    void ModelChosen(int modelType);
};

struct InitializationStep
{
    enum class Kind
    {
        Word,        // verified with the generation's own access
        FramedWord,  // verified with the framed word access
        Float,       // two words, verified as a float
        EventDriven, // the event-driven defaults
        Polynomial,  // the polynomial defaults
        Fail,        // the sequence cannot go on: the failure text is the caption
    } kind = Kind::Word;
    std::uint16_t location = 0;
    std::uint16_t value = 0;
    float number = 0;
    std::string progress; // empty: none of its own
    std::string status;   // shown before the write; empty: left as it is ("-"), unless clearStatus
    std::string failure;  // the caption when the step fails; empty: none
    bool clearStatus = false;
    bool stepsBar = true;
};

// The address a serial number gives: the serial up to 65533, else serial mod 65534 + 1.
std::uint16_t AddressForSerial(std::uint32_t serial);
// 300 steps, 336 for the model with polynomials.
int InitializationProgressRange(int modelType);

// The whole sequence for the model with the node's firmware (the feature set judged for the chosen model).
std::vector<InitializationStep> BuildInitializationSteps(const InitializationChoice& choice,
                                                         const FeatureSet& features, InitializationRates& rates);

struct InitializationOutcome
{
    bool complete = false;
    std::string failure; // the caption to show; empty when none (cancelled, or a failure without a text)
};

// Sets the node's model and feature set to the choice, writes every step behind the progress window, and restarts
// the node after the last. `status` shows each step's status text. The link must be open.
InitializationOutcome RunInitialization(CNode* node, const InitializationChoice& choice,
                                        InitializationRates& rates, halvane::IProgress* progress,
                                        const std::function<void(const std::string&)>& status);
} // namespace pellum
