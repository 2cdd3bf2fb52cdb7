/*
 * Wraps the SQLite C interface in a connection and a prepared statement that report failures by
 * return value. A statement writes its errors into the connection it was made from, so callers
 * look in one place, and that connection object must outlive it. The usual path is Open, construct
 * a statement, Bind, then Next or Run, with Reset before another round. The first failure marks a
 * statement for good and turns its later binds and steps into no-ops, so a chain of calls needs
 * one check at its end.
 */
#include "db/SqliteDatabase.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

#include "util/AtomicFile.h"

namespace halvane
{

SqliteDatabase::~SqliteDatabase()
{
    Close();
}

// The handle stays set only on success, as each failure after the engine's open closes it again.
// Opening a second time drops the earlier connection first.
bool SqliteDatabase::Open(const std::filesystem::path& path)
{
    Close();
    m_notFound = false;
    m_error.clear();
    m_errorCode = 0;
    // The engine opens a temporary or in-memory database for these names; no shipped file is either.
    if (path.empty() || path == ":memory:")
    {
        m_notFound = true;
        m_errorCode = SQLITE_CANTOPEN;
        m_error = "unable to open database file";
        return false;
    }
    // The engine takes whatever it is given: a device reads as an empty database and swallows every write.
    struct stat st{};
    // A path that stat cannot reach passes on to the engine, whose SQLITE_CANTOPEN then sets
    // m_notFound. A link to a regular file is accepted, since stat follows it.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        m_errorCode = SQLITE_CANTOPEN;
        m_error = examineRegularFile(path, std::numeric_limits<std::size_t>::max()).why;
        return false;
    }
    const int result = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK)
    {
        m_notFound = result == SQLITE_CANTOPEN;
        m_errorCode = result;
        // A failed open usually still yields a handle that holds the message, so it is read before
        // Close(); without a handle only the code's general text is left.
        m_error = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result);
        Close();
        return false;
    }
    // Set before the first read, so that the checks below also wait for another connection's lock.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    // A file that is not a database opens without complaint; reading its schema is the first real test.
    char* message = nullptr;
    if (sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message) != SQLITE_OK)
    {
        m_error = message ? message : sqlite3_errmsg(m_db);
        m_errorCode = sqlite3_extended_errcode(m_db);
        sqlite3_free(message);
        Close();
        return false;
    }
    // A file damaged past its first page still opens, and its damage shows only where a later statement reads
    // it: the engine's own check looks at every page first.
    std::string verdict;
    // Keeps the first row only; returning 0 tells the engine to carry on, anything else would
    // abort the query.
    const auto firstLine = [](void* out, int columns, char** values, char**)
    {
        auto& text = *static_cast<std::string*>(out);
        if (text.empty() && columns > 0 && values[0])
            text = values[0];
        return 0;
    };
    if (sqlite3_exec(m_db, "PRAGMA quick_check(1)", firstLine, &verdict, &message) != SQLITE_OK || verdict != "ok")
    {
        // When the check ran but reported a problem, the engine has no error of its own, so the
        // code is set by hand.
        m_errorCode = message ? sqlite3_extended_errcode(m_db) : SQLITE_CORRUPT;
        m_error = path.string() + " is damaged: " + (message ? message : verdict);
        sqlite3_free(message);
        Close();
        return false;
    }
    return true;
}

// With statements still unfinalized, sqlite3_close_v2 defers the release until the last of them is
// gone. Clearing the pointer makes a repeated call harmless.
void SqliteDatabase::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Success does not clear an earlier Error(), so the return value has to be checked first.
bool SqliteDatabase::Execute(const char* sql)
{
    if (!m_db)
    {
        SetError("The database is not open.", SQLITE_MISUSE);
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    SetError(message ? message : sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db));
    sqlite3_free(message);
    return false;
}

std::int64_t SqliteDatabase::LastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// The length is passed along, so the text needs no terminating zero. Only the first SQL statement
// in it is compiled.
SqliteStatement::SqliteStatement(SqliteDatabase& db, std::string_view sql) : m_db(db)
{
    if (!db.Handle() ||
        sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr) !=
            SQLITE_OK)
        fail();
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

// Copies the message at once, because the next call on the connection may replace it.
bool SqliteStatement::fail()
{
    m_failed = true;
    if (m_db.Handle())
        m_db.SetError(sqlite3_errmsg(m_db.Handle()), sqlite3_extended_errcode(m_db.Handle()));
    else
        m_db.SetError("The database is not open.", SQLITE_MISUSE);
    return false;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value)
{
    if (!m_failed && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail();
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes the engine copy the text, so a temporary string may be gone before
    // the statement runs.
    if (!m_failed &&
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
        fail();
    return *this;
}

bool SqliteStatement::Next()
{
    if (m_failed)
        return false;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        fail();
    return false;
}

bool SqliteStatement::Run()
{
    // The result is ignored because false also means a normal end; m_failed tells the two apart.
    Next();
    return !m_failed;
}

void SqliteStatement::Reset()
{
    if (m_failed)
        return;
    sqlite3_reset(m_statement);
    // A reset alone keeps the old bindings; cleared, a parameter not bound again is NULL instead
    // of the previous row's value.
    sqlite3_clear_bindings(m_statement);
}

// Valid only after Next() returned true. Columns count from 0, unlike parameters, and NULL reads
// as 0.
std::int64_t SqliteStatement::Int(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::string SqliteStatement::Text(int column) const
{
    // Fetched before the byte count, which then refers to this UTF-8 form. NULL becomes an empty
    // string.
    const auto* text = sqlite3_column_text(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
}

} // namespace halvane
