// Installing the menu model: as a QMenu for the tray icon, and as a small
// window with the same items for desktops without a tray. Also the tray
// icon, an antenna with radio waves drawn at run time.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/core/menu_model.h"

class QMenu;
class QVBoxLayout;

namespace tessivar::app {

using MenuHandler = std::function<void(MenuAction)>;

QIcon companionIcon();

// Fills an empty menu with the items; chosen items call `handler`.
void fillMenu(QMenu* menu, const std::vector<MenuItem>& items, const MenuHandler& handler);

// Writes the menu's items, as a person sees them, to the UI trace.
void traceMenu(const QMenu* menu);

// The fallback window: a title and the items as labels, buttons, a check box
// and separators. Closing it hides it; the app keeps running.
class MenuWindow : public QWidget {
 public:
  MenuWindow();
  void setItems(const std::vector<MenuItem>& items, const MenuHandler& handler);

 private:
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace tessivar::app
