#pragma once
// In-memory images of groups of node EEPROM words. A dialog fills one from the node or from saved words, edits
// it, and writes back only the locations that changed.
#include <array>
#include <cstdint>
#include <map>

class CNode;
namespace halvane
{
class IProgress;
}

struct SEepromValue
{
    std::uint16_t address = 0;
    std::uint16_t value = 0;
    bool dirty = false;
};

class NodeEEprom
{
  public:
    NodeEEprom() = default;
    NodeEEprom(const NodeEEprom&) = default;
    NodeEEprom& operator=(const NodeEEprom&) = default;

    virtual bool ReadFromNode(CNode* node, halvane::IProgress* progress) = 0;
    virtual bool LoadFromValues(const std::uint16_t* values, std::uint16_t firstAddress) = 0;
    // Writes every flagged location, verified, in ascending address order; stops at the first failure.
    virtual bool Commit(CNode* node, halvane::IProgress* progress, bool showStatus);
    virtual void SetValue(std::uint16_t address, std::uint16_t value);
    virtual void SetValueClean(std::uint16_t address, std::uint16_t value);
    virtual bool GetValue(std::uint16_t address, std::uint16_t* value) const;
    virtual int GetDirtyCount() const;
    // Adds a clean location; one already present stays as it is.
    virtual void Insert(std::uint16_t address, std::uint16_t value);
    // False when the user cancelled in the window.
    virtual bool StepProgress(halvane::IProgress* progress);
    virtual void MarkAllDirty();

    bool IsDirty(std::uint16_t address) const;
    std::size_t size() const { return m_locations.size(); }
    const std::map<std::uint16_t, SEepromValue>& locations() const { return m_locations; }

  protected:
    ~NodeEEprom() = default;
    // Reads one word with the retrying read, then steps the progress; false on failure or cancel.
    bool readStep(CNode* node, std::uint16_t address, std::uint16_t* value, halvane::IProgress* progress);

    std::map<std::uint16_t, SEepromValue> m_locations;
    std::int32_t m_dirtyCount = 0;
};

class EE_Polynomial : public NodeEEprom
{
  public:
    bool ReadFromNode(CNode* node, halvane::IProgress* progress) override;
    bool LoadFromValues(const std::uint16_t* values, std::uint16_t firstAddress) override;
    void SetDefaults();
    bool WriteDefaults(CNode* node, halvane::IProgress* progress);
    int GetStepCount() const { return 35; }
};

class EE_EventDriven : public NodeEEprom
{
  public:
    bool ReadFromNode(CNode* node, halvane::IProgress* progress) override;
    bool LoadFromValues(const std::uint16_t* values, std::uint16_t firstAddress) override;
    void SetDefaults();
    bool WriteDefaults(CNode* node, halvane::IProgress* progress);
    int GetStepCount() const { return 36; }
    void ClearInvertFlags() { m_invertDirection.fill(false); }
    void SetInvertFlag(int index);

  private:
    std::uint16_t correctedDirection(std::uint16_t channel, std::uint16_t direction) const;
    std::array<bool, 8> m_invertDirection{};
};
