#include "model/DownloadedTriggers.h"

#include <cstdio>

#include "services/PromptService.h"

namespace halvane
{

std::string DownloadStampText(const SDateTime& utc)
{
    char text[80]; // room for any unsigned, though a date never needs it
    std::snprintf(text, sizeof text, "%02u-%02u-%04u T%02u_%02u_%02u", unsigned{utc.month}, unsigned{utc.day},
                  unsigned{utc.year}, unsigned{utc.hour}, unsigned{utc.minute}, unsigned{utc.second});
    return text;
}

std::string TriggerFileName(int sequence, const SDateTime& utc)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02i", sequence);
    return std::string("Trigger") + number + "_" + DownloadStampText(utc) + ".csv";
}

bool CreateDownloadedTriggersFolder(const std::filesystem::path& baseDir, int comPort, int address,
                                    const SDateTime& utc, std::filesystem::path& path)
{
    std::filesystem::path folder = baseDir;
    for (const std::string& level : {std::string("Downloaded Triggers"), "Com_" + std::to_string(comPort),
                                     "Node" + std::to_string(address), DownloadStampText(utc)})
    {
        folder /= level;
        std::error_code error;
        if (std::filesystem::is_directory(folder, error))
            continue;
        path = folder;
        std::filesystem::create_directory(folder, error);
        if (error || !std::filesystem::is_directory(folder, error))
            return false;
    }
    path = folder / "";
    return true;
}

int OpenTriggerFile(std::ofstream& file, const std::filesystem::path& folder, const std::string& name)
{
    if (file.is_open())
        file.close();
    const std::filesystem::path full = folder / name;
    file.clear();
    file.open(full, std::ios::binary | std::ios::out | std::ios::trunc);
    if (file.is_open())
        return 0;
    Prompt(nullptr, "Failed to download triggers.\n\nInvalid File: \n" + full.string(), "Download Failed",
           PromptButtons::Ok, PromptIcon::Warning);
    return -1;
}

} // namespace halvane
