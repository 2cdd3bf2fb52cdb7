/*
 * Loads, searches and deletes the records of nodes, download sessions and triggers in an SQLite
 * database. The tables hang together by their "key" columns: a session's holds the id of its node,
 * a trigger's the id of its session. SearchTriggers turns the typed text into a number, a channel
 * mask or a UTC span before it opens the database, so refused text costs no query. Number and mask
 * searches filter the trigger table directly, while date searches pick sessions first and then
 * read their triggers. Both ways, like FindSimilarTriggers, collect their rows through
 * listTriggers, and rows read before a failure stay in the result beside the error text.
 */
#include "triggers/TriggerDatabase.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <charconv>

#include "db/DatalogDatabase.h"
#include "db/SqliteDatabase.h"
#include "triggers/TriggerFiles.h"

namespace pellum
{
using halvane::SqliteDatabase;
using halvane::SqliteStatement;
namespace
{
// readTrigger picks these columns by position, so a change of order here needs the same change
// there. "key" and "trigger" are quoted in the statements because both are SQL keywords.
constexpr const char* kTriggerColumns = "id, \"key\", trigger_id, trigger_dl_sequence, file_path, file_name, "
                                        "clock_frequency, number_of_sweeps, channel_mask, node_address";

int integer(const SqliteStatement& row, int column)
{
    return static_cast<int>(row.Int(column));
}

STrigger readTrigger(const SqliteStatement& row)
{
    STrigger t;
    t.id = integer(row, 0);
    t.key = integer(row, 1);
    t.triggerId = integer(row, 2);
    t.downloadSequence = integer(row, 3);
    t.filePath = row.Text(4);
    t.fileName = row.Text(5);
    t.clockFrequency = integer(row, 6);
    t.numberOfSweeps = integer(row, 7);
    t.channelMask = integer(row, 8);
    t.nodeAddress = integer(row, 9);
    return t;
}

// The box text of a failed open: the database's place when the file is not there, else the driver's words.
std::string openFailure(const SqliteDatabase& db, const std::string& path)
{
    return db.NotFound() ? halvane::DatabaseNotFoundText(path) : db.Error();
}

std::string utcText(const SDateTime& utc)
{
    return halvane::UtcTimestampText(utc);
}

// Gives nothing both when the session row is gone and when the query fails; only `failed` tells
// them apart. It is written only when no row came, so the caller must set it to false first.
std::optional<SDateTime> sessionDate(SqliteDatabase& db, int sessionId, bool& failed)
{
    SqliteStatement date(db, "SELECT download_date FROM session WHERE id = ?1");
    if (date.Bind(1, sessionId).Next())
        return halvane::ParseUtcTimestampText(date.Text(0));
    failed = date.Failed();
    return std::nullopt;
}

// Reads a statement's trigger rows into the result, each with its session's date (or the one given).
bool listTriggers(SqliteDatabase& db, SqliteStatement& query, STriggerQueryResult& result,
                  const std::optional<std::optional<SDateTime>>& knownDate = std::nullopt)
{
    while (query.Next())
    {
        STriggerListRow row{readTrigger(query), {}};
        bool failed = false;
        // The outer optional says whether the caller already knows the date, the inner one whether
        // there is a date at all. A known but absent date is therefore taken as it is and not
        // looked up again.
        row.downloadDate = knownDate ? *knownDate : sessionDate(db, row.trigger.key, failed);
        if (failed)
            return false;
        result.rows.push_back(std::move(row));
    }
    // Next() also ends the loop on an error, so the end of the rows and a failure have to be told
    // apart here.
    return !query.Failed();
}

// An empty text counts as 0. Signs, spaces and decimal points are refused, so the value cannot be
// negative.
std::optional<std::int64_t> digits(const std::string& text)
{
    std::int64_t value = 0;
    if (text.empty())
        return value;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // The characters are digits by now, so what can still fail is the range: 9223372036854775808
    // is one more than 64 signed bits hold and gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

const char* comparison(TriggerOperator op)
{
    switch (op)
    {
    case TriggerOperator::LessThan:
        return " < ";
    case TriggerOperator::GreaterThan:
        return " > ";
    default:
        return " = ";
    }
}

// Copies the fields without converting the time zone, so the caller must pass a time already in
// UTC. Fractions of a second are dropped.
SDateTime fromQt(const QDateTime& utc)
{
    SDateTime t;
    t.year = static_cast<std::uint16_t>(utc.date().year());
    t.month = static_cast<std::uint16_t>(utc.date().month());
    t.day = static_cast<std::uint16_t>(utc.date().day());
    t.hour = static_cast<std::uint16_t>(utc.time().hour());
    t.minute = static_cast<std::uint16_t>(utc.time().minute());
    t.second = static_cast<std::uint16_t>(utc.time().second());
    return t;
}
} // namespace

// Reads the tree level by level: one query for the nodes, one per node for its sessions, one per
// session for its triggers. A session or trigger whose parent row is gone does not appear. After
// an error the tree still holds what was read up to then.
std::string LoadTriggerTree(const std::string& database, std::vector<STriggerNodeEntry>& tree)
{
    tree.clear();
    SqliteDatabase db;
    if (!db.Open(database))
        return openFailure(db, database);
    SqliteStatement nodes(db, "SELECT id, address, serial_number, model, microcontroller, radio, memory_size "
                              "FROM nodes ORDER BY address, id");
    while (nodes.Next())
    {
        STriggerNodeEntry entry;
        entry.node.id = integer(nodes, 0);
        entry.node.address = integer(nodes, 1);
        entry.node.serialNumber = nodes.Text(2);
        entry.node.model = nodes.Text(3);
        entry.node.microcontroller = nodes.Text(4);
        entry.node.radio = nodes.Text(5);
        entry.node.memorySize = nodes.Text(6);
        tree.push_back(std::move(entry));
    }
    if (nodes.Failed())
        return db.Error();
    // The entries are filled in place, so both loops go by reference; a copy would lose the
    // sessions and triggers added to it.
    for (STriggerNodeEntry& node : tree)
    {
        SqliteStatement sessions(db, "SELECT id, \"key\", download_date, tx_base_port, rx_base_port, host, "
                                     "num_triggers FROM session WHERE \"key\" = ?1 ORDER BY download_date, id");
        sessions.Bind(1, node.node.id);
        while (sessions.Next())
        {
            STriggerSessionEntry entry;
            entry.session.id = integer(sessions, 0);
            entry.session.key = integer(sessions, 1);
            entry.session.downloadDate = halvane::ParseUtcTimestampText(sessions.Text(2));
            entry.session.transmitPort = integer(sessions, 3);
            entry.session.receivePort = integer(sessions, 4);
            entry.session.host = sessions.Text(5);
            entry.session.numberOfTriggers = integer(sessions, 6);
            node.sessions.push_back(std::move(entry));
        }
        if (sessions.Failed())
            return db.Error();
        for (STriggerSessionEntry& session : node.sessions)
        {
            SqliteStatement triggers(db, std::string("SELECT ") + kTriggerColumns +
                                             " FROM \"trigger\" WHERE \"key\" = ?1 ORDER BY trigger_dl_sequence, id");
            triggers.Bind(1, session.session.id);
            while (triggers.Next())
                session.triggers.push_back(readTrigger(triggers));
            if (triggers.Failed())
                return db.Error();
        }
    }
    return {};
}

// `logFileError` must hold a function, since calling an empty std::function throws. The file's
// failure goes only there; the returned text is about the database alone.
std::string DeleteTriggerRecord(const std::string& database, const STrigger& trigger,
                                const std::function<void(const std::string&)>& logFileError)
{
    if (const std::string error = DeleteTriggerFile(trigger); !error.empty())
        logFileError(error);
    SqliteDatabase db;
    if (!db.Open(database))
        return openFailure(db, database);
    SqliteStatement remove(db, "DELETE FROM \"trigger\" WHERE id = ?1");
    return remove.Bind(1, trigger.id).Run() ? std::string() : db.Error();
}

// Deletes from the bottom up, because the trigger rows hold the paths of the files and are found
// by the session's id. A failed statement does not stop the later ones, so `errors` can receive
// several texts from one call.
void DeleteSessionRecords(const std::string& database, int sessionId,
                          const std::function<void(const std::string&)>& logFileError, std::vector<std::string>& errors)
{
    SqliteDatabase db;
    if (!db.Open(database))
    {
        errors.push_back(openFailure(db, database));
        return;
    }
    // Files and trigger rows are touched only if the session row exists. Without it just the last
    // DELETE runs, and it then matches nothing.
    SqliteStatement session(db, "SELECT id FROM session WHERE id = ?1");
    if (session.Bind(1, sessionId).Next())
    {
        // The files must go while the trigger rows are still there to name them.
        SqliteStatement files(db, std::string("SELECT ") + kTriggerColumns + " FROM \"trigger\" WHERE \"key\" = ?1");
        files.Bind(1, sessionId);
        while (files.Next())
            if (const std::string error = DeleteTriggerFile(readTrigger(files)); !error.empty())
                logFileError(error);
        if (files.Failed())
            errors.push_back(db.Error());
        SqliteStatement rows(db, "DELETE FROM \"trigger\" WHERE \"key\" = ?1");
        if (!rows.Bind(1, sessionId).Run())
            errors.push_back(db.Error());
    }
    else if (session.Failed())
        errors.push_back(db.Error());
    SqliteStatement row(db, "DELETE FROM session WHERE id = ?1");
    if (!row.Bind(1, sessionId).Run())
        errors.push_back(db.Error());
}

// The statement names the nodes table only; sessions, triggers and files are the work of
// DeleteSessionRecords, one session per call.
std::string DeleteNodeRecord(const std::string& database, int nodeId)
{
    SqliteDatabase db;
    if (!db.Open(database))
        return openFailure(db, database);
    SqliteStatement remove(db, "DELETE FROM nodes WHERE id = ?1");
    return remove.Bind(1, nodeId).Run() ? std::string() : db.Error();
}

std::vector<TriggerOperator> OperatorsOf(TriggerField field)
{
    // The single operator is for show: SearchTriggers replaces whatever it gets for this field by
    // an equality test.
    if (field == TriggerField::Channels)
        return {TriggerOperator::ContainsAll};
    return {TriggerOperator::EqualTo, TriggerOperator::LessThan, TriggerOperator::GreaterThan};
}

const char* OperatorText(TriggerOperator op)
{
    switch (op)
    {
    case TriggerOperator::EqualTo:
        return "Equal To";
    case TriggerOperator::LessThan:
        return "Less Than";
    case TriggerOperator::GreaterThan:
        return "Greater Than";
    case TriggerOperator::ContainsAll:
        return "Contains All";
    }
    return "";
}

// Walks the text once, taking numbers and commas in turn. "2, 8" sets bit 1 (2) and bit 7 (128)
// and gives 130. "1 3" and "12" are refused because a second digit comes without a comma before
// it, and ",1" because the comma comes where a number is due. A channel named twice sets the same
// bit again and changes nothing.
std::optional<int> ParseChannelList(const std::string& text)
{
    int mask = 0;
    bool wantNumber = true; // after the start or a comma
    for (char c : text)
    {
        if (c == ' ')
            continue;
        if (c == ',')
        {
            if (wantNumber)
                return std::nullopt;
            wantNumber = true;
        }
        else if (c >= '1' && c <= '8' && wantNumber)
        {
            // Channel n is bit n - 1, so '1' gives 0x01 and '8' gives 0x80.
            mask |= 1 << (c - '1');
            wantNumber = false;
        }
        else
            return std::nullopt;
    }
    return mask;
}

// Tries the formats with a time before those without, and the first that fits the whole trimmed
// text wins.
std::optional<STypedDate> ParseTypedDate(const std::string& typed)
{
    const QString text = QString::fromStdString(typed).trimmed();
    const QLocale locale;
    QDateTime local;
    for (const QString& format :
         {locale.dateTimeFormat(QLocale::ShortFormat), locale.dateTimeFormat(QLocale::LongFormat),
          QString("MM/dd/yyyy hh:mm:ss"), QString("MM/dd/yyyy hh:mm"), QString("M/d/yyyy h:mm:ss AP")})
        if (local = locale.toDateTime(text, format); local.isValid())
            break;
    if (local.isValid())
    {
        const QDateTime from = local.toUTC();
        // A time typed without seconds also stands for one second: 14:30 covers 14:30:00 up to,
        // but not including, 14:30:01.
        return STypedDate{fromQt(from), fromQt(from.addSecs(1))};
    }
    QDate day;
    // The locale's own formats come first, so where the short date is day/month/year, 03/04/2024
    // is 3 April; MM/dd/yyyy is tried only if they do not fit.
    for (const QString& format : {locale.dateFormat(QLocale::ShortFormat), locale.dateFormat(QLocale::LongFormat),
                                  QString("MM/dd/yyyy"), QString("M/d/yyyy")})
        if (day = locale.toDate(text, format); day.isValid())
            break;
    if (!day.isValid())
        return std::nullopt;
    const QDateTime start(day, QTime(0, 0), QTimeZone::systemTimeZone());
    // The end is the next local midnight and not the start plus 24 hours, since a day on which the
    // clocks change is shorter or longer. Five hours behind UTC, 01/15/2024 becomes 05:00:00 UTC
    // on the 15th up to 05:00:00 UTC on the 16th.
    const QDateTime end(day.addDays(1), QTime(0, 0), QTimeZone::systemTimeZone());
    return STypedDate{fromQt(start.toUTC()), fromQt(end.toUTC())};
}

STriggerQueryResult SearchTriggers(const std::string& database, TriggerField field, TriggerOperator op,
                                   const std::string& text)
{
    STriggerQueryResult result;
    std::string column;
    std::int64_t value = 0;
    std::optional<STypedDate> date;
    switch (field)
    {
    case TriggerField::TriggerId:
    case TriggerField::Node:
    case TriggerField::Sweeps:
    {
        const auto number = digits(text);
        if (!number)
        {
            result.invalidInput = field == TriggerField::TriggerId ? "Please enter the trigger ID as digits only."
                                  : field == TriggerField::Node    ? "Please enter the node address as digits only."
                                                                : "Please enter the number of sweeps as digits only.";
            return result;
        }
        value = *number;
        column = field == TriggerField::TriggerId ? "trigger_id"
                 : field == TriggerField::Node    ? "node_address"
                                                  : "number_of_sweeps";
        break;
    }
    case TriggerField::Channels:
    {
        const auto mask = ParseChannelList(text);
        if (!mask)
        {
            // Only this flag marks the refusal; both error texts stay empty, so ShowResult brings
            // up no box.
            result.ignoredInput = true;
            return result;
        }
        value = *mask;
        column = "channel_mask";
        // The whole mask has to match: "1, 3" is 5 and finds triggers with mask 5, but not 7,
        // which has channel 2 as well.
        op = TriggerOperator::EqualTo;
        break;
    }
    case TriggerField::DownloadDate:
        date = ParseTypedDate(text);
        if (!date)
        {
            result.invalidInput = "Please enter the date in the MM/DD/YYYY format only.";
            return result;
        }
        break;
    }

    SqliteDatabase db;
    if (!db.Open(database))
    {
        result.databaseError = openFailure(db, database);
        return result;
    }
    // The date is set for DownloadDate alone, so it also tells which of the two kinds of search to
    // run.
    if (!date)
    {
        // Column names and operators cannot be bound as parameters, so they are joined in from the
        // fixed texts above; the typed value goes in as ?1.
        SqliteStatement query(db, std::string("SELECT ") + kTriggerColumns + " FROM \"trigger\" WHERE " + column +
                                      comparison(op) + "?1 ORDER BY id");
        query.Bind(1, value);
        if (!listTriggers(db, query, result))
            result.databaseError = db.Error();
        return result;
    }
    // The dates are one fixed UTC form, so comparing their texts compares the times.
    const char* where = op == TriggerOperator::LessThan      ? "download_date < ?1"
                        : op == TriggerOperator::GreaterThan ? "download_date >= ?1"
                                                             : "download_date >= ?1 AND download_date < ?2";
    SqliteStatement sessions(db, std::string("SELECT id, download_date FROM session WHERE ") + where +
                                     " ORDER BY download_date, id");
    // The span includes its start and excludes its end. "Greater Than" a day thus begins at the
    // following midnight and "Less Than" stops before the day's own, so neither finds the day
    // itself.
    sessions.Bind(1, utcText(op == TriggerOperator::GreaterThan ? date->untilUtc : date->fromUtc));
    // Only the equality condition has a second parameter.
    if (op == TriggerOperator::EqualTo)
        sessions.Bind(2, utcText(date->untilUtc));
    // The rows come out by session date, then by trigger id. A trigger whose session row is gone
    // cannot turn up here, while the other fields list it without a date.
    while (sessions.Next())
    {
        const auto sessionDateValue = halvane::ParseUtcTimestampText(sessions.Text(1));
        SqliteStatement triggers(db, std::string("SELECT ") + kTriggerColumns +
                                         " FROM \"trigger\" WHERE \"key\" = ?1 ORDER BY id");
        triggers.Bind(1, sessions.Int(0));
        if (!listTriggers(db, triggers, result, sessionDateValue))
        {
            result.databaseError = db.Error();
            return result;
        }
    }
    if (sessions.Failed())
        result.databaseError = db.Error();
    return result;
}

// Takes the value to match from the reference and not from typed text, so there is no input to
// refuse. The reference's own row is not excluded and is listed too if it is still in the table.
// Channels match on the whole mask.
STriggerQueryResult FindSimilarTriggers(const std::string& database, const STrigger& reference, SimilarField field)
{
    STriggerQueryResult result;
    const char* column = "trigger_id";
    int value = reference.triggerId;
    switch (field)
    {
    case SimilarField::TriggerId:
        break;
    case SimilarField::NodeAddress:
        column = "node_address";
        value = reference.nodeAddress;
        break;
    case SimilarField::Sweeps:
        column = "number_of_sweeps";
        value = reference.numberOfSweeps;
        break;
    case SimilarField::Channels:
        column = "channel_mask";
        value = reference.channelMask;
        break;
    }
    SqliteDatabase db;
    if (!db.Open(database))
    {
        result.databaseError = db.Error();
        return result;
    }
    SqliteStatement query(db, std::string("SELECT ") + kTriggerColumns + " FROM \"trigger\" WHERE " + column +
                                  " = ?1 ORDER BY id");
    query.Bind(1, value);
    if (!listTriggers(db, query, result))
        result.databaseError = db.Error();
    return result;
}
} // namespace pellum
