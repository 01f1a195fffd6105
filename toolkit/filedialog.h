// The open and save dialog of the common dialog component: Qt's own file dialog, with a
// wildcard name taken as a filter of the listing.
#pragma once

#include <QFileDialog>

namespace tk {

// Without a meta-object of its own: to Qt and to whoever looks it is a QFileDialog.
class FileDialog : public QFileDialog
{
public:
    explicit FileDialog(QWidget *parent);

    // OK, or Enter in the name box. A name with "*" or "?" in it is a pattern: the listing
    // shows the names it matches (several patterns apart by ";"), nothing is chosen and the
    // dialog stays up. Any other name is chosen as Qt's dialog chooses it.
    void accept() override;

    static bool isWildcard(const QString &name);
    static QStringList splitPatterns(const QString &patterns);

private:
    void filterBy(const QString &typed);
};

} // namespace tk
