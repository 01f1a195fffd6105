// Creates the preview window's browser view from its module, loaded on first use.
#pragma once

#include <QString>

class QWidget;

namespace browserloader {

// The web view, or nullptr with error set when the module cannot be loaded.
QWidget *create(QWidget *parent, QString *error);

} // namespace browserloader
