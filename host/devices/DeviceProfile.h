#pragma once
// config.xml: the device tree between runs, as plain records. The writer streams the text of the records it is
// given, a few at a time, so a large network is never held as one text; the file is replaced atomically, so a
// crash or a full disk leaves the previous profile whole. Reading gives the same records; the page decides what to
// create from them (and verifies every base station it restores).
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "util/AtomicFile.h"

class CBasestation;
class CNode;

namespace halvane
{
struct ProfileBasestation
{
    int port = 0;
    std::optional<int> baudRate; // present only when the rate was known
    std::string label;
    std::optional<std::string> pluginCategory; // both found in the reader's order: the plug-in to bind
    std::optional<std::string> pluginName;
    // What the file names wherever it stands, kept for the next save while no plug-in has been bound.
    std::optional<std::string> storedCategory;
    std::optional<std::string> storedName;
    std::optional<int> model;
    std::optional<int> model6xxx;
    std::optional<int> modelClass;
    std::optional<unsigned> timeout;
    std::optional<int> eepromProtocol;
    std::vector<std::uint16_t> nodeAddresses; // written in ascending order, read and not used
    std::optional<std::uint32_t> serialNumber; // the one it answered with when last verified
    std::optional<std::string> device;         // the device it was found on
    bool operator==(const ProfileBasestation&) const = default;
};

struct ProfileChannel
{
    int number = 0;
    std::string label;
    int equation = 0;
    int unit = 0;
    float slope = 1.0f;
    float offset = 0.0f;
    bool operator==(const ProfileChannel&) const = default;
};

struct ProfileNode
{
    int address = 0;
    std::uint32_t serialNumber = 0;
    int modelNumber = 0;
    int modelFamily = 0;
    int modelOption = 0xAAAA;
    int microcontroller = 0;
    int firmwareMajor = 0;
    int firmwareMinor = 0;
    int eepromProtocol = 0;
    std::string nodeType; // the model's name; read and not used
    unsigned long long key = 0; // the tree item; read and not used
    std::string label;
    std::string pluginCategory;
    std::string pluginName;
    bool identified = false;
    std::optional<int> state;
    int txBasestation = 0;
    int rxBasestation = 0;
    // Graphing
    std::optional<std::string> graphTitle;
    std::optional<int> cachedData;
    std::optional<std::string> xLabel;
    std::optional<std::string> yLabel;
    std::optional<bool> autoScale;
    std::optional<int> displayMin;
    std::optional<int> displayMax;
    std::vector<ProfileChannel> channels;
    std::optional<int> thermoType;
    bool cache = false;
    std::optional<int> frequency;
    std::optional<int> rssi;
    std::optional<bool> flashLogging;
    bool operator==(const ProfileNode&) const = default;
};

struct ProfileContents
{
    std::vector<ProfileBasestation> basestations;
    std::vector<ProfileNode> nodes;
    // What the file holds that the reading did not take: "Node" elements (before a later base station, without the
    // elements a node needs, or inside an element the reader does not know), and other elements under the root.
    std::size_t nodesNotRead = 0;
    std::size_t othersNotRead = 0;
    bool ReadWhole() const { return nodesNotRead == 0 && othersNotRead == 0; }
    bool operator==(const ProfileContents&) const = default;
};

inline constexpr char kProfileHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Writes the text of a profile record by record to `out`, in pieces of about `piece` bytes. The fingerprint
// covers all of the text but the "Key" elements, which name this run's tree items: two trees that differ only in
// those give the same fingerprint, and so does the text of a file they were written to (ProfileFingerprint).
// A 64-bit hash of a text fed in pieces: any cut of the same text gives the same value. It takes eight bytes a
// step, as a tree's text at exit is hundreds of megabytes.
class TextHash
{
  public:
    void Feed(std::string_view part);
    std::uint64_t Value() const;

  private:
    std::uint64_t m_hash = 0x6a09e667f3bcc908ull;
    std::uint64_t m_pending = 0;
    unsigned m_pendingBytes = 0;
    std::uint64_t m_length = 0;
};

class ProfileTextWriter
{
  public:
    using Output = std::function<void(std::string_view)>;
    explicit ProfileTextWriter(Output out, std::size_t piece = 32 * 1024);
    // A writer of node records alone, for the middle of another writer's text: no header, no "Key" elements;
    // what it writes is handed to that writer's Fingerprinted.
    static ProfileTextWriter Fragment(Output out, std::size_t piece = 32 * 1024);
    void Basestation(const ProfileBasestation& base); // all base stations before the first node
    void Node(const ProfileNode& node);
    void Finish(); // the root's end, and what is still held; for a fragment, only what is held
    // Node records made by a fragment writer, taken into the fingerprint as if written here; not written out.
    void Fingerprinted(std::string_view fragment);
    std::uint64_t Fingerprint() const; // of what was given so far

  private:
    void text(std::string_view part);     // fingerprinted
    void unhashed(std::string_view part); // written only
    void element(int depth, std::string_view name, std::string_view value);
    void element(int depth, std::string_view name, long long value);
    void open(int depth, std::string_view name);
    void close(int depth, std::string_view name);
    char* room(std::size_t bytes); // at the buffer's end, to be written
    void begin();
    void flush();

    Output m_out;
    std::size_t m_piece;
    std::string m_buffer;
    std::size_t m_unhashedFrom = 0; // the buffer from here is fingerprinted when it leaves
    TextHash m_hash;
    bool m_begun = false;
    bool m_empty = true;
    bool m_fragment = false;
};

// Node records in their order: the tree's nodes, copied where their text is made, then records made already.
struct ProfileNodeBatch
{
    std::vector<CNode*> nodes;
    std::vector<ProfileNode> records;
    bool empty() const { return nodes.empty() && records.empty(); }
};

// The fingerprint of the profile text of `bases` and the nodes `next` gives batch by batch until it gives none,
// as ProfileTextWriter would make it; the records are copied and their text made on up to `threads` threads
// beside the caller, which alone calls `next` and must keep the nodes it gives in place until the end.
std::uint64_t ProfileFingerprintOf(const std::vector<ProfileBasestation>& bases,
                                   const std::function<ProfileNodeBatch()>& next, unsigned threads);

// The fingerprint of a profile file's text, as ProfileTextWriter gives it for the same text.
std::uint64_t ProfileFingerprint(std::string_view text);

// The whole file, header line included.
std::string BuildProfileText(const std::vector<const CBasestation*>& basestations,
                             const std::vector<const CNode*>& nodes);
// What the profile keeps of a base station or a node. The caller makes sure no other thread changes it meanwhile.
ProfileBasestation SnapshotBasestation(const CBasestation& base);
ProfileNode SnapshotNode(CNode& node); // builds the node's feature set when it has none yet

// Elements are looked up forward from the last one found, so they must stand in the writer's order. Empty when the
// text is not XML, or when `cancel` was set meanwhile. The root's children are parsed about `piece` bytes at a time,
// several pieces side by side, each from a copy of its own: the XML nodes of a large profile are never all held at
// once, nor the text twice. 0 parses the whole text in one, where it lies (and changed).
inline constexpr std::size_t kProfileParsePiece = 1u << 20;
// `fingerprint`, where given, receives ProfileFingerprint of the text, taken while it is parsed.
std::optional<ProfileContents> ParseProfileText(std::string text, const std::atomic<bool>* cancel = nullptr,
                                                std::size_t piece = kProfileParsePiece,
                                                std::uint64_t* fingerprint = nullptr);

// A profile file as it was read: whether it could be, its text's fingerprint, and what it holds (empty when it is
// not XML or the reading was cancelled).
struct ProfileFile
{
    FileRead read;
    std::uint64_t fingerprint = 0;
    std::optional<ProfileContents> contents;
};
// Reads and parses the file as readRegularFile and ParseProfileText do, going through each part of the text while
// the rest is still read, `block` bytes at a time.
inline constexpr std::size_t kProfileReadBlock = 1u << 20;
// A file of `passedFrom` bytes or more gives back the pages of its text that the reading has gone past.
inline constexpr std::size_t kProfilePassedFrom = std::size_t{32} << 20;
ProfileFile ReadProfileFile(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr,
                            std::size_t piece = kProfileParsePiece, std::size_t block = kProfileReadBlock,
                            std::size_t passedFrom = kProfilePassedFrom);

// Empty on success, else the reason; the old file is untouched on failure.
std::string WriteProfileFile(const std::filesystem::path& path, const std::string& text);
} // namespace halvane
