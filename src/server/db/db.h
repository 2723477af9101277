#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The server talks to SQLite and PostgreSQL through their C APIs behind this small interface:
// prepared statements with `?` placeholders, text results read in place, transactions, and a
// bulk writer (prepared INSERTs on SQLite, COPY on PostgreSQL).
namespace erp::server::db {

enum class Kind { Sqlite, Postgres };

struct DbUrl
{
    Kind kind = Kind::Sqlite;
    std::string path;     // sqlite: file path
    std::string conninfo; // postgresql: the URL as libpq takes it
    std::string text;     // as given, for messages (password masked)
    // How long one statement may wait on the database before it fails with a timeout (and the
    // connection is given up); zero for no limit.
    std::chrono::milliseconds timeout{0};

    // "sqlite:PATH" or "postgresql://user:password@host:port/dbname"; throws std::invalid_argument.
    static DbUrl parse(std::string_view url);
};

class DbError : public std::runtime_error
{
public:
    enum class Reason { Other, LockConflict, Timeout };
    explicit DbError(const std::string &message, Reason reason = Reason::Other)
        : std::runtime_error(message), m_reason(reason) {}
    bool lockConflict() const { return m_reason == Reason::LockConflict; }
    bool timedOut() const { return m_reason == Reason::Timeout; }

private:
    Reason m_reason;
};

using Value = std::variant<std::monostate, std::string, double, std::int64_t>;
inline Value null() { return std::monostate{}; }
// A money amount in cents as the database's decimal text, e.g. 12345 -> "123.45".
std::string centsText(std::int64_t cents);

class Statement
{
public:
    virtual ~Statement() = default;
    // 1-based, as the placeholders count.
    virtual void bind(int index, const Value &value) = 0;
    void bindAll(std::initializer_list<Value> values);
    // Runs the statement on the first call; true while a row is available.
    virtual bool next() = 0;
    // Runs to completion and returns the number of rows changed.
    virtual std::int64_t exec() = 0;
    // Discards the pending result so that the statement can run again.
    virtual void reset() = 0;

    // 0-based columns of the current row. Text is valid until the next call to next()/reset().
    virtual bool isNull(int col) const = 0;
    virtual std::string_view text(int col) const = 0;
    // The text, or a view with no data for NULL: one call where isNull() and text() take two.
    virtual std::string_view textOrNull(int col) const { return isNull(col) ? std::string_view() : text(col); }
    virtual double real(int col) const;
    virtual std::int64_t integer(int col) const;
    std::string string(int col) const { return std::string(text(col)); }
};

class BulkWriter
{
public:
    virtual ~BulkWriter() = default;
    virtual void add(const Value &value) = 0;
    virtual void endRow() = 0;
    virtual void finish() = 0;
    void row(std::initializer_list<Value> values)
    {
        for (const Value &v : values)
            add(v);
        endRow();
    }
};

enum class TxMode {
    Read,
    Write,
    // Refuses at once (DbError::LockConflict) instead of waiting for another writer.
    WriteNoWait
};

class Connection
{
public:
    virtual ~Connection() = default;
    virtual Kind kind() const = 0;

    // Cached by SQL text for the life of the connection.
    Statement &prepare(const std::string &sql);
    // Statements without parameters, several separated by ';' allowed.
    virtual void execScript(const std::string &sql) = 0;
    virtual std::unique_ptr<BulkWriter> bulk(const std::string &table, const std::vector<std::string> &columns) = 0;

    virtual void begin(TxMode mode) = 0;
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // True when the database has dropped this connection (a restart, a terminated backend).
    virtual bool broken() { return false; }

    // What a SELECT ends with to lock the rows it reads of the table (by its alias) until the
    // end of the transaction, refused at once (DbError::LockConflict) when another transaction
    // holds one. The locks live in the rows, so their number is not bounded by the database's
    // lock table. Empty on SQLite, whose write transaction already keeps every other writer out.
    virtual std::string lockRowsNoWait(const std::string &alias) const = 0;

    // SQL fragments that differ between the databases. Each binds exactly one parameter.
    // A JSON array of strings as a one-column table (column V).
    virtual std::string jsonTextList() const = 0;
    // A JSON array of arrays of strings as a table with columns K0..K(n-1).
    virtual std::string jsonRows(int columns) const = 0;

protected:
    virtual std::unique_ptr<Statement> makeStatement(const std::string &sql) = 0;
    // Derived classes call this before closing their handle.
    void dropStatements() { m_statements.clear(); }
    bool m_inTransaction = false;

private:
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> m_statements;
};

std::unique_ptr<Connection> connect(const DbUrl &url);

// SQLite's WAL checkpoints, on a thread and a connection of their own, so that no call's commit
// pays for one. Stopping (or destroying) it runs a final TRUNCATE checkpoint.
class WalCheckpointer
{
public:
    virtual ~WalCheckpointer() = default;
    // Turns the connection's automatic checkpoints off; its commits wake this thread instead.
    virtual void adopt(Connection &c) = 0;
    virtual void stop() = 0;
};

// Null for PostgreSQL. `log` gets a line when the WAL stays large (readers holding it).
std::unique_ptr<WalCheckpointer> startWalCheckpointer(const DbUrl &url,
                                                      std::function<void(const std::string &)> log);

// Rolls back unless committed.
class Transaction
{
public:
    Transaction(Connection &c, TxMode mode) : m_c(c) { m_c.begin(mode); }
    ~Transaction()
    {
        if (m_c.inTransaction()) {
            try {
                m_c.rollback();
            } catch (...) {
            }
        }
    }
    void commit() { m_c.commit(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Connection &m_c;
};

// Runs a single-row, single-column query; the empty optional-like default when no row.
std::string queryText(Connection &c, const std::string &sql, std::initializer_list<Value> params = {});
std::int64_t queryInt(Connection &c, const std::string &sql, std::initializer_list<Value> params = {});

} // namespace erp::server::db
