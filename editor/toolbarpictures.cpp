/*
 * Paints three small button pictures, each starting from the same raised grey face and adding its
 * shapes from back to front, so a later shape covers what lies under it. The coordinates are fixed
 * pixels chosen for a face of Width by Height and do not scale with them.
 */
#include "editor/toolbarpictures.h"

#include <QPainter>
#include <QPainterPath>

namespace toolbarpictures {

namespace {

// Light grey face with a raised edge: white top-left, dark grey bottom-right.
QPixmap raisedFace()
{
    QPixmap pm(Width, Height);
    pm.fill(QColor(198, 198, 198));
    QPainter p(&pm);
    p.setPen(Qt::white);
    p.drawLine(0, 0, Width - 2, 0);
    p.drawLine(0, 0, 0, Height - 2);
    // The grey lines lie one pixel inside the black ones drawn last: at x 20 and 21 for a width of
    // 22. They start at 1, which leaves the ends of the white edges visible.
    p.setPen(QColor(128, 128, 128));
    p.drawLine(1, Height - 2, Width - 2, Height - 2);
    p.drawLine(Width - 2, 1, Width - 2, Height - 2);
    p.setPen(Qt::black);
    p.drawLine(0, Height - 1, Width - 1, Height - 1);
    p.drawLine(Width - 1, 0, Width - 1, Height - 1);
    return pm;
}

} // namespace

QPixmap blankPage()
{
    QPixmap pm = raisedFace();
    QPainter p(&pm);
    QPainterPath page;
    page.moveTo(5, 5);
    page.lineTo(13, 5);
    page.lineTo(17, 9);
    page.lineTo(17, 21);
    page.lineTo(5, 21);
    page.closeSubpath();
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(198, 198, 198));
    p.drawPolygon(QPolygon({QPoint(13, 5), QPoint(13, 9), QPoint(17, 9)}));
    return pm;
}

QPixmap openFolder()
{
    QPixmap pm = raisedFace();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    // Back of the folder with its tab.
    p.setBrush(QColor(255, 255, 0));
    p.drawPolygon(QPolygon({QPoint(3, 11), QPoint(5, 9), QPoint(8, 9), QPoint(9, 11),
                            QPoint(15, 11), QPoint(15, 20), QPoint(3, 20)}));
    // Open front flap.
    p.setBrush(QColor(192, 160, 0));
    p.drawPolygon(QPolygon({QPoint(3, 20), QPoint(6, 14), QPoint(19, 14), QPoint(15, 20)}));
    // Curved arrow leaving the folder.
    p.setRenderHint(QPainter::Antialiasing, true);
    // Without this the flap's brush would fill the area between the curve and its chord.
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(11, 10);
    arc.cubicTo(11, 4, 17, 3, 18, 8);
    p.drawPath(arc);
    p.setBrush(Qt::black);
    // The curve ends at (18, 8), the middle of this arrowhead's base.
    p.drawPolygon(QPolygon({QPoint(16, 8), QPoint(20, 8), QPoint(18, 11)}));
    return pm;
}

QPixmap diskette()
{
    QPixmap pm = raisedFace();
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 0, 128));
    p.drawPolygon(QPolygon({QPoint(4, 6), QPoint(17, 6), QPoint(18, 7), QPoint(18, 21), QPoint(4, 21)}));
    // Label area.
    p.setBrush(Qt::white);
    p.drawRect(6, 6, 10, 6);
    // Metal shutter.
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(7, 15, 8, 6);
    p.setBrush(QColor(0, 0, 128));
    // The slot in the shutter, in the colour of the body so that it looks like a hole.
    p.drawRect(12, 16, 2, 4);
    return pm;
}

} // namespace toolbarpictures
