// How many converters a batch runs at once for each count of processors.

#include "processors.h"
#include "test_support.h"

#include <QtTest>

class TestProcessors : public QObject
{
    Q_OBJECT

private slots:
    // A quarter left for the proofs, the window and the rest of the machine,
    // and never none.
    void runs_at_once_data()
    {
        QTest::addColumn<int>("cpus");
        QTest::addColumn<int>("workers");
        const QList<QPair<int, int>> table{{1, 1}, {2, 1},  {3, 2},   {4, 3},  {6, 4},
                                           {8, 6}, {12, 9}, {16, 12}, {32, 24}};
        for (const auto &[cpus, workers] : table)
            QTest::newRow(qPrintable(QString::number(cpus))) << cpus << workers;
    }
    void runs_at_once()
    {
        QFETCH(int, cpus);
        QFETCH(int, workers);
        QCOMPARE(processors::runs_at_once(cpus), workers);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestProcessors)
#include "tst_processors.moc"
