// The address under which the preview view is given the editor's own pages.
#pragma once

#include <QString>
#include <QUrl>

// The preview file and the document's file are shown from this scheme, whose answers
// say the page's encoding (Content-Type: text/html; charset=...), so that the view reads
// a page that declares none in the editor's encoding rather than by its own guess. Its
// addresses are paths, as file: addresses are, so relative addresses in the page resolve
// as they would from the file.
inline constexpr char PageScheme[] = "quillary-page";

inline QUrl pageUrl(const QString &path)
{
    QUrl url;
    url.setScheme(QString::fromLatin1(PageScheme));
    url.setPath(path);
    return url;
}
