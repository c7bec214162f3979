// The progress area of a page: a row of 10-pixel blocks that only grows
// until the next operation starts.
#pragma once

#include <cstdint>

#include <QWidget>

namespace dbshift::wizard {

struct BlockGeometry {
  int blocks = 0;  // n
  int gap = 0;     // g, pixels between blocks
  int filled = 0;  // k
};

// For a progress area `widthPx` wide: n = (w / 13), g = (w - 10n) / (n - 1)
// and k = Index * n / Range with w = width - 4, halves rounded to even.
BlockGeometry BarGeometry(int widthPx, int32_t range, int32_t index);

// Left edge of block `i`.
inline int BlockLeft(const BlockGeometry& g, int i) { return 2 + i * (10 + g.gap); }

class BlockBar : public QWidget {
 public:
  explicit BlockBar(QWidget* parent);
  // Forgets the blocks drawn.
  void Clear();
  // Adds the blocks that `Index` of `Range` calls for; returns how many
  // blocks are now filled.
  int Advance(int32_t range, int32_t index);
  int Filled() const { return filled_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int filled_ = 0;
};

}  // namespace dbshift::wizard
