// The editor toolbar's three pictures, drawn in code.
#pragma once

#include <QPixmap>

namespace toolbarpictures {
constexpr int Width = 22;
constexpr int Height = 27;
QPixmap blankPage();
QPixmap openFolder();
QPixmap diskette();
} // namespace toolbarpictures
