#pragma once
// What a download takes from a node's page 0 before it reads the memory: the firmware, model and feature set of
// the node object brought up to date, and the node's row for the datalog database (its memory size left to the
// caller, which words it its own way); then the session the download records below it once its files are written.
#include <cstdint>
#include <string>
#include <vector>

#include "db/DatalogDatabase.h"

class CNode;

namespace halvane
{
// `variants`: the model name with its radio variant.
SDatalogNode DatalogNodeFromPage0(CNode* node, const std::uint16_t* page0, bool variants);

// The session of a download of `triggers` triggers from `node`, whose row `row` is in the database already,
// dated now; AddDownloadToDatalogDatabase stores it with the download's trigger rows.
SDatalogSession MakeDownloadSession(const SDatalogNode& row, const CNode* node, int triggers);

// A download's session and the rows of the files it wrote whole, stored in one transaction when the download ends,
// however it ends: a cancelled or failed download keeps its session and the triggers it finished; the file it was
// cut short in stays on the disk without a row. A download killed before it ends stores nothing, so the database
// never names a file that may be short.
class DownloadRecord
{
  public:
    DownloadRecord(std::string database, const SDatalogSession& session)
        : m_database(std::move(database)), m_session(session)
    {
    }
    ~DownloadRecord() { Store(); }
    DownloadRecord(const DownloadRecord&) = delete;
    DownloadRecord& operator=(const DownloadRecord&) = delete;

    const SDatalogSession& Session() const { return m_session; }
    void Add(const std::vector<SDatalogTrigger>& rows) { m_rows.insert(m_rows.end(), rows.begin(), rows.end()); }
    // Once: 0, or -1 after the failure was shown.
    int Store();

  private:
    std::string m_database;
    SDatalogSession m_session;
    std::vector<SDatalogTrigger> m_rows;
    bool m_stored = false;
};
} // namespace halvane
