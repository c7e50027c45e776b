/*
 * Turns the outcomes of a batch into text for scripts, one compact JSON object a line. It goes
 * over the outcomes in the order that batch_summary gives for their inputs, and works out each
 * output path again with batch_plan.
 */
#include "records.h"

#include "batch_plan.h"
#include "batch_summary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>

namespace records
{

QString of(const QVector<Outcome> &outcomes, const QString &output_folder)
{
    QStringList inputs;
    for (const Outcome &outcome : outcomes)
        inputs.append(outcome.input);
    // The reason is written as its enumerator's own name, so renaming one in Reason::What changes
    // what scripts read.
    const QMetaEnum what = QMetaEnum::fromType<Reason::What>();
    QString lines;
    // Each `i` is a place in `inputs`, which was filled in step with `outcomes`, so it finds the
    // outcome too.
    for (const int i : batch_summary::in_name_order(inputs)) {
        const Outcome &outcome = outcomes.at(i);
        const Verdict &verdict = outcome.verdict;
        const bool converted = verdict.converted();
        QJsonObject left_out;
        // Zero means that no bits were dropped and becomes null; 24, say, is written as the number
        // 24.
        left_out.insert(QStringLiteral("bits_from"), verdict.lost.bits_from > 0
                                                         ? QJsonValue(int(verdict.lost.bits_from))
                                                         : QJsonValue());
        left_out.insert(QStringLiteral("pictures"), verdict.lost.pictures);
        left_out.insert(QStringLiteral("tags"), QJsonArray::fromStringList(verdict.lost.tags));
        QJsonObject record;
        record.insert(QStringLiteral("input"), outcome.input);
        record.insert(QStringLiteral("output"),
                      batch_plan::output_path(outcome.input, output_folder));
        record.insert(QStringLiteral("converted"), converted);
        record.insert(QStringLiteral("kind"), Verdict::name_of(verdict.kind));
        record.insert(QStringLiteral("reason"),
                      converted
                          ? QJsonValue()
                          : QJsonValue(QLatin1String(what.valueToKey(int(verdict.why.what)))));
        record.insert(QStringLiteral("words"),
                      converted ? QJsonValue() : QJsonValue(verdict.reason()));
        record.insert(QStringLiteral("left_out"), left_out);
        record.insert(QStringLiteral("left_behind"),
                      verdict.leftover.isEmpty() ? QJsonValue() : QJsonValue(verdict.leftover));
        // Compact JSON holds no line breaks of its own, since those inside strings are escaped, so
        // each record stays on one line.
        lines += QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) +
                 QLatin1Char('\n');
    }
    return lines;
}

} // namespace records
