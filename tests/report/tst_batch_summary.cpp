// The words of a batch's end from what became of its files: the headline,
// the details in the order a file manager shows names, and the unfinished
// files left behind.

#include "batch_summary.h"
#include "reasons.h"
#include "test_support.h"
#include "verdict.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

using namespace support;

class TestBatchSummary : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // The FLAC folder the outcomes name; the summary reads nothing of it.
    QString in;

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        in = case_folder(tmp.path()) + QStringLiteral("/in");
    }

    // The headline never says that all were converted while a FLAC file of
    // the folder was not: those that came while the batch ran count, beside
    // any that failed.
    void report_headline_counts_files_that_came_late_data()
    {
        QTest::addColumn<int>("converted");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("came");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warns");
        QTest::newRow("none came") << 2 << 0 << 0 << "All files have been converted." << false;
        QTest::newRow("one converted, one came")
            << 1 << 0 << 1
            << "1 file has been converted. 1 FLAC file added to the folder during the "
               "conversion was not converted."
            << true;
        QTest::newRow("failures, and files that came")
            << 10 << 2 << 3
            << "2 of 12 files could not be converted. 3 FLAC files added to the folder during "
               "the conversion were not converted."
            << true;
    }
    void report_headline_counts_files_that_came_late()
    {
        QFETCH(int, converted);
        QFETCH(int, failed);
        QFETCH(int, came);
        QFETCH(QString, text);
        QFETCH(bool, warns);
        QVector<Outcome> outcomes;
        for (int i = 0; i < converted + failed; ++i)
            outcomes.append({in + QStringLiteral("/%1.flac").arg(i),
                             i < converted ? Verdict::converted_file()
                                           : Verdict::not_converted(
                                                 Reason::of(Reason::What::converter_crashed))});
        FolderChanges changes;
        for (int i = 0; i < came; ++i)
            changes.added_during_batch << in + QStringLiteral("/late %1.flac").arg(i);
        const BatchSummary summary = BatchSummary::of(outcomes, {}, changes);
        QCOMPARE(summary.text, text);
        QCOMPARE(summary.warns, warns);
    }

    // An unfinished file that could not be removed is named with where it lies,
    // after the reasons.
    void report_names_unfinished_files_left_behind()
    {
        Verdict gone = Verdict::not_converted(Reason::of(Reason::What::folder_gone));
        gone.leftover =
            QDir::toNativeSeparators(QStringLiteral("/media/usb/.tarnwick-partial/x.m4a"));
        const BatchSummary summary =
            BatchSummary::of({{in + QStringLiteral("/a.flac"), Verdict::converted_file()},
                              {in + QStringLiteral("/b.flac"), gone}},
                             {});
        QCOMPARE(summary.text, QStringLiteral("1 of 2 files could not be converted."));
        QVERIFY(summary.warns);
        QCOMPARE(summary.details(), QStringLiteral("Files whose output folder went away (1):\n"
                                                   "    b.flac: ") +
                                        reasons::words(gone.why) +
                                        "\n\nUnfinished files left behind (1):\n    b.flac: " +
                                        reasons::left_behind(gone.leftover));
    }

    // The details name each group's files as a file manager lists them, and
    // the sub-folders too, whatever order the batch found them in.
    void report_in_name_order()
    {
        const QStringList names{"10 - Ember.flac", "03 - Übergang.flac", "2 - Morning.flac",
                                "01 - intro.flac", "Bonus.flac"};
        QVector<Outcome> outcomes;
        for (const QString &name : names)
            outcomes.append({in + QLatin1Char('/') + name,
                             Verdict::not_converted(Reason::of(Reason::What::converter_crashed))});
        const QString crashed = ": " + reasons::words(Reason::of(Reason::What::converter_crashed));
        QCOMPARE(BatchSummary::of(outcomes, {}).entries(),
                 (QStringList{"01 - intro.flac" + crashed, "2 - Morning.flac" + crashed,
                              "03 - Übergang.flac" + crashed, "10 - Ember.flac" + crashed,
                              "Bonus.flac" + crashed}));

        source_folder::Below below;
        below.by_subfolder = {{"Disc 2", 3}, {"Disc 10", 1}, {"disc 1", 2}};
        below.files = 6;
        below.folders = 3;
        const BatchSummary folders = BatchSummary::of({}, below);
        QCOMPARE(folders.text,
                 QStringLiteral("Nothing was converted: the FLAC folder held no FLAC files."));
        QVERIFY(!folders.warns);
        QCOMPARE(folders.details(),
                 batch_summary::no_flac_files() +
                     QStringLiteral("\n\nSub-folders not entered, which hold FLAC files (3):\n"
                                    "    disc 1: 2 FLAC files\n    Disc 2: 3 FLAC files\n"
                                    "    Disc 10: 1 FLAC file"));
    }

    // Names in the order a file manager shows them in the user's locale: a
    // stem before the longer stems it begins, and letters with accents where
    // the language puts them (in the C locale, after every plain letter).
    void name_order_in_the_users_locale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("a stem before the stems it begins")
            << "C"
            << QStringList{"Zebra2.flac", "zebra.flac", "take 10.flac", "take.flac", "take 9.flac"}
            << QStringList{"take.flac", "take 9.flac", "take 10.flac", "zebra.flac", "Zebra2.flac"};
        QTest::newRow("C: accents after plain letters")
            << "C" << QStringList{"Ärger.flac", "Zebra.flac", "Apfel.flac"}
            << QStringList{"Apfel.flac", "Zebra.flac", "Ärger.flac"};
        QTest::newRow("German: Ä with A")
            << "de_DE" << QStringList{"Zebra.flac", "Bach.flac", "Ärger.flac", "Apfel.flac"}
            << QStringList{"Apfel.flac", "Ärger.flac", "Bach.flac", "Zebra.flac"};
        QTest::newRow("French: É with E")
            << "fr_FR" << QStringList{"Fin.flac", "Éclair.flac", "Dé.flac", "Eau.flac"}
            << QStringList{"Dé.flac", "Eau.flac", "Éclair.flac", "Fin.flac"};
    }
    void name_order_in_the_users_locale()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, shown);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        QStringList files;
        for (const QString &name : names)
            files << in + QLatin1Char('/') + name;
        QStringList ordered;
        for (const int i : batch_summary::in_name_order(files))
            ordered << names.at(i);
        QLocale::setDefault(before);
        QCOMPARE(ordered, shown);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestBatchSummary)
#include "tst_batch_summary.moc"
