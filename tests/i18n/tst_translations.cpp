// The translation files against the sources as they are now: lupdate refreshes copies of
// them from src/, and a check fails on any text of any context that Persian lacks, and on any counting text whose English plural forms are missing.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void filesAreComplete()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList copies;
        for (const char *name : {"vorlix_en.ts", "vorlix_fa_IR.ts"}) {
            const QString copy = dir.filePath(QString::fromLatin1(name));
            QVERIFY(QFile::copy(QDir(QStringLiteral(VORLIX_TRANSLATIONS_DIR)).filePath(QString::fromLatin1(name)),
                                copy));
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
            copies << copy;
        }
        const TestSupport::ProcessResult update = TestSupport::runProcess(
            QStringLiteral(VORLIX_LUPDATE),
            {QStringLiteral("-recursive"), QStringLiteral(VORLIX_SOURCES_DIR), QStringLiteral("-no-obsolete"),
             QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-silent"),
             QStringLiteral("-ts"), copies.at(0), copies.at(1)},
            QByteArray(), 120000);
        QVERIFY2(update.started && !update.timedOut && update.exitCode == 0, update.err.constData());
        const TestSupport::ProcessResult check = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VORLIX_CHECK_TRANSLATIONS), copies.at(0), copies.at(1)}, QByteArray(), 60000);
        QVERIFY2(check.started && !check.timedOut, check.err.constData());
        QVERIFY2(check.exitCode == 0, (check.out + check.err).constData());
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
