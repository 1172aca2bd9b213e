#include "app/qt/status_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/qt/companion_ui.h"
#include "app/qt/look.h"

namespace tessivar::app {

namespace {

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

QKeySequence shortcutFor(const MenuItem& item) {
  if (item.key.empty()) return {};
  // Ctrl is the platform's command modifier (Command on macOS).
  return QKeySequence(QStringLiteral("Ctrl+") + text(item.key).toUpper());
}

QPixmap drawIcon(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = side / 32.0;
  const QColor ink(0x1f, 0x6f, 0xd1);
  QPen pen(ink, 2.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // The mast and its base.
  p.drawLine(QPointF(16 * s, 14 * s), QPointF(11 * s, 29 * s));
  p.drawLine(QPointF(16 * s, 14 * s), QPointF(21 * s, 29 * s));
  p.drawLine(QPointF(12.7 * s, 24 * s), QPointF(19.3 * s, 24 * s));
  p.setBrush(ink);
  p.drawEllipse(QPointF(16 * s, 13 * s), 2.2 * s, 2.2 * s);
  p.setBrush(Qt::NoBrush);
  // Waves to the left and right.
  for (int i = 1; i <= 2; ++i) {
    const double r = (4.5 + 4.5 * i) * s;
    const QRectF arc(16 * s - r, 13 * s - r, 2 * r, 2 * r);
    p.drawArc(arc, -40 * 16, 80 * 16);
    p.drawArc(arc, 140 * 16, 80 * 16);
  }
  return pm;
}

}  // namespace

QIcon companionIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawIcon(side));
  return icon;
}

void fillMenu(QMenu* menu, const std::vector<MenuItem>& items, const MenuHandler& handler) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(text(item.title));
    action->setEnabled(item.enabled);
    action->setShortcut(shortcutFor(item));
    action->setShortcutVisibleInContextMenu(true);
    if (item.checkable) {
      action->setCheckable(true);
      action->setChecked(item.checked);
    }
    if (item.action != MenuAction::none) {
      const MenuAction what = item.action;
      const bool checked = item.checked;
      QObject::connect(action, &QAction::triggered, menu, [action, checked, handler, what] {
        // A checkable item flips itself when chosen; the menu shows the state
        // it was built from until it is rebuilt (after a change that
        // succeeded), never a state that did not come about.
        if (action->isCheckable()) action->setChecked(checked);
        handler(what);
      });
    }
  }
}

void traceMenu(const QMenu* menu) {
  if (!uiTrace().isInfoEnabled()) return;
  QStringList items;
  for (const QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      items << QStringLiteral("-");
    } else if (a->isCheckable()) {
      items << (a->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + a->text();
    } else {
      items << a->text();
    }
  }
  qCInfo(uiTrace).noquote() << "menu:" << items.join(QStringLiteral(" | "));
}

MenuWindow::MenuWindow() : QWidget(nullptr, Qt::Window) {
  setWindowTitle(QStringLiteral("Pellux Orvat Companion"));
  setWindowIcon(companionIcon());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  // Where a tray's menu would open (the screen's top right corner), so the
  // pairing and digest windows, which open centred, do not cover it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.right() - 320 - 24, area.top() + 24);
  }
}

void MenuWindow::setItems(const std::vector<MenuItem>& items, const MenuHandler& handler) {
  // A fresh page of items each time, as the tray gets a fresh menu. The old
  // page may hold the button whose click is being handled: it goes later.
  if (content_) {
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(16, 14, 16, 14);
  layout_->setSpacing(6);
  for (const MenuItem& item : items) {
    if (item.separator) {
      auto* line = new QFrame();
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout_->addWidget(line);
      continue;
    }
    if (item.action == MenuAction::none) {
      auto* l = look::label(text(item.title), look::systemFont(13, QFont::DemiBold), true);
      l->setEnabled(item.enabled);
      layout_->addWidget(l);
      continue;
    }
    const MenuAction what = item.action;
    if (item.checkable) {
      auto* box = new QCheckBox(text(item.title));
      box->setChecked(item.checked);
      const bool checked = item.checked;
      QObject::connect(box, &QCheckBox::clicked, box, [box, checked, handler, what] {
        box->setChecked(checked);  // as in the tray's menu: the built state until a rebuild
        handler(what);
      });
      layout_->addWidget(box);
      continue;
    }
    auto* button = new QPushButton(text(item.title));
    button->setShortcut(shortcutFor(item));
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 10px;"));
    button->setEnabled(item.enabled);
    QObject::connect(button, &QPushButton::clicked, button, [handler, what] { handler(what); });
    layout_->addWidget(button);
  }
  layout()->addWidget(content_);
  // Shown now, not by the layout's queued show: until then the window's only
  // child would be hidden, the fixed-size layout would size the window to
  // nothing, and Qt unmaps a window of no size and maps it again - a blink,
  // and a window manager still adopting the window may lose it altogether.
  content_->show();
}

}  // namespace tessivar::app
