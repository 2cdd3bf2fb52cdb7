#pragma once
// A connection to one of the shipped SQLite databases and its prepared statements. A connection opens an existing
// file for reading and writing and never creates one, so a wrong path fails at once. Every value goes in as a
// bound parameter.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/DateTime.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvane
{

class SqliteDatabase
{
  public:
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyTimeoutMs = 5000;

    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // False with Error() set when the file is missing, unreadable, not a regular file, no database or damaged.
    bool Open(const std::filesystem::path& path);
    // The file could not be opened at all (missing, no permission): the "could not be found" case.
    bool NotFound() const { return m_notFound; }
    const std::string& Error() const { return m_error; }
    // The engine's code of the last failure (extended), 0 when none.
    int ErrorCode() const { return m_errorCode; }
    void Close();

    // Runs statements without parameters or rows (BEGIN, COMMIT); false with Error() set on failure.
    bool Execute(const char* sql);

    sqlite3* Handle() const { return m_db; }
    std::int64_t LastInsertId() const;
    void SetError(std::string error, int code)
    {
        m_error = std::move(error);
        m_errorCode = code;
    }

  private:
    sqlite3* m_db = nullptr;
    bool m_notFound = false;
    std::string m_error;
    int m_errorCode = 0;
};

class SqliteStatement
{
  public:
    // A statement that failed to prepare leaves its error in the database's Error() and every step fails.
    SqliteStatement(SqliteDatabase& db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1.
    SqliteStatement& Bind(int index, std::int64_t value);
    SqliteStatement& Bind(int index, std::string_view text);

    // True with a row to read; false at the end or on failure (Failed() tells which).
    bool Next();
    // Runs a statement that returns no rows; false on failure.
    bool Run();
    // Ready to run again with new bindings.
    void Reset();
    bool Failed() const { return m_failed; }

    std::int64_t Int(int column) const;
    std::string Text(int column) const;

  private:
    bool fail();

    SqliteDatabase& m_db;
    sqlite3_stmt* m_statement = nullptr;
    bool m_failed = false;
};

} // namespace halvane
