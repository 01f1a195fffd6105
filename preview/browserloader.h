// Creates the preview window's browser view from its module, loaded on first use.
#pragma once

#include <QString>

class QWidget;

namespace browserloader {

// The web view, or nullptr with error set when the module cannot be loaded.
QWidget *create(QWidget *parent, QString *error);

// Sets the encoding in which a view that create() made reads a page that does not
// declare its own ("windows-1252", "UTF-8").
void setDefaultTextEncoding(QWidget *view, const QString &name);

} // namespace browserloader
