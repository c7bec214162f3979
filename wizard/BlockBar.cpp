/*
 * Draws progress as a row of blocks: Advance raises the filled count step by step and repaints,
 * and paintEvent works out the layout again from the current width.
 */
#include "wizard/BlockBar.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QPainter>

namespace dbshift::wizard {

// At width 200, w is 196, which gives 15 blocks and a gap of 46 / 14, rounded to 3. Index 1 of 2
// asks for 7.5 blocks, rounded to 8.
BlockGeometry BarGeometry(int widthPx, int32_t range, int32_t index) {
  BlockGeometry g;
  const int w = widthPx - 4;
  if (w <= 0 || range <= 0) return g;
  g.blocks = w / 13;
  // std::nearbyint rounds halves to even in the default rounding mode.
  if (g.blocks > 1) g.gap = static_cast<int>(std::nearbyint(static_cast<double>(w - 10 * g.blocks) / (g.blocks - 1)));
  g.filled = static_cast<int>(std::nearbyint(static_cast<double>(index) * g.blocks / range));
  g.filled = std::clamp(g.filled, 0, g.blocks);
  return g;
}

BlockBar::BlockBar(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void BlockBar::Clear() {
  filled_ = 0;
  update();
}

int BlockBar::Advance(int32_t range, int32_t index) {
  const BlockGeometry g = BarGeometry(width(), range, index);
  // One block at a time, letting the window system run between them.
  while (filled_ < g.filled) {
    ++filled_;
    repaint();
    QCoreApplication::processEvents();
  }
  return filled_;
}

void BlockBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  // Only the block count and gap are used; 1 of 1 merely avoids the early return for an empty
  // range.
  const BlockGeometry g = BarGeometry(width(), 1, 1);
  const int h = height() - 4;
  for (int i = 0; i < std::min(filled_, g.blocks); ++i)
    p.fillRect(BlockLeft(g, i), 2, 10, h, QColor(0, 0, 128));
}

}  // namespace dbshift::wizard
