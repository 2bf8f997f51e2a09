#pragma once

// The forms were laid out at 96 DPI in pixels; sizes from that design are scaled to the
// screen the widget is on.

class QWidget;

namespace tovra::client::widgets {

// `design_pixels` at the logical DPI of `widget` (or of the primary screen), rounded.
int Scaled(int design_pixels, const QWidget* widget = nullptr);

}  // namespace tovra::client::widgets
