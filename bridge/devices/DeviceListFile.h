#pragma once
#include "devices/ZUPH.h"

#include <cstddef>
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

    // Far above any list of aggregators that can be bridged (a thousand take some 150 KB).
    static constexpr std::size_t kMaxFileBytes = 4u << 20;

    // Appends one user-defined record per entry, in document order, up to the
    // first entry without its required address.
    void Load(std::vector<std::shared_ptr<ZUPH>>& out) const;
    // The same; empty when the whole file was read or is missing, else why not
    // all of it: nothing is read from a file that is not a regular file, too
    // large, empty, binary, malformed (nested deeper than any device list is,
    // too) or of another root element; an entry without its address ends the
    // list there, and the text says which entries were not read.
    std::string LoadReporting(std::vector<std::shared_ptr<ZUPH>>& out) const;
    // Replaces the file atomically; false (and the old file kept) on failure.
    bool Save(const std::vector<std::shared_ptr<ZUPH>>& records) const;

    // The document Save writes, for the records given.
    static std::string Render(const std::vector<std::shared_ptr<ZUPH>>& records);
    // Empty, or the reason the text is not well-formed.
    // `cutShort` tells an entry without its address from a document that is none.
    static std::string Parse(const std::string& xml, std::vector<std::shared_ptr<ZUPH>>& out,
                             bool* cutShort = nullptr);

  private:
    std::string m_path;
};
