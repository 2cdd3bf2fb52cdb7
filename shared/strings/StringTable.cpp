/*
 * Holds the program's fixed texts in a map from number to text and hands them out by id. The
 * constructor fills the map from a list of pairs, and Load looks an id up in it. HostStringTable
 * builds the table of the program's texts on its first call and returns that same object on later
 * ones. It returns it as const, so lookups need no lock.
 */
#include "strings/StringTable.h"

namespace halvane
{

// The list is taken by value so that its texts can be moved into the map rather than copied again.
// Its order doesn't matter, since the map sorts by id.
StringTable::StringTable(std::vector<std::pair<unsigned, std::string>> entries)
{
    // emplace leaves an id that is already there alone, so of two entries with the same id the
    // first stays and the second is dropped without notice: with {401, "A"} before {401, "B"},
    // Load(401) gives "A".
    for (auto& [id, text] : entries)
        m_texts.emplace(id, std::move(text));
}

// Returns a copy, which the caller may change or keep without touching the table. An unknown id
// gives nothing rather than an empty string, so a missing entry can be told from an entry without
// text. In the table below, Load(422) gives "Range Test", while Load(423) gives nothing because
// the ids jump from 422 to 424.
std::optional<std::string> StringTable::Load(unsigned id) const
{
    auto it = m_texts.find(id);
    if (it == m_texts.end())
        return std::nullopt;
    return it->second;
}

const StringTable& HostStringTable()
{
    // A local static is built when control first reaches it, and the language makes other threads
    // that arrive meanwhile wait until it is complete. The groups below follow use and not number,
    // so the whole list has to be searched before an id is given to a new text: 712 stands between
    // 420 and 762, and 308 comes after 769.
    static const StringTable table({
        // Transport errors.
        {326, "Failed to open com port."},
        {327, "Failed attribute acquisition on com port."},
        {328, "Failed to flush buffers on com port."},
        {329, "Failed to set output speed on com port."},
        {330, "Failed to set input speed on com port."},
        {331, "Failed to set attributes on com port."},
        {332, "Failed to write data to com port."},
        {333, "Com Port has an invalid file descriptor."},
        {334, "Invalid number of bytes read from the com port."},
        {335, "Failed to close com port."},
        {336, "Com Port is currently in open."},
        {337, "Com Port timed out while attempting to read."},
        {338, "Failed to set timeout parameters on com port."},
        {339, "Invalid handle desired com port."},
        {340, "Unknown error on com."},
        // Radio-protocol errors.
        {352, "Invalid response from base station."},
        {353, "Invalid ping response from node."},
        {354, "Auto-balance value out of range."},
        {355, "Channel value out of range."},
        {356, "Failed to wake up node."},
        {357, "Failed to trigger the node."},
        {358, "Invalid checksum type provided."},
        {359, "Streaming completed on the node."},
        {360, "Invalid download checksum received."},
        {361, "Invalid value found in stream."},
        {362, "Requested page out of range."},
        {363, "Invalid response from node."},
        {364, "Hardware gain out of range."},
        {365, "Write confirmation failed."},
        {366, "Samples per data set out of range."},
        {367, "Datalogging sweep rate out of range."},
        {368, "Invalid channel activation value."},
        {369, "Channel offset out of range."},
        {370, "Bad read response."},
        {371, "User prematurely aborted trigger download."},
        {396, "Invalid read checksum received."},
        {768, "Arming of node failed."},
        {769, "Reading of device time failed."},
        // Dialogs of the device tree.
        {308, "Node number out of range"},
        {397, "Error"},
        {584, "OK"},
        {618, "Cancel"},
        {646, "Add Node - Com"},
        {648, "Add Base Station"},
        {717, "Scan Network"},
        {718, "Remove all nodes from the Controller before scan"},
        {719, "Starting node address can't be greater than the stopping node address."},
        {766, "Com Port:"},
        // Node commands: the lines logged around each radio command, followed by a number.
        {401, "Attempting to ping node"},
        {402, "Successfully pinged node"},
        {403, "Attempting to read EEPROM on node"},
        {404, "Successfully read EEPROM on node"},
        {405, "Attempting to write EEPROM on node"},
        {406, "Successfully wrote EEPROM on node"},
        {407, "Attempting to download page"},
        {408, "Successfully downloaded page"},
        {409, "Attempting to erase node"},
        {410, "Successfully erased node"},
        {411, "Attempting to trigger node with ID"},
        {412, "Successfully triggered node with ID"},
        {413, "Attempting to start streaming on node"},
        {414, "Attempting to sleep node"},
        {415, "Sleep command sent to node"},
        {416, "Attempting to wake node"},
        {417, "Attempting to auto-balance node"},
        {418, "Successfully auto-balanced node"},
        {419, "Attempting to write firmware line to node"},
        {420, "Successfully wrote firmware line to node"},
        {712, "Invalid reply to the download of page"},
        {762, "Attempting to stop node"},
        {763, "Successfully stopped node"},
        {764, "Stop not yet confirmed by node"},
        // Node commands: menu texts.
        {421, "Ping"},
        {422, "Range Test"},
        {424, "Sleep"},
        {425, "Wake"},
        {426, "Cycle Power"},
        {427, "Trigger Session"},
        {428, "Erase"},
        {431, "Download Triggers"},
        {433, "Browse downloaded data"},
        {539, "------ Node Ping ------"},
        {540, "------ Node Short Packet Test ------"},
        {541, "------ Node Long Packet Test ------"},
        {542, "------ Node Sleep ------"},
        {543, "------ Node Wake ------"},
        {544, "------ Node Trigger Session ------"},
        {545, "------ Node Erase ------"},
        {546, "------ Node Load Information ------"},
        {547, "------ Node Download Triggers ------"},
        {548, "------ Node Cycle Power ------"},
        {549, "Short Packet Range Test - Node"},
        {550, "Long Packet Range Test - Node"},
        {552, "Attempting Trigger - Node"},
        {553, "Attempting Erase - Node"},
        {555, "Good Pings:"},
        {556, "Bad Pings:"},
        {557, "Good Downloads:"},
        {558, "Bad Downloads:"},
        {560, "Waiting for trigger completion on node"},
        {561, "Checking for erase completion on node"},
        {562, "Initializing page download"},
        {765, "------ Stop Node ------"},
        // Plug-in binding errors.
        {372, "No communication plugin associated with the object."},
        {373, "No base station plugin associated with the object."},
        {374, "No node plugin associated with the object."},
    });
    // The reference stays good until static objects are destroyed at exit, so callers can keep a
    // pointer to the table.
    return table;
}

} // namespace halvane
