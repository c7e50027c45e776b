// Which entries of a folder are its FLAC files, and in which order the scan
// gives them.

#include "source_folder.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace support;

namespace
{

// Full paths in the order of the names given, with native separators, so that they compare equal
// to what the scan returns on Windows as well.
QStringList joined(const QString &folder, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
    return paths;
}

} // namespace

class TestSourceFolder : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, and takes everything below it along when it is destroyed.
    QTemporaryDir tmp;
    QString work;

    // A folder of the test's own, with the named files in it.
private slots:
    // Each test works in an empty folder of its own.
    void init()
    {
        // Qt Test runs this before each data row too, and a failure here keeps that row's test
        // from running.
        QVERIFY(tmp.isValid());
        work = case_folder(tmp.path()) + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(work));
    }

    // Which entries the scan takes, each beside one plain FLAC file.
    void scan_takes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::newRow("lower case") << "b.flac"
                                    << "file" << true;
        QTest::newRow("upper case") << "a.FLAC"
                                    << "file" << true;
        QTest::newRow("mixed case") << "Song.Flac"
                                    << "file" << true;
        QTest::newRow("other audio") << "c.mp3"
                                     << "file" << false;
        // The ending has to close the name; finding it further in, as here and in the next row, is
        // not enough.
        QTest::newRow("flac inside the name") << "notes.flac.txt"
                                              << "file" << false;
        QTest::newRow("backup") << "Song.flac.bak"
                                << "file" << false;
        // Both d.flac and the inner.flac in it are made as directories, and neither may be listed.
        QTest::newRow("sub-folder") << "d.flac"
                                    << "directory" << false;
        // The link's target is called elsewhere.bin, so it is the link's own name that counts.
        QTest::newRow("link to a FLAC file") << "link.flac"
                                             << "link" << true;
        QTest::newRow("broken link") << "x.flac"
                                     << "broken link" << false;
        // A leading dot hides a file on Unix, where a QDir listing leaves it out unless asked for
        // hidden entries.
        QTest::newRow("hidden") << ".h.flac"
                                << "file" << true;
        QTest::newRow("only the ending") << ".flac"
                                         << "file" << true;
    }
    void scan_takes()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        const QString folder =
            make_folder(work, QStringLiteral("scan"), {QStringLiteral("plain.flac")});
        const QString path = folder + QLatin1Char('/') + name;
        if (kind == QLatin1String("file"))
            write_file(path, "fLaC");
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner.flac")));
        else if (kind == QLatin1String("link")) {
            // The target lies beside the scanned folder, not in it, so only the link can add an
            // entry.
            write_file(work + QStringLiteral("/elsewhere.bin"), "fLaC");
            QVERIFY(QFile::link(work + QStringLiteral("/elsewhere.bin"), path));
        } else if (kind == QLatin1String("broken link")) {
#ifdef Q_OS_WIN
            QSKIP("Qt makes a shortcut file on Windows, not a link");
#endif
            QVERIFY(QFile::link(work + QStringLiteral("/nothing"), path));
        }
        // An empty optional means there is no list to read, so it has to fail the test before it
        // is dereferenced.
        const std::optional<QStringList> listed = source_folder::scan(folder);
        QVERIFY(listed);
        QStringList files = *listed;
        QStringList expected = joined(folder, {QStringLiteral("plain.flac")});
        if (taken)
            expected << QDir::toNativeSeparators(path);
        // Order is left to the next test. For "upper case" the expected list is built as
        // plain.flac, a.FLAC and sorts to a.FLAC, plain.flac.
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
    }

    // With 40 numbered names, sorting by text shows: "track 10.flac" would come before "track
    // 2.flac", whatever order the system lists them in.
    void scan_keeps_the_listing_order()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("track %1.flac").arg(i);
        const QString folder = make_folder(work, QStringLiteral("many"), names);
        // A scan without a result is compared as an empty list.
        QCOMPARE(source_folder::scan(folder).value_or(QStringList()),
                 joined(folder, os_order(folder)));
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestSourceFolder)
#include "tst_source_folder.moc"
