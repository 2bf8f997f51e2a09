#pragma once

// The program's own pictures: the tab icons of the main window's pages and the window
// icon, drawn at the screen's scale.

#include <QIcon>
#include <vector>

namespace tovra::client {

// The image list of the page control, by image index: 0 users, 1 roles, 2 the window's
// own picture, 3 rights, 4 privilege levels, 5 cross table, 6 maintenance table.
std::vector<QIcon> MakeTabImages(int pixels);
QIcon MakeWindowIcon();

}  // namespace tovra::client
