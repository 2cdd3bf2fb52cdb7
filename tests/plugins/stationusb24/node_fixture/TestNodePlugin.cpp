// A stand-in "Node" plug-in named like the default one, for the tests that load the base-station plug-in from a
// folder: it accepts every discovered model and serves page 0 of two known nodes.
#include <array>
#include <cstdint>

#include "model/CNode.h"
#include "model/NodePluginOps.h"
#include "plugin/PluginInterface.h"

namespace
{
int runCommand(QWidget*, CNode*, int command, int flag, int, int, void*)
{
    if (flag)
        return 0;
    switch (command)
    {
    case 32465: // apply a 32-bit model number
    case 32411: // match a legacy model number
    case 32450: // load the latest restore point
        return 0;
    default:
        return -1; // restore-point comparison: nothing changed
    }
}

// Words of page 0 by byte address: model family 46, option 48, serial 20/22, firmware 108, microcontroller 120.
int downloadPage(CNode* node, std::uint16_t page, std::uint16_t* words)
{
    if (page != 0)
        return 1;
    std::array<std::uint16_t, NODE_PAGE_WORDS> image{};
    image.fill(0xFFFF);
    const std::uint16_t address = node->m_address;
    if (address != 0x0101 && address != 0x0202)
        return 1;
    image[20 / 2] = 0x0001;
    image[22 / 2] = address; // serial 0x0001xxxx
    image[108 / 2] = address == 0x0101 ? 0x0A03 : 0x0902;
    image[120 / 2] = 31;
    for (int i = 0; i < 8; ++i)
        image[(150 + 10 * i) / 2] = 0x0101;
    for (int i = 0; i < NODE_PAGE_WORDS; ++i)
        words[i] = image[i];
    return 0;
}

const SNodePluginOps kOps = []
{
    SNodePluginOps ops{};
    ops.RunCommand = &runCommand;
    ops.DownloadPage = &downloadPage;
    return ops;
}();

PXChPlugin kDescriptor = {"Pellum 2.4 Ghz", "Node", 0, 1, "test stand-in", "tests", "tests", "", &kOps};
} // namespace

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost*)
{
    if (out)
        *out = &kDescriptor;
    return true;
}
