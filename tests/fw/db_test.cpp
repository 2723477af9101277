#include "support.h"

#include <erpfw/core/error.h>
#include <erpfw/data/clientdataset.h>
#include <erpfw/db/adoibquery.h>
#include <erpfw/db/database.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace erp;
using wire::FieldType;

namespace {

void exec(Database &db, const QString &sql)
{
    QSqlQuery q(db.connection());
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// One ERP database per run: a SQLite file, or a database of its own on the PostgreSQL server
// that ERP_TEST_PG_URL names, created for the run and dropped after it.
class Erp : public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override
    {
        if (GetParam() == QLatin1String("sqlite")) {
            ASSERT_TRUE(m_dir.isValid());
            db = std::make_unique<Database>(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("erp.db")));
        } else {
            const QString admin = qEnvironmentVariable("ERP_TEST_PG_URL");
            if (admin.isEmpty())
                GTEST_SKIP() << "ERP_TEST_PG_URL is not set";
            m_pgName = QStringLiteral("erp_fw_test_%1").arg(QCoreApplication::applicationPid());
            {
                Database server(admin);
                exec(server, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgName));
                exec(server, QStringLiteral("CREATE DATABASE %1").arg(m_pgName));
            }
            QUrl url(admin);
            url.setPath(QLatin1Char('/') + m_pgName);
            db = std::make_unique<Database>(url.toString());
            exec(*db, QStringLiteral("CREATE FUNCTION nvl(anyelement, anyelement) RETURNS anyelement "
                                     "LANGUAGE sql IMMUTABLE AS 'SELECT coalesce($1, $2)'"));
        }
        exec(*db, QStringLiteral("CREATE TABLE EMPRESA (CDEMPRESA VARCHAR(2) NOT NULL PRIMARY KEY, "
                                 "NMEMPRESA VARCHAR(40), CDCENTCUST VARCHAR(4), DTCADASTRO DATE, VRCAPITAL NUMERIC(15,2))"));
        exec(*db, QStringLiteral("INSERT INTO EMPRESA VALUES ('03', 'Terceira', NULL, '2024-03-01', 10.5), "
                                 "('01', 'Primeira Ltda', '0100', '2023-12-31', 1234.56), ('02', 'Segunda S.A.', '0200', NULL, NULL)"));
        Database::setDefaultDatabase(db.get());
    }

    void TearDown() override
    {
        db.reset();
        if (!m_pgName.isEmpty()) {
            Database server(qEnvironmentVariable("ERP_TEST_PG_URL"));
            exec(server, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgName));
        }
    }

    // The company query as the recalculation screen's form defines it.
    void defineCompanyQuery(AdoIbQuery &qry)
    {
        qry.setObjectName(QStringLiteral("qryEmpresa"));
        const QString head = QStringLiteral("SELECT CDEMPRESA, NMEMPRESA, CDCENTCUST FROM EMPRESA");
        qry.setSql(head + QStringLiteral(", PARAM(:P_CDEMPRESA)  CDEMPRESA WHERE CDEMPRESA = NVLSTR(CDEMPRESA.PARAM , CDEMPRESA) ORDER BY CDEMPRESA"));
        qry.setSqlIb(qry.sql());
        qry.setSqlOracle(head + QStringLiteral(" WHERE CDEMPRESA = NVL(:P_CDEMPRESA,CDEMPRESA) ORDER BY CDEMPRESA"));
        qry.setSqlMssql(head + QStringLiteral(" WHERE CDEMPRESA = ISNULL(:P_CDEMPRESA,CDEMPRESA) ORDER BY CDEMPRESA"));
        ClientDataSet *ds = qry.query();
        Field *code = ds->addField(QStringLiteral("CDEMPRESA"), FieldType::String, 2);
        code->setDisplayLabel(QStringLiteral("Código"));
        code->setRequired(true);
        ds->addField(QStringLiteral("NMEMPRESA"), FieldType::String, 40)->setDisplayLabel(QStringLiteral("Nome"));
        ds->addField(QStringLiteral("CDCENTCUST"), FieldType::String, 4)->setVisible(false);
    }

    QStringList codes(AdoIbQuery &qry)
    {
        QStringList out;
        ClientDataSet *ds = qry.query();
        for (ds->first(); !ds->eof(); ds->next())
            out << ds->fieldByName(u"CDEMPRESA")->asString();
        return out;
    }

    std::unique_ptr<Database> db;

private:
    QTemporaryDir m_dir;
    QString m_pgName;
};

} // namespace

TEST_P(Erp, TheOracleStyleTextReadsOneCompanyOrAllWithNvl)
{
    AdoIbQuery qry;
    defineCompanyQuery(qry);
    EXPECT_EQ(qry.paramNames(), QStringList({"P_CDEMPRESA"}));

    qry.paramByName(QStringLiteral("P_CDEMPRESA"))->setValue(QStringLiteral("02"));
    qry.open();
    ASSERT_TRUE(qry.active());
    EXPECT_FALSE(qry.isEmpty());
    ClientDataSet *ds = qry.query();
    EXPECT_EQ(ds->recordCount(), 1);
    EXPECT_EQ(ds->fieldByName(u"NMEMPRESA")->asString(), QStringLiteral("Segunda S.A."));
    EXPECT_EQ(ds->fieldByName(u"CDEMPRESA")->objectName(), QStringLiteral("qryEmpresaCDEMPRESA"));
    EXPECT_EQ(ds->fieldByName(u"CDEMPRESA")->displayLabel(), QStringLiteral("Código"));
    EXPECT_FALSE(ds->fieldByName(u"CDCENTCUST")->visible());

    qry.close();
    qry.paramByName(QStringLiteral("p_cdempresa"))->clear();
    qry.open();
    EXPECT_EQ(codes(qry), QStringList({"01", "02", "03"}));
    ds->first();
    EXPECT_EQ(ds->fieldByName(u"CDCENTCUST")->asString(), QStringLiteral("0100"));

    // an empty text is no value: every company again
    qry.close();
    qry.paramByName(QStringLiteral("P_CDEMPRESA"))->setValue(QString());
    qry.open();
    EXPECT_EQ(codes(qry), QStringList({"01", "02", "03"}));

    qry.close();
    qry.paramByName(QStringLiteral("P_CDEMPRESA"))->setValue(QStringLiteral("09"));
    qry.open();
    EXPECT_TRUE(qry.isEmpty());
    EXPECT_EQ(ds->fieldByName(u"NMEMPRESA")->asString(), QString());
}

TEST_P(Erp, FieldsComeFromTheColumnsWhenTheFormGivesNone)
{
    AdoIbQuery qry;
    qry.setObjectName(QStringLiteral("qryLista"));
    qry.setSqlOracle(QStringLiteral("SELECT CDEMPRESA, DTCADASTRO, VRCAPITAL FROM EMPRESA WHERE CDEMPRESA <> :P_FORA ORDER BY 1"));
    qry.paramByName(QStringLiteral("P_FORA"))->setValue(QStringLiteral("03"));
    qry.open();
    ClientDataSet *ds = qry.query();
    ASSERT_EQ(ds->recordCount(), 2);
    EXPECT_EQ(ds->fields()[0]->fieldName(), QStringLiteral("CDEMPRESA"));
    EXPECT_EQ(ds->fieldByName(u"VRCAPITAL")->asFloat(), 1234.56);
    ds->next();
    EXPECT_TRUE(ds->fieldByName(u"DTCADASTRO")->isNull());
}

TEST_P(Erp, FormFieldsGiveTypesAndAValueTooLongLoadsNothing)
{
    AdoIbQuery qry;
    qry.setObjectName(QStringLiteral("qryDatas"));
    qry.setSqlOracle(QStringLiteral("SELECT CDEMPRESA, NMEMPRESA, DTCADASTRO FROM EMPRESA ORDER BY CDEMPRESA"));
    ClientDataSet *ds = qry.query();
    ds->addField(QStringLiteral("CDEMPRESA"), FieldType::String, 2);
    ds->addField(QStringLiteral("DTCADASTRO"), FieldType::DateTime);
    qry.open();
    EXPECT_EQ(ds->fieldByName(u"DTCADASTRO")->displayText(), QStringLiteral("31/12/2023"));

    AdoIbQuery narrow;
    narrow.setObjectName(QStringLiteral("qryCurta"));
    narrow.setSqlOracle(qry.sqlOracle());
    narrow.query()->addField(QStringLiteral("NMEMPRESA"), FieldType::String, 5);
    const QString error = ERP_ERROR_TEXT(narrow.open());
    EXPECT_TRUE(error.contains(QStringLiteral("qryCurta")) && error.contains(QStringLiteral("NMEMPRESA"))) << error.toStdString();
    EXPECT_FALSE(narrow.active());
}

TEST_P(Erp, DatabaseErrorsCarryTheDriversText)
{
    AdoIbQuery qry;
    qry.setObjectName(QStringLiteral("qryErrada"));
    qry.setSqlOracle(QStringLiteral("SELECT NAOHA FROM EMPRESA WHERE CDEMPRESA = :P_CD"));
    const QString unknown = ERP_ERROR_TEXT(qry.paramByName(QStringLiteral("P_OUTRO")));
    EXPECT_TRUE(unknown.contains(QStringLiteral("P_OUTRO")) && unknown.contains(QStringLiteral("qryErrada")));
    const QString error = ERP_ERROR_TEXT(qry.open());
    EXPECT_TRUE(error.contains(QStringLiteral("qryErrada"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("naoha"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(qry.active());
}

INSTANTIATE_TEST_SUITE_P(Drivers, Erp, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto &info) { return info.param.toStdString(); });

TEST(Database, BadAddressesAreClearErrorsWithoutThePassword)
{
    EXPECT_TRUE(ERP_ERROR_TEXT(Database(QStringLiteral("mysql://x/y"))).contains(QStringLiteral("mysql://x/y")));
    EXPECT_FALSE(ERP_ERROR_TEXT(Database(QStringLiteral("sqlite:/nao/existe/erp.db"))).isEmpty());
    const QString refused = ERP_ERROR_TEXT(Database(QStringLiteral("postgresql://erp:segredo@127.0.0.1:1/erp")));
    EXPECT_TRUE(refused.contains(QStringLiteral("127.0.0.1:1"))) << refused.toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("segredo")));

    AdoIbQuery orphan;
    orphan.setObjectName(QStringLiteral("qrySemBanco"));
    orphan.setSql(QStringLiteral("SELECT 1"));
    Database::setDefaultDatabase(nullptr);
    EXPECT_TRUE(ERP_ERROR_TEXT(orphan.open()).contains(QStringLiteral("qrySemBanco")));
}
