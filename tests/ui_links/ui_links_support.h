// What the link dialog tests share: finding controls by resource number and saving pictures of windows.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <mutex>
#include <vector>

#include "ui/links/core_state.h"

namespace zorvan::uitest {

template <typename W>
W* Control(QWidget& window, int id) {
  W* w = window.findChild<W*>(QString::number(id));
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

inline void Offer(ConsoleState& state, const std::vector<int>& ids) {
  std::scoped_lock lock(state.image_lock);
  state.ids.Reset();
  for (int id : ids) state.ids.found[id] = true;
}

// Grabs the window; with ZORVAN_UI_SHOTS set, also saves it there as `name`.png for a look.
inline QPixmap Shot(QWidget& window, const QString& name) {
  window.show();
  const QPixmap picture = window.grab();
  const QString dir = qEnvironmentVariable("ZORVAN_UI_SHOTS");
  if (!dir.isEmpty()) picture.save(QDir(dir).filePath(name + ".png"));
  return picture;
}

}  // namespace zorvan::uitest
