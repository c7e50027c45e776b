// The settings are one file, ~/.config/QtProject.conf.

#include "dialog_settings_p.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace dialog_settings::detail
{

bool store_exists()
{
    // QSettings serves only to name the file here; constructing it writes nothing.
    return QFileInfo::exists(
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
}

void remove_store_if_empty()
{
    // Declared outside the block, since the path is needed once the QSettings is gone.
    QString file;
    {
        const QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        // One key left in any group keeps the file.
        if (!settings.allKeys().isEmpty())
            return;
        file = settings.fileName();
    }
    QFile::remove(file);
}

} // namespace dialog_settings::detail
