// The settings are registry keys, HKCU\Software\QtProject\OrganizationDefaults.

#include "dialog_settings_p.h"

#include <QSettings>

#include <windows.h>

namespace dialog_settings::detail
{

bool store_exists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QtProject", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void remove_store_if_empty()
{
    {
        const QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        if (!settings.allKeys().isEmpty())
            return;
    }
    // Each key goes only where it holds nothing: RegDeleteKey refuses one
    // with keys below it, and nothing here asks more.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QtProject\\OrganizationDefaults\\FileDialog");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QtProject\\OrganizationDefaults");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QtProject");
}

} // namespace dialog_settings::detail
