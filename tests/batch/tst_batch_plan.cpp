// The batch's plan, from the names alone: where each output goes, and which
// files are refused before any run because their outputs cannot be theirs.

#include "batch_plan.h"
#include "test_support.h"

#include <QDir>
#include <QtTest>

using namespace support;

namespace
{

using What = Reason::What;

// A plan as one line a row can name: each file by its place in the list, run
// into its output's name or refused with its reason's words.
QStringList told(const batch_plan::Plan &plan, int files)
{
    // The result has one entry per input file, in list order, so a row's expected lines match the
    // files by position. Each file field is used as an index into that list, so files must be the
    // size of the list the plan was made from.
    QStringList lines;
    // Empty placeholders let runs and refusals be filled in by index, in whatever order the plan
    // holds them. A file in neither list stays an empty string and fails the comparison.
    for (int i = 0; i < files; ++i)
        lines.append(QString());
    for (const batch_plan::Run &run : plan.runs)
        lines[run.file] = QStringLiteral("run: ") + QDir::fromNativeSeparators(run.output);
    // Only the reason's words are told here, not the verdict's kind, so plan() compares the kinds
    // separately.
    for (const batch_plan::Refusal &refused : plan.refused)
        lines[refused.file] = QStringLiteral("refused: ") + reasons::words(refused.verdict.why);
    return lines;
}

} // namespace

// Qt Test calls each _data() slot to fill a table, then the slot of the same name once per row.
// The tests create no files, and whether the folder folds case is an argument, so both answers are
// tested on any platform.
class TestBatchPlan : public QObject
{
    Q_OBJECT

private slots:
    void output_path_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/music/Song.flac"
                               << "/out"
                               << "/out/Song.m4a";
        // Only the last ending goes, whatever its case: the dots inside Live.At.Home stay.
        QTest::newRow("upper case, inner dots") << "/music/Live.At.Home.FLAC"
                                                << "/out"
                                                << "/out/Live.At.Home.m4a";
        QTest::newRow("name is only the ending") << "/music/.flac"
                                                 << "/out"
                                                 << "/out/.m4a";
        QTest::newRow("relative folder") << "/music/a.b.flac"
                                         << "out"
                                         << "out/a.b.m4a";
        QTest::newRow("no extension") << "/music/track"
                                      << "/out"
                                      << "/out/track.m4a";
        // The ending must be sought in the file name alone. Cutting at the last dot of the whole
        // path would leave /music/v1 and give v1.m4a.
        QTest::newRow("dots in the folder only") << "/music/v1.2/track"
                                                 << "/out"
                                                 << "/out/track.m4a";
        QTest::newRow("folder with trailing slash") << "/m/x.flac"
                                                    << "/out/"
                                                    << "/out/x.m4a";
    }
    void output_path()
    {
        QFETCH(QString, input);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        // The strings must match exactly, so /out//x.m4a would fail the trailing slash row
        // although it leads to the same file.
        QCOMPARE(batch_plan::output_path(input, folder), QDir::toNativeSeparators(expected));
    }

    // Which files run: one output name is one file's alone, the first listed
    // keeps it, and the refused file names the output as the first writes it.
    void plan_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("folds_case");
        QTest::addColumn<QStringList>("plan");
        // Both names belong to the file that keeps the output, not to the refused one: %1 is its
        // input name and %2 its output name.
        const QString skipped = QStringLiteral("refused: skipped: %1 has the same output name, %2");
        QTest::newRow("none") << QStringList() << false << QStringList();
        QTest::newRow("distinct names") << QStringList{"/in/a.flac", "/in/b.flac"} << true
                                        << QStringList{"run: /out/a.m4a", "run: /out/b.m4a"};
        // These clash even without case folding, because both endings are replaced by .m4a. The
        // file between them shows that a clash need not be between neighbours.
        QTest::newRow("one name in two endings")
            << QStringList{"/in/a.flac", "/in/b.flac", "/in/a.FLAC"} << false
            << QStringList{"run: /out/a.m4a", "run: /out/b.m4a", skipped.arg("a.flac", "a.m4a")};
        QTest::newRow("names apart by case, on a folder that keeps case apart")
            << QStringList{"/in/a.flac", "/in/A.flac"} << false
            << QStringList{"run: /out/a.m4a", "run: /out/A.m4a"};
        // The refused a.flac is told A.m4a, the first file's spelling, not a.m4a, which it would
        // have written itself.
        QTest::newRow("names apart by case, on a folder that folds case")
            << QStringList{"/in/A.FLAC", "/in/a.flac"} << true
            << QStringList{"run: /out/A.m4a", skipped.arg("A.FLAC", "A.m4a")};
        // The third file's refusal names x.flac, which keeps the output, not X.flac, which was
        // itself refused.
        QTest::newRow("three of one name, the first keeps it")
            << QStringList{"/in/x.flac", "/in/X.flac", "/in/x.FLAC"} << true
            << QStringList{"run: /out/x.m4a", skipped.arg("x.flac", "x.m4a"),
                           skipped.arg("x.flac", "x.m4a")};
        QTest::newRow("an input without an ending and one with")
            << QStringList{"/in/track", "/in/track.flac"} << false
            << QStringList{"run: /out/track.m4a", skipped.arg("track", "track.m4a")};
#ifdef Q_OS_WIN
        QTest::newRow("a name Windows allows not, and the files after it")
            << QStringList{"/in/a:b.flac", "/in/c.flac"} << false
            << QStringList{"refused: its output's name, a:b.m4a, cannot exist in the output "
                           "folder: Windows allows no \":\" in a name",
                           "run: /out/c.m4a"};
#endif
    }
    void plan()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, folds_case);
        QFETCH(QStringList, plan);
        // Converting the separators keeps the count and order, so the plan's indices still fit the
        // row's files.
        QStringList native;
        for (const QString &file : files)
            native << QDir::toNativeSeparators(file);
        const batch_plan::Plan made =
            batch_plan::plan(native, QDir::toNativeSeparators(QStringLiteral("/out")), folds_case);
        QCOMPARE(told(made, int(files.size())), plan);
        // Every refusal is a verdict of its own kind, never left undecided.
        for (const batch_plan::Refusal &refused : made.refused)
            QCOMPARE(refused.verdict.kind, refused.verdict.why.what == What::same_output
                                               ? Verdict::Kind::skipped
                                               : Verdict::Kind::not_saved);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestBatchPlan)
#include "tst_batch_plan.moc"
