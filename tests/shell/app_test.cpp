#include "shellconfig.h"
#include "shellrun.h"

#include <erpfw/core/error.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using erp::app::ShellConfig;
using erp::app::parseShellConfig;

using erp::shelltest::ShellRun;
using erp::shelltest::runShell;
using erp::shelltest::writeFile;

TEST(ShellCommandLine, BadOptionsExitWithStatusTwoAndSayWhy)
{
    QTemporaryDir home;
    const QString badIni = home.filePath(QStringLiteral("bad.ini"));
    writeFile(badIni, "server=http://localhost:8080\nservidor=x\n");

    const QList<std::pair<QStringList, QString>> cases{
        {{QStringLiteral("--bogus"), QStringLiteral("1")}, QStringLiteral("Opção desconhecida: --bogus")},
        {{QStringLiteral("extra")}, QStringLiteral("Argumento inesperado: extra")},
        {{QStringLiteral("--today"), QStringLiteral("2024-02-30")}, QStringLiteral("--today: data inválida")},
        {{QStringLiteral("--today=24-01-01")}, QStringLiteral("--today: data inválida")},
        {{QStringLiteral("--server"), QStringLiteral("localhost:8080")}, QStringLiteral("--server:")},
        {{QStringLiteral("--server"), QStringLiteral("http://localhost")}, QStringLiteral("informe a porta")},
        {{QStringLiteral("--db"), QStringLiteral("mysql://u@h/db")}, QStringLiteral("--db:")},
        {{QStringLiteral("--branch"), QStringLiteral("00001")}, QStringLiteral("--branch:")},
        {{QStringLiteral("--open"), QStringLiteral("../x")}, QStringLiteral("--open:")},
        {{QStringLiteral("--operator")}, QStringLiteral("--operator")},
        {{QStringLiteral("--config"), home.filePath(QStringLiteral("none.ini"))}, QStringLiteral("não encontrado")},
        {{QStringLiteral("--config"), badIni}, QStringLiteral("chave desconhecida \"servidor\"")},
        {{QStringLiteral("--script"), QStringLiteral("x.js")}, QStringLiteral("roteiro x.js não encontrado")},
        {{QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9")}, QStringLiteral("informe também o banco")},
        {{QStringLiteral("--db"), QStringLiteral("postgresql://u:p@h:5432")}, QStringLiteral("--db:")},
        {{QStringLiteral("--server"), QStringLiteral("ftp://h:21")}, QStringLiteral("https://HOST:PORTA")},
        {{QStringLiteral("--ca-file"), home.filePath(QStringLiteral("none.pem"))}, QStringLiteral("--ca-file: arquivo")},
        {{QStringLiteral("--gzip"), QStringLiteral("sim")}, QStringLiteral("--gzip: use auto, on ou off")},
    };
    for (const auto &[args, message] : cases) {
        const ShellRun run = runShell(args, home.path());
        EXPECT_EQ(run.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(message)) << args.join(' ').toStdString() << ": " << run.err.toStdString();
    }

}

// --help and --version need no window system, and the toolkit's own texts are in Portuguese.
TEST(ShellCommandLine, HelpAndVersionWithoutADisplay)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    const auto run = [&env](const QStringList &args) {
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.start(qEnvironmentVariable("ERP_BUILD_DIR") + QStringLiteral("/bin/erp-shell"), args);
        EXPECT_TRUE(shell.waitForFinished(60000));
        return ShellRun{shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
                        QString::fromUtf8(shell.readAllStandardOutput()), QString::fromUtf8(shell.readAllStandardError())};
    };
    const ShellRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Uso: erp-shell"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QLatin1String("--server <http://HOST:PORTA>"))) << help.out.toStdString();
    // The help option's own line comes from the toolkit's translations.
    EXPECT_TRUE(help.out.contains(QStringLiteral("Mostra a ajuda"))) << help.out.toStdString();

    const ShellRun version = run({QStringLiteral("--today"), QStringLiteral("2024-01-01"), QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.contains(QRegularExpression(QStringLiteral("^erp-shell \\d+\\.\\d+\\.\\d+\\n$"))))
        << version.out.toStdString();
}

TEST(ShellCommandLine, OptionsOverTheSettingsFile)
{
    QTemporaryDir home;
    const QString ini = home.filePath(QStringLiteral("erp.ini"));
    const QString ca = home.filePath(QStringLiteral("ca.pem"));
    writeFile(ca, "-----BEGIN CERTIFICATE-----\n");
    writeFile(ini, "db=sqlite:/tmp/x.sqlite\nserver=https://erp.example:8080\noperator=MARIA\n"
                   "branch=0002\ntoday=2024-05-31\nopen=ctb10200\nca-file=" + ca.toUtf8() + "\ngzip=off\n");

    const ShellConfig fromFile = parseShellConfig({QStringLiteral("erp-shell"), QStringLiteral("--config"), ini});
    EXPECT_EQ(fromFile.configFile, ini);
    EXPECT_EQ(fromFile.dbUrl, QStringLiteral("sqlite:/tmp/x.sqlite"));
    EXPECT_EQ(fromFile.serverHost, QStringLiteral("erp.example"));
    EXPECT_EQ(fromFile.serverPort, 8080);
    EXPECT_TRUE(fromFile.serverTls);
    EXPECT_EQ(fromFile.caFile, ca);
    EXPECT_EQ(fromFile.gzip, QStringLiteral("off"));
    EXPECT_EQ(fromFile.operatorName, QStringLiteral("MARIA"));
    EXPECT_EQ(fromFile.branch, QStringLiteral("0002"));
    EXPECT_EQ(fromFile.today, QDate(2024, 5, 31));
    EXPECT_EQ(fromFile.openCode, QStringLiteral("CTB10200"));

    const ShellConfig over = parseShellConfig(
        {QStringLiteral("erp-shell"), QStringLiteral("--operator=JOSE"), QStringLiteral("--config"), ini,
         QStringLiteral("--db"), QStringLiteral("postgresql://erp:s3nha@db.local:5432/erp"),
         QStringLiteral("--server=http://127.0.0.1:9000")});
    EXPECT_EQ(over.operatorName, QStringLiteral("JOSE"));
    EXPECT_EQ(over.dbUrl, QStringLiteral("postgresql://erp:s3nha@db.local:5432/erp"));
    EXPECT_EQ(over.serverHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(over.serverPort, 9000);
    EXPECT_FALSE(over.serverTls);
    EXPECT_EQ(over.branch, QStringLiteral("0002"));

    writeFile(ini, "today=31/05/2024\n");
    try {
        parseShellConfig({QStringLiteral("erp-shell"), QStringLiteral("--config"), ini});
        FAIL() << "a bad value in the file is refused";
    } catch (const erp::Error &e) {
        EXPECT_TRUE(e.message().contains(ini) && e.message().contains(QLatin1String("\"today\"")))
            << e.message().toStdString();
    }
}

TEST(ShellStart, EmbeddedDefaultOpensRec00800OnDemoData)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("dados"));
    const QString shot = home.filePath(QStringLiteral("shell.png"));
    const ShellRun first = runShell({QStringLiteral("--data-dir"), data, QStringLiteral("--today"),
                                     QStringLiteral("2024-06-28"), QStringLiteral("--screenshot"), shot},
                                    home.path());
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/demo.sqlite")));
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 542);
    EXPECT_GE(image.height(), 371);

    // The second start finds its demo database and opens the screen named in the settings.
    writeFile(home.filePath(QStringLiteral("erp.ini")), "open=REC00800\nbranch=0102\n");
    const ShellRun again = runShell({QStringLiteral("--config"), home.filePath(QStringLiteral("erp.ini")),
                                     QStringLiteral("--data-dir"), data, QStringLiteral("--screenshot"), shot},
                                    home.path());
    EXPECT_EQ(again.status, 0) << again.err.toStdString();

    // A screen that cannot be opened is reported and the run says so.
    const ShellRun missing = runShell({QStringLiteral("--data-dir"), data, QStringLiteral("--open"),
                                       QStringLiteral("XYZ00000"), QStringLiteral("--screenshot"), shot},
                                      home.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("PKG_XYZ00000"))) << missing.err.toStdString();
}
