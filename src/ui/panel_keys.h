// The player's review keys (`]`, `[`, `M`) also work while one of its tool
// panels (motion search, marks) is in front: the panel is a window of its
// own, so the main window's key handling does not see its keys.
#pragma once

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <functional>

namespace korvo {

inline void ForwardReviewKeys(QWidget* panel, const std::function<void(Qt::Key)>& handle) {
  for (Qt::Key key : {Qt::Key_BracketRight, Qt::Key_BracketLeft, Qt::Key_M}) {
    auto* shortcut = new QShortcut(QKeySequence(key), panel);
    QObject::connect(shortcut, &QShortcut::activated, panel, [handle, key] { handle(key); });
  }
}

}  // namespace korvo
