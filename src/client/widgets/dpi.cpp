/*
 * Turns sizes designed at 96 DPI into pixels for a widget's logical DPI, falling back to the
 * primary screen and then to 96.
 */
#include "client/widgets/dpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace tovra::client::widgets {

// At 144 DPI, 23 design pixels become 23 * 1.5 = 34.5, which lround rounds away from zero to 35.
int Scaled(int design_pixels, const QWidget* widget) {
  double dpi = 96.0;
  if (widget != nullptr) {
    dpi = widget->logicalDpiY();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = screen->logicalDotsPerInchY();
  }
  // A non-positive DPI falls back to 96, which returns design_pixels unscaled.
  if (dpi <= 0)
    dpi = 96.0;
  return static_cast<int>(std::lround(design_pixels * dpi / 96.0));
}

}  // namespace tovra::client::widgets
