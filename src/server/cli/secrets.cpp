#include "secrets.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>

namespace erp::server {

namespace {

void blank(char *from, char *to)
{
    for (; from < to; ++from)
        *from = '*';
}

// The password of "scheme://user:password@host...", blanked; true when there was one.
bool blankUrlPassword(char *arg)
{
    char *scheme = std::strstr(arg, "://");
    if (!scheme)
        return false;
    char *user = scheme + 3;
    char *at = std::strchr(user, '@');
    char *colon = std::strchr(user, ':');
    if (!at || !colon || colon > at || colon + 1 == at)
        return false;
    blank(colon + 1, at);
    return true;
}

} // namespace

std::vector<std::string> hideSecretArguments(int argc, char **argv, std::initializer_list<std::string_view> options)
{
    std::vector<std::string> warnings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view name : options) {
            const std::string flag = "--" + std::string(name);
            char *value = nullptr;
            if (arg == flag && i + 1 < argc)
                value = argv[i + 1];
            else if (arg.starts_with(flag + "="))
                value = argv[i] + flag.size() + 1;
            if (value && std::strcmp(value, "-") != 0) {
                blank(value, value + std::strlen(value));
                std::string env = "ERP_" + std::string(name);
                for (char &ch : env)
                    ch = ch == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(ch)));
                warnings.push_back("aviso: " + flag + " na linha de comando fica visível a outros usuários da "
                                   "máquina; use " + flag + "-file ARQUIVO (só o dono lê; \"-\" para a entrada "
                                   "padrão) ou a variável de ambiente " + env + ".");
            }
        }
        if (blankUrlPassword(argv[i]))
            warnings.push_back("aviso: a senha do banco na URL da linha de comando fica visível a outros usuários da "
                               "máquina; tire-a da URL e use um arquivo de senhas do PostgreSQL (PGPASSFILE, "
                               "~/.pgpass ou ?passfile=ARQUIVO), um serviço (?service=NOME) ou PGPASSWORD.");
    }
    return warnings;
}

bool readableByOthers(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

std::string readSecretFile(const std::string &path)
{
    std::string line;
    if (path == "-") {
        std::getline(std::cin, line);
    } else {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("não foi possível ler o arquivo " + path + ".");
        if (readableByOthers(path))
            throw std::runtime_error("o arquivo " + path +
                                     " pode ser lido por outros usuários; deixe-o só para o dono (chmod 600).");
        std::getline(in, line);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        throw std::runtime_error(path == "-" ? "a entrada padrão não trouxe o segredo." : "o arquivo " + path + " está vazio.");
    return line;
}

} // namespace erp::server
