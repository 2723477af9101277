#pragma once

#include <string>
#include <string_view>

namespace erp {

// A database named by URL: "sqlite:PATH" or "postgresql://user:password@host:port/dbname"
// ("postgres://" too; libpq's parameters may follow as a query, and ?service=NAME names the rest).
struct DatabaseUrl
{
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    std::string path; // sqlite: the file
    std::string url;  // as given; for PostgreSQL what libpq takes
    std::string text; // for messages: the password masked

    // Throws std::invalid_argument with a message for the user.
    static DatabaseUrl parse(std::string_view url);
};

} // namespace erp
