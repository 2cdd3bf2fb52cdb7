#pragma once
#include "devices/ZUPH.h"

#include <memory>
#include <string>
#include <vector>

// The XML device list: Devices.xml and the *.brellin files users open.
// Written as version 2; read as version 2 or the older host/port form.
class DeviceListFile
{
  public:
    explicit DeviceListFile(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    // Appends one user-defined record per usable entry, in document order. An
    // entry without its required elements is skipped; the ones after it stay.
    void Load(std::vector<std::shared_ptr<ZUPH>>& out) const;
    // The same; empty when the file was read or is missing (or blank), else
    // why nothing could be read from it: not a regular file, too large, or
    // malformed (nested deeper than any device list is, too).
    std::string LoadReporting(std::vector<std::shared_ptr<ZUPH>>& out) const;
    // Replaces the file atomically; false (and the old file kept) on failure.
    bool Save(const std::vector<std::shared_ptr<ZUPH>>& records) const;

    // The document Save writes, for the records given.
    static std::string Render(const std::vector<std::shared_ptr<ZUPH>>& records);
    // Empty, or the reason the text is not well-formed.
    static std::string Parse(const std::string& xml, std::vector<std::shared_ptr<ZUPH>>& out);

  private:
    std::string m_path;
};
