#pragma once

// Qt's own file dialog writes the folders it visited and its look into the
// user's settings whenever it closes (QtProject.conf on Linux,
// HKCU\Software\QtProject on Windows). The program keeps no settings: around
// each of its dialogs, what was there before is put back, and where there was
// nothing, what the dialog made is removed.

#include <QMap>
#include <QString>
#include <QVariant>

class DialogSettingsKept
{
public:
    DialogSettingsKept();
    ~DialogSettingsKept();
    DialogSettingsKept(const DialogSettingsKept &) = delete;
    DialogSettingsKept &operator=(const DialogSettingsKept &) = delete;

private:
    bool existed = false;
    QMap<QString, QVariant> before; // the dialog's own group
};
