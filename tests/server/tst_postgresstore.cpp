// What only the PostgreSQL store has: connection URLs with secrets, lost connections, a
// schema from a newer server.

#include "PgFixture.h"

#include "server/store/postgres/PostgresStore.h"

#include <QTest>

#include <pqxx/transaction>

using namespace server;

class PostgresStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void redactedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("password in the user part") << "postgresql://ann:s3cret@db.example:5432/app"
                                                   << "postgresql://ann:***@db.example:5432/app";
        QTest::newRow("percent-encoded password") << "postgres://ann:p%40ss@db/app" << "postgres://ann:***@db/app";
        QTest::newRow("password parameter") << "postgresql://db/app?sslmode=require&password=s3cret&x=1"
                                            << "postgresql://db/app?sslmode=require&password=***&x=1";
        QTest::newRow("key/value string") << "host=db user=ann password=s3cret dbname=app"
                                          << "host=db user=ann password=*** dbname=app";
        QTest::newRow("unencoded @ and / in the password") << "postgresql://ann:p@s/s@db/app"
                                                           << "postgresql://ann:***@db/app";
        QTest::newRow("quoted key/value password") << "host=db password='two words' dbname=app"
                                                   << "host=db password=*** dbname=app";
        QTest::newRow("no password") << "postgresql://ann@db:5432/app" << "postgresql://ann@db:5432/app";
    }

    void redactedUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, redacted);
        QCOMPARE(redactedDatabaseUrl(url), redacted);
    }

    // Opening fails with StoreError naming the database without its password.
    void unreachableDatabase_data()
    {
        QTest::addColumn<QString>("url");
        const auto port = QString::number(PgFixture::instance().port());
        QTest::newRow("nothing listens") << "postgresql://ann:s3cret-word@127.0.0.1:1/app";
        QTest::newRow("no such database") << "postgresql://postgres:s3cret-word@127.0.0.1:" + port + "/nosuchdb";
        QTest::newRow("no such host") << "postgresql://ann:s3cret-word@host.invalid/app?connect_timeout=2";
    }

    void unreachableDatabase()
    {
        QFETCH(QString, url);
        try {
            openPostgresStore(url);
            QFAIL("opened");
        } catch (const StoreError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(!message.contains("s3cret-word"), qPrintable(message));
            QVERIFY2(message.contains(":***@"), qPrintable(message));
        }
    }

    // The database server dropped every connection (a restart, a fail-over): the pooled ones
    // are replaced and nothing reaches the caller.
    void lostConnectionsAreReplaced()
    {
        const auto url = PgFixture::instance().createDatabase();
        const auto store = openPostgresStore(url);
        const auto user = store->createUser("ann@example.org", "hash", true, 1);
        QVERIFY(user);
        pqxx::connection admin(url.toStdString());
        pqxx::nontransaction tx(admin);
        const auto ended = tx.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                   " WHERE datname = current_database() AND pid <> pg_backend_pid()");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(store->userByEmail("ann@example.org")->id, user->id);
        QVERIFY(store->ping());
    }

    void schemaOfANewerServer()
    {
        const auto url = PgFixture::instance().createDatabase();
        openPostgresStore(url);
        {
            pqxx::connection admin(url.toStdString());
            pqxx::nontransaction tx(admin);
            tx.exec("UPDATE cantorella_schema_version SET version = 99");
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, openPostgresStore(url));
    }
};

QTEST_GUILESS_MAIN(PostgresStoreTest)
#include "tst_postgresstore.moc"
