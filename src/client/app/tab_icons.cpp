/*
 * Draws the program's icons with QPainter at run time instead of loading image files. Draw makes
 * one transparent square pixmap per icon and scales the painter so that every shape is given on a
 * 16 x 16 grid, whatever the pixel size. Person draws the head-and-shoulders figure that several
 * icons share. MakeTabImages builds the tab list in a fixed index order that the page control
 * relies on, and its third entry is the multi-size icon from MakeWindowIcon.
 */
#include "client/app/tab_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace tovra::client {

namespace {

const QColor kInk(0x26, 0x3a, 0x5c);
const QColor kBlue(0x3d, 0x7b, 0xd4);
const QColor kGold(0xe0, 0xa8, 0x1d);
const QColor kGreen(0x2f, 0x9e, 0x44);
const QColor kRed(0xd6, 0x3b, 0x2f);

// Draws on a 16 x 16 design grid, scaled to `pixels`.
QIcon Draw(int pixels, const std::function<void(QPainter&)>& paint) {
  QPixmap picture(pixels, pixels);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // Example: pixels = 24 gives a factor of 1.5, so grid point 16 lands on pixel 24 and all shapes
  // grow together.
  painter.scale(pixels / 16.0, pixels / 16.0);
  paint(painter);
  return QIcon(picture);
}

void Person(QPainter& p, qreal x, qreal y, qreal size, const QColor& colour) {
  p.setPen(QPen(kInk, 0.8));
  p.setBrush(colour);
  // The head is 42% of the figure's size and centred over the body; for Person(p, 3, 1.5, 10, ...)
  // it spans x 5.9 to 10.1 and y 1.5 to 5.7.
  const qreal head = size * 0.42;
  p.drawEllipse(QRectF(x + (size - head) / 2, y, head, head));
  QPainterPath body;
  body.moveTo(x, y + size);
  // The shoulders are one curve from bottom-left to bottom-right with both control points 1.1 head
  // heights down; for size 10 at y 1.5 the curve peaks near y 7.5, leaving a gap below the head's
  // lower edge at 5.7.
  body.cubicTo(x, y + head * 1.1, x + size, y + head * 1.1, x + size, y + size);
  body.closeSubpath();
  p.drawPath(body);
}

}  // namespace

std::vector<QIcon> MakeTabImages(int pixels) {
  // The vector's order is the image index callers use, so a new icon goes at the end or every
  // later index shifts. Entry 2 comes from MakeWindowIcon and keeps its own 16, 32 and 48 pixel
  // sizes; `pixels` does not apply to it.
  std::vector<QIcon> images;
  // 0: users
  images.push_back(Draw(pixels, [](QPainter& p) { Person(p, 3, 1.5, 10, kBlue); }));
  // 1: roles (a group)
  images.push_back(Draw(pixels, [](QPainter& p) {
    // The gold figure is drawn first so the larger blue one in front covers part of it.
    Person(p, 7.5, 2, 7.5, kGold);
    Person(p, 1, 4, 9, kBlue);
  }));
  // 2: the program's own picture
  images.push_back(MakeWindowIcon());
  // 3: rights (a key)
  images.push_back(Draw(pixels, [](QPainter& p) {
    p.setPen(QPen(kInk, 0.8));
    p.setBrush(kGold);
    p.drawEllipse(QRectF(1.5, 4.5, 6.5, 6.5));
    p.drawRect(QRectF(7.5, 7, 7, 1.8));
    p.drawRect(QRectF(11, 8.6, 1.5, 2.6));
    p.drawRect(QRectF(13, 8.6, 1.5, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3.4, 6.4, 2.4, 2.4));
  }));
  // 4: privilege levels (a shield)
  images.push_back(Draw(pixels, [](QPainter& p) {
    QPainterPath shield;
    shield.moveTo(8, 1);
    shield.lineTo(14, 3.2);
    shield.cubicTo(14, 9.5, 11, 13, 8, 15);
    shield.cubicTo(5, 13, 2, 9.5, 2, 3.2);
    shield.closeSubpath();
    p.setPen(QPen(kInk, 0.8));
    p.setBrush(kGreen);
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(7.3, 10.4), QPointF(11.2, 5.6)}));
  }));
  // 5: cross table (a grid in the four level colours)
  images.push_back(Draw(pixels, [](QPainter& p) {
    const QColor cells[] = {QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 255, 0),
                            QColor(0, 128, 0)};
    p.setPen(QPen(kInk, 0.6));
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        // The index runs 0 to 8 over four colours, so each row starts one colour later: row 0 uses
        // 0, 1, 2, row 1 uses 3, 0, 1 and row 2 uses 2, 3, 0.
        p.setBrush(cells[(row * 3 + column) % 4]);
        // Cells are 4.2 wide on a 4.5 step, leaving a 0.3 gap; the last column ends at 1.5 + 9 +
        // 4.2 = 14.7, inside the 16-unit grid.
        p.drawRect(QRectF(1.5 + column * 4.5, 1.5 + row * 4.5, 4.2, 4.2));
      }
    }
  }));
  // 6: maintenance table (a table and a wrench)
  images.push_back(Draw(pixels, [](QPainter& p) {
    p.setPen(QPen(kInk, 0.7));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1, 2, 12, 10));
    p.setBrush(kBlue);
    p.drawRect(QRectF(1, 2, 12, 2.5));
    for (qreal y : {7.0, 9.5}) {
      p.drawLine(QPointF(1, y), QPointF(13, y));
    }
    p.drawLine(QPointF(5, 4.5), QPointF(5, 12));
    // The wrench is a single thick round-capped red stroke across the table's lower right corner.
    p.setPen(QPen(kRed, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 14.5), QPointF(14.2, 9.8));
  }));
  return images;
}

QIcon MakeWindowIcon() {
  QIcon icon;
  // Each size is painted separately on the same 16-unit grid, so QIcon can hand out a pixmap drawn
  // at the size asked for instead of scaling a single one.
  for (int pixels : {16, 32, 48}) {
    QPixmap picture(pixels, pixels);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 16.0, pixels / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3c, 0x6e));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    Person(p, 4, 2.5, 8, kGold);
    // Painting must end before the pixmap goes into the icon; otherwise the painter would live
    // until the end of the loop body.
    p.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace tovra::client
