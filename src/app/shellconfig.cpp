#include "shellconfig.h"

#include <erpfw/core/error.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <functional>

namespace erp::app {
namespace {

using Setter = std::function<void(ShellConfig &, const QString &value)>;

struct Option
{
    const char *name; // as on the command line, without "--"; also the settings file's key
    Setter set;
};

[[noreturn]] void bad(const QString &text)
{
    throw Error(text);
}

void requireValue(const QString &value)
{
    if (value.trimmed().isEmpty())
        bad(QStringLiteral("o valor não pode ser vazio"));
}

void setDb(ShellConfig &c, const QString &v)
{
    const QUrl url(v, QUrl::StrictMode);
    const bool sqlite = v.startsWith(QLatin1String("sqlite:")) && v.size() > 7;
    const bool postgres = url.isValid()
        && (url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres"))
        && !url.host().isEmpty() && url.path().size() > 1 && !url.path().mid(1).contains(QLatin1Char('/'));
    if (!sqlite && !postgres)
        bad(QStringLiteral("use sqlite:CAMINHO ou postgresql://usuario:senha@host:porta/banco"));
    c.dbUrl = v;
}

void setServer(ShellConfig &c, const QString &v)
{
    const QUrl url(v, QUrl::StrictMode);
    const bool pathOk = url.path().isEmpty() || url.path() == QLatin1String("/");
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || !pathOk
        || url.hasQuery() || url.hasFragment())
        bad(QStringLiteral("use http://HOST:PORTA"));
    if (url.port() < 1)
        bad(QStringLiteral("informe a porta do servidor (http://HOST:PORTA)"));
    c.serverHost = url.host();
    c.serverPort = url.port();
}

void setOperator(ShellConfig &c, const QString &v)
{
    requireValue(v);
    if (v.trimmed() != v || v.size() > 30)
        bad(QStringLiteral("nome de operador inválido (até 30 caracteres, sem espaços nas pontas)"));
    c.operatorName = v;
}

void setToken(ShellConfig &c, const QString &v)
{
    // What issue-token prints: base64url, no padding.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{16,200}$"));
    if (!shape.match(v).hasMatch())
        bad(QStringLiteral("token de acesso inválido (use o texto que \"rec-appserver issue-token\" imprime)"));
    c.token = v;
}

void setBranch(ShellConfig &c, const QString &v)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9]{1,4}$"));
    if (!code.match(v).hasMatch())
        bad(QStringLiteral("código de filial inválido (até 4 letras ou dígitos)"));
    c.branch = v;
}

void setToday(ShellConfig &c, const QString &v)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate date = QDate::fromString(v, Qt::ISODate);
    if (!shape.match(v).hasMatch() || !date.isValid())
        bad(QStringLiteral("data inválida (use AAAA-MM-DD)"));
    c.today = date;
}

void setOpen(ShellConfig &c, const QString &v)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    if (!code.match(v).hasMatch())
        bad(QStringLiteral("código de tela inválido"));
    c.openCode = v.toUpper();
}

const QList<Option> &options()
{
    static const QList<Option> list{
        {"db", setDb},
        {"server", setServer},
        {"operator", setOperator},
        {"password", [](ShellConfig &c, const QString &v) { c.password = v; }},
        {"token", setToken},
        {"branch", setBranch},
        {"today", setToday},
        {"data-dir", [](ShellConfig &c, const QString &v) { requireValue(v); c.dataDir = v; }},
        {"script", [](ShellConfig &c, const QString &v) { requireValue(v); c.scriptFile = v; }},
        {"open", setOpen},
        {"screenshot", [](ShellConfig &c, const QString &v) { requireValue(v); c.screenshotFile = v; }},
    };
    return list;
}

const Option *findOption(const QString &name)
{
    for (const Option &o : options()) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

void apply(ShellConfig &c, const Option &option, const QString &value, const QString &where)
{
    try {
        option.set(c, value);
    } catch (const Error &e) {
        bad(QStringLiteral("%1: %2.").arg(where, e.message()));
    }
}

void readSettingsFile(ShellConfig &c, const QString &file)
{
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        bad(QStringLiteral("Arquivo de configuração %1 ilegível.").arg(file));
    for (const QString &key : settings.allKeys()) {
        const Option *option = findOption(key);
        if (!option || key == QLatin1String("script") || key == QLatin1String("screenshot"))
            bad(QStringLiteral("Arquivo de configuração %1: chave desconhecida \"%2\".").arg(file, key));
        apply(c, *option, settings.value(key).toString(),
              QStringLiteral("Arquivo de configuração %1, chave \"%2\"").arg(file, key));
    }
    c.configFile = file;
}

} // namespace

QString defaultConfigFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("erp-shell.ini"));
}

ShellConfig parseShellConfig(const QStringList &arguments)
{
    // Split "--name=value" and "--name value" into pairs first, so --config is known before
    // the other options are applied over the file.
    QList<std::pair<QString, QString>> given;
    ShellConfig config;
    QString configFile;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            config.help = true;
            return config;
        }
        if (!arg.startsWith(QLatin1String("--")))
            bad(QStringLiteral("Argumento inesperado: %1.").arg(arg));
        QString name = arg.mid(2);
        QString value;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        } else if (i + 1 < arguments.size()) {
            value = arguments.at(++i);
        } else {
            bad(QStringLiteral("A opção --%1 precisa de um valor.").arg(name));
        }
        if (name == QLatin1String("config")) {
            if (!QFileInfo(value).isFile())
                bad(QStringLiteral("--config: arquivo de configuração %1 não encontrado.").arg(value));
            configFile = value;
        } else if (!findOption(name)) {
            bad(QStringLiteral("Opção desconhecida: --%1.").arg(name));
        } else {
            given.append({name, value});
        }
    }

    if (configFile.isEmpty() && QFileInfo(defaultConfigFile()).isFile())
        configFile = defaultConfigFile();
    if (!configFile.isEmpty())
        readSettingsFile(config, configFile);
    for (const auto &[name, value] : given)
        apply(config, *findOption(name), value, QStringLiteral("--") + name);

    if (!config.serverHost.isEmpty()) {
        // An outside server serves a known company database, operator and branch.
        if (config.dbUrl.isEmpty())
            bad(QStringLiteral("--server: informe também o banco de dados (--db) que as telas consultam."));
        if (config.operatorName.isEmpty())
            bad(QStringLiteral("--server: informe também o operador (--operator)."));
        if (config.branch.isEmpty())
            bad(QStringLiteral("--server: informe também a filial de processamento (--branch)."));
    } else if (!config.token.isEmpty()) {
        bad(QStringLiteral("--token: o token vale só para um servidor externo; informe também --server."));
    }
    return config;
}

QString usageText()
{
    return QStringLiteral(
        "Uso: erp-shell [opções]\n"
        "\n"
        "  --config ARQUIVO        arquivo de configuração (padrão: %1)\n"
        "  --db URL                banco de dados: sqlite:CAMINHO ou\n"
        "                          postgresql://usuario:senha@host:porta/banco\n"
        "  --server http://HOST:PORTA  servidor de aplicação; sem ele o servidor roda\n"
        "                          dentro do sistema, sobre o banco de dados\n"
        "  --operator NOME         operador\n"
        "  --password SENHA        senha do operador\n"
        "  --token TOKEN           token de acesso do operador (rec-appserver issue-token),\n"
        "                          enviado no lugar da senha\n"
        "  --branch CÓDIGO         filial de processamento\n"
        "  --today AAAA-MM-DD      data tomada como hoje\n"
        "  --data-dir PASTA        pasta de dados (banco de demonstração, opções salvas)\n"
        "  --open CÓDIGO           tela aberta ao iniciar (padrão: REC00800)\n"
        "  --screenshot ARQUIVO    abre a tela inicial, salva uma imagem PNG da janela e sai\n"
        "  --script ARQUIVO.js     executa um roteiro\n"
        "  -h, --help              mostra esta ajuda\n"
        "\n"
        "As chaves do arquivo de configuração têm os nomes das opções (db, server, operator,\n"
        "password, token, branch, today, data-dir, open).\n")
        .arg(defaultConfigFile());
}

} // namespace erp::app
