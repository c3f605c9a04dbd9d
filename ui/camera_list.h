#pragma once
// The camera list: one row per camera with a check box that starts and stops its motion
// detection, eight columns under a two-line header. Cells are only written when their text
// changes, so the once-a-second refresh of 50 detecting cameras costs little.
// Thread-safety: GUI thread only.

#include <QHeaderView>
#include <QTableWidget>
#include <array>
#include <string>

#include "core/camera_list_row.h"

namespace korvane {

// The header: tall enough for titles on two lines, each drawn centred as a push button.
class CHeaderCtrlEx : public QHeaderView {
  Q_OBJECT
 public:
  explicit CHeaderCtrlEx(QWidget* parent = nullptr);

 protected:
  QSize sizeHint() const override;
};

class CMyListCrtl : public QTableWidget {
  Q_OBJECT
 public:
  static constexpr int kColumns = 8;
  static constexpr int kMaxRows = 50;

  explicit CMyListCrtl(QWidget* parent = nullptr);

  // A new last row, unchecked and empty; returns its index.
  int AppendRow();
  // Writes every cell of the row as its state asks.
  void SetRow(int row, const CameraListRow& cells);
  // Writes the state, tested, detected and difference cells when they differ, and always the
  // running time.
  void SetStatistics(int row, const CameraListRow& cells);
  std::string CellText(int row, int column) const;
  void SetCellText(int row, int column, const std::string& text);
  bool IsChecked(int row) const;
  void SetChecked(int row, bool checked);
  // The first selected row, or -1.
  int SelectedRow() const;

 protected:
  // F-keys and Esc belong to the main window (the list would swallow none of them, but Esc
  // clears a selection in some styles).
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace korvane
