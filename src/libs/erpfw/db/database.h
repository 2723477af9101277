#pragma once

#include <erpfw/erpfw_global.h>

#include <QSqlDatabase>
#include <QString>

namespace erp {

// Which of a query's texts a database reads.
enum class SqlText { Sql, Oracle, Mssql, InterBase };

// The differences between database kinds, in one place.
class ERPFW_EXPORT SqlDialect
{
public:
    explicit SqlDialect(const QString &driverName);
    QString driverName() const { return m_driver; }
    // SQLite and PostgreSQL read the Oracle-style text (NVL is provided on both).
    SqlText text() const { return m_text; }

private:
    QString m_driver;
    SqlText m_text;
};

// The shell's database connection, opened from a URL: "sqlite:PATH" or
// "postgresql://user:pass@host:port/dbname". Errors name the URL without its password.
class ERPFW_EXPORT Database
{
public:
    explicit Database(const QString &url);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QSqlDatabase connection() const;
    const SqlDialect &dialect() const { return m_dialect; }
    QString displayUrl() const { return m_displayUrl; } // without the password

    // The connection that queries use when none is given; not owned.
    static Database *defaultDatabase();
    static void setDefaultDatabase(Database *database);

private:
    QString m_name;
    QString m_displayUrl;
    SqlDialect m_dialect;
};

} // namespace erp
