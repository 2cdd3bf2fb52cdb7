/*
 * Stores nodes, download sessions and trigger files as rows of a SQLite database and turns a
 * failure into a message for the user. The Write functions return an empty text on success, and
 * the Add functions pass that text to shown(), which makes it 0 or -1. Ids link the rows: a
 * session's key is a node's id and a trigger's key is a session's id, so the node is written first
 * and the triggers last. WriteDatalogDownload fills in the trigger keys itself, while
 * WriteDatalogSession and WriteDatalogTrigger store the key they are given.
 */
#include "db/DatalogDatabase.h"

#include "db/SqliteDatabase.h"
#include "strings/StringTable.h"
#include "services/PromptService.h"

namespace halvane
{
namespace
{
// An empty text is the only sign of success, so a writer must not return one after a failure: no
// box would appear and the caller would get 0.
int shown(const std::string& failure)
{
    if (failure.empty())
        return 0;
    Prompt(nullptr, failure, HostStringTable().Load(397).value_or("Error"), PromptButtons::Ok, PromptIcon::Warning);
    return -1;
}
} // namespace

std::string DatabaseNotFoundText(const std::string& path)
{
    return "The database could not be found.  Halvane thinks it's located at\n" + path +
           ".\nPlease set the database's correct location under Edit->Preferences->Datalogging.";
}

std::string WriteDatalogNode(const std::filesystem::path& database, SDatalogNode& node)
{
    SqliteDatabase db;
    if (!db.Open(database))
        return db.NotFound() ? DatabaseNotFoundText(database.string()) : db.Error();
    {
        // Should a serial number have several rows, say ids 4 and 9, the lowest wins, so later
        // sessions keep joining the same node. The enclosing block finalizes this query before the
        // insert is prepared.
        SqliteStatement known(db, "SELECT id FROM nodes WHERE serial_number = ?1 ORDER BY id LIMIT 1");
        if (known.Bind(1, node.serialNumber).Next())
        {
            // Only the id is taken over; the address, model and other columns keep what the first
            // insert stored.
            node.id = static_cast<std::int32_t>(known.Int(0));
            return {};
        }
        // Next() returns false both for no row and for a failed step. Without this check a failed
        // lookup would go on to insert the node a second time.
        if (known.Failed())
            return db.Error();
    }
    SqliteStatement insert(db, "INSERT INTO nodes (address, serial_number, model, microcontroller, radio, "
                               "memory_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, node.address)
        .Bind(2, node.serialNumber)
        .Bind(3, node.model)
        .Bind(4, node.microcontroller)
        .Bind(5, node.radio)
        .Bind(6, node.memorySize);
    if (!insert.Run())
        return db.Error();
    node.id = static_cast<std::int32_t>(db.LastInsertId());
    return {};
}

namespace
{
// KEY and TRIGGER are SQL keywords, hence the quotes around those names here and below.
constexpr const char* kInsertSession = "INSERT INTO session (\"key\", download_date, tx_base_port, rx_base_port, "
                                       "host, num_triggers) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kInsertTrigger = "INSERT INTO \"trigger\" (\"key\", trigger_id, trigger_dl_sequence, "
                                       "file_path, file_name, clock_frequency, number_of_sweeps, channel_mask, "
                                       "node_address) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// On false the reason is in db.Error(). The caller decides about a transaction:
// WriteDatalogSession runs this without one, WriteDatalogDownload inside its own.
bool insertSession(SqliteDatabase& db, SDatalogSession& session)
{
    SqliteStatement insert(db, kInsertSession);
    insert.Bind(1, session.key)
        .Bind(2, UtcTimestampText(session.downloadDate))
        .Bind(3, session.txBasePort)
        .Bind(4, session.rxBasePort)
        .Bind(5, session.host)
        .Bind(6, session.numTriggers);
    if (!insert.Run())
        return false;
    // The insert's own id: two sessions of one node in one second are two rows with two ids.
    session.id = static_cast<std::int32_t>(db.LastInsertId());
    return true;
}

// The caller prepares the statement once and may pass it again for the next trigger; the reset
// clears the previous run and its bindings.
bool insertTrigger(SqliteDatabase& db, SqliteStatement& insert, SDatalogTrigger& trigger)
{
    insert.Reset();
    insert.Bind(1, trigger.key)
        .Bind(2, trigger.triggerId)
        .Bind(3, trigger.triggerDlSequence)
        .Bind(4, trigger.filePath)
        .Bind(5, trigger.fileName)
        .Bind(6, trigger.clockFrequency)
        .Bind(7, trigger.numberOfSweeps)
        .Bind(8, trigger.channelMask)
        .Bind(9, trigger.nodeAddress);
    if (!insert.Run())
        return false;
    // The engine keeps this id per connection, so it must be read before the next insert on db.
    trigger.id = static_cast<std::int32_t>(db.LastInsertId());
    return true;
}
} // namespace

std::string WriteDatalogSession(const std::filesystem::path& database, SDatalogSession& session)
{
    SqliteDatabase db;
    if (!db.Open(database) || !insertSession(db, session))
        return db.Error();
    return {};
}

std::string WriteDatalogTrigger(const std::filesystem::path& database, SDatalogTrigger& trigger)
{
    SqliteDatabase db;
    if (!db.Open(database))
        return db.Error();
    // A failed prepare needs no check here: binding is then skipped, Run() returns false and
    // db.Error() still holds the prepare's message.
    SqliteStatement insert(db, kInsertTrigger);
    if (!insertTrigger(db, insert, trigger))
        return db.Error();
    return {};
}

// BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens before the
// first row. An empty trigger list stores the session alone, and numTriggers is stored as given,
// not counted from the list. A failure to open or begin leaves the ids as they were passed in.
std::string WriteDatalogDownload(const std::filesystem::path& database, SDatalogSession& session,
                                 std::vector<SDatalogTrigger>& triggers)
{
    SqliteDatabase db;
    if (!db.Open(database))
        return db.Error();
    // One commit for the whole download: a thousand rows cost one disk flush, not a thousand, and a download
    // whose rows cannot all be written leaves none of them behind.
    if (!db.Execute("BEGIN IMMEDIATE"))
        return db.Error();
    auto rolledBack = [&]
    {
        // Copied before the rollback, since a ROLLBACK that fails itself would overwrite the error
        // that matters. The ids are then zeroed because their rows no longer exist.
        const std::string error = db.Error();
        db.Execute("ROLLBACK");
        session.id = 0;
        for (SDatalogTrigger& trigger : triggers)
            trigger.id = 0;
        return error;
    };
    if (!insertSession(db, session))
        return rolledBack();
    SqliteStatement insert(db, kInsertTrigger);
    for (SDatalogTrigger& trigger : triggers)
    {
        // The session's id exists only after its insert: if that got row 12, each trigger is
        // stored with key 12.
        trigger.key = session.id;
        if (!insertTrigger(db, insert, trigger))
            return rolledBack();
    }
    // A commit can fail too, and the ids handed out by then would name rows that were never kept.
    if (!db.Execute("COMMIT"))
        return rolledBack();
    return {};
}

int AddNodeToDatalogDatabase(const std::string& database, SDatalogNode& node)
{
    return shown(WriteDatalogNode(database, node));
}

int AddSessionToDatalogDatabase(const std::string& database, SDatalogSession& session)
{
    return shown(WriteDatalogSession(database, session));
}

int AddTriggerToDatalogDatabase(const std::string& database, SDatalogTrigger& trigger)
{
    return shown(WriteDatalogTrigger(database, trigger));
}

int AddDownloadToDatalogDatabase(const std::string& database, SDatalogSession& session,
                                 std::vector<SDatalogTrigger>& triggers)
{
    return shown(WriteDatalogDownload(database, session, triggers));
}

} // namespace halvane
