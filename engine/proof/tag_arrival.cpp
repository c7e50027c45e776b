// Tags compared by what they hold, under the names either side gives them.

#include "tag_arrival.h"

#include "immortal.h"

#include <QHash>

namespace tag_arrival
{

namespace
{

// A tag's name reduced to what tells names apart: letters and digits, in
// lower case; and the name FFmpeg's MP4 reader gives the same tag.
QString tag_key(const QString &name)
{
    QString key;
    for (const QChar c : name) {
        if (c.isLetterOrNumber())
            key += c.toLower();
    }
    static const Immortal<QHash<QString, QString>> same(QHash<QString, QString>{
        {QStringLiteral("tracknumber"), QStringLiteral("track")},
        {QStringLiteral("discnumber"), QStringLiteral("disc")},
        {QStringLiteral("description"), QStringLiteral("comment")},
        {QStringLiteral("year"), QStringLiteral("date")},
    });
    return same.get().value(key, key);
}

// "3/12" as its number and its total.
QPair<QString, QString> number_and_total(const QString &value)
{
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {value.trimmed(), QString()};
    return {value.left(slash).trimmed(), value.mid(slash + 1).trimmed()};
}

bool same_number(const QString &a, const QString &b)
{
    bool a_ok = false, b_ok = false;
    const qlonglong x = a.toLongLong(&a_ok), y = b.toLongLong(&b_ok);
    return a_ok && b_ok ? x == y : a == b;
}

} // namespace

QStringList tags_missing(const Tags &source, const Tags &output)
{
    static const Immortal<QStringList> not_kept(
        QStringList{QStringLiteral("waveformatextensiblechannelmask"), QStringLiteral("encoder")});
    QStringList missing;
    for (const auto &tag : source) {
        QString key = tag_key(tag.first);
        const QString value = tag.second.trimmed();
        if (not_kept.get().contains(key) || value.isEmpty() || missing.contains(tag.first))
            continue;
        // A total travels as the second half of its number.
        bool total = false;
        if (key == QLatin1String("tracktotal") || key == QLatin1String("totaltracks")) {
            key = QStringLiteral("track");
            total = true;
        } else if (key == QLatin1String("disctotal") || key == QLatin1String("totaldiscs")) {
            key = QStringLiteral("disc");
            total = true;
        }
        bool arrived = false;
        for (const auto &out : output) {
            if (arrived || tag_key(out.first) != key)
                continue;
            if (key == QLatin1String("track") || key == QLatin1String("disc")) {
                // "3/12" arrives as the same number with the same total.
                const QPair<QString, QString> number = number_and_total(out.second);
                const QPair<QString, QString> wanted = number_and_total(value);
                arrived = total ? same_number(number.second, value)
                                : same_number(number.first, wanted.first) &&
                                      (wanted.second.isEmpty() ||
                                       same_number(number.second, wanted.second));
            } else {
                // Several values of one name arrive joined by ";".
                arrived = out.second.trimmed() == value ||
                          out.second.split(QLatin1Char(';')).contains(value);
            }
        }
        if (!arrived)
            missing.append(tag.first);
    }
    return missing;
}

} // namespace tag_arrival
