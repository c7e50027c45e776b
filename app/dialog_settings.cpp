/*
 * Copies the file dialog's settings group at construction and puts it back at destruction, so an
 * instance has to be made before the dialog runs and outlive it.
 */
#include "dialog_settings.h"
#include "dialog_settings_p.h"

#include <QSettings>

namespace
{

const QString organization = QStringLiteral("QtProject");
const QString group = QStringLiteral("FileDialog");

} // namespace

DialogSettingsKept::DialogSettingsKept() : existed(dialog_settings::detail::store_exists())
{
    if (!existed)
        return;
    QSettings settings(QSettings::UserScope, organization);
    settings.beginGroup(group);
    for (const QString &key : settings.allKeys())
        before.insert(key, settings.value(key));
}

DialogSettingsKept::~DialogSettingsKept()
{
    {
        QSettings settings(QSettings::UserScope, organization);
        settings.beginGroup(group);
        // Clears the group first: writing the old values back alone would leave keys the dialog
        // added.
        settings.remove(QString());
        for (auto kept = before.cbegin(); kept != before.cend(); ++kept)
            settings.setValue(kept.key(), kept.value());
        settings.endGroup();
        settings.sync();
    }
    // The block above has ended its QSettings by now.
    if (!existed)
        dialog_settings::detail::remove_store_if_empty();
}
