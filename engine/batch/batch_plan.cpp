// The batch's plan, from the names alone.

#include "batch_plan.h"

#include "native_path.h"
#include "outputs.h"

#include <QDir>
#include <QHash>

namespace batch_plan
{

QString output_path(const QString &input_file, const QString &output_folder)
{
    const QString name = native_path::name_of(input_file);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    return QDir::toNativeSeparators(QDir(output_folder).filePath(base + QLatin1String(".m4a")));
}

Plan plan(const QStringList &files, const QString &output_folder, bool folds_case)
{
    Plan plan;
    plan.runs.reserve(files.size());
    QHash<QString, int> first_with_output;
    for (int i = 0; i < files.size(); ++i) {
        const QString output = output_path(files.at(i), output_folder);
        const QString key = outputs::output_key(output, folds_case);
        const auto known = first_with_output.constFind(key);
        if (known != first_with_output.constEnd()) {
            // Two inputs such as a.flac and a.FLAC must never write one file, nor
            // a.flac and A.flac where the folder folds case.
            // Named as the first one writes it: A.FLAC before a.flac writes A.m4a.
            const QString &first = files.at(known.value());
            plan.refused.append({i, Verdict::not_converted(Reason::with_file(
                                        Reason::What::same_output, native_path::name_of(first),
                                        native_path::name_of(output_path(first, output_folder))))});
            continue;
        }
        first_with_output.insert(key, i);
        // A name no folder of this system can hold (a:b.flac from another
        // system's share, on Windows) is said, never left out.
        const QChar bad = native_path::name_problem(native_path::name_of(output));
        if (!bad.isNull()) {
            Reason why =
                Reason::with_file(Reason::What::name_impossible, native_path::name_of(output));
            why.number = bad.unicode();
            plan.refused.append({i, Verdict::not_converted(why)});
            continue;
        }
        plan.runs.append({i, output});
    }
    return plan;
}

} // namespace batch_plan
