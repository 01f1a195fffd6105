// The user's cache folder, where the program keeps files of its own.
#pragma once

#include <QString>

namespace cachefolder {

// $XDG_CACHE_HOME where it is an absolute path, else ~/.cache.
QString path();

// Creates the folder and any missing parent for the user alone, as a cache folder should
// be; folders that exist already are left as they are. On failure returns false and sets
// error to the folder and the system's reason.
bool makePrivate(const QString &folder, QString *error);

} // namespace cachefolder
