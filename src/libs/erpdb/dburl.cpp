#include "dburl.h"

#include <stdexcept>

namespace erp {

namespace {

std::string maskPassword(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const auto at = url.find('@', scheme + 3);
    const auto colon = url.find(':', scheme + 3);
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at)
        return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

} // namespace

DatabaseUrl DatabaseUrl::parse(std::string_view url)
{
    DatabaseUrl u;
    u.url = std::string(url);
    u.text = maskPassword(url);
    if (url.starts_with("sqlite:")) {
        u.kind = Kind::Sqlite;
        u.path = std::string(url.substr(7));
        if (u.path.empty())
            throw std::invalid_argument("URL de banco sem caminho: use sqlite:CAMINHO");
        return u;
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        const auto rest = url.substr(url.find("://") + 3);
        const auto slash = rest.find('/');
        const bool service = rest.find("service=") != std::string_view::npos; // libpq's service file names the rest
        if (!service && (rest.empty() || slash == 0 || slash == std::string_view::npos || slash + 1 >= rest.size()))
            throw std::invalid_argument("URL PostgreSQL incompleta: use postgresql://usuario:senha@host:porta/banco");
        u.kind = Kind::Postgres;
        return u;
    }
    throw std::invalid_argument("URL de banco não reconhecida: \"" + u.text +
                                "\" (use sqlite:CAMINHO ou postgresql://usuario:senha@host:porta/banco)");
}

} // namespace erp
