#include "ui/camera_list.h"

#include <QKeyEvent>
#include <cstdio>

namespace korvane {

namespace {

constexpr const char* kTitles[CMyListCrtl::kColumns] = {"Camera",
                                                        "State",
                                                        "Preview\nInterval",
                                                        "Motion Detection\nInterval",
                                                        "Number\nTested",
                                                        "Number\nDetected",
                                                        "Picture\nDifference",
                                                        "Motion Detection\nRunning Time"};
constexpr int kWidths[CMyListCrtl::kColumns] = {250, 100, 100, 100, 100, 100, 100, 150};

std::string Seconds(int value) { return std::to_string(value) + " sec"; }

std::string Difference(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", value);
  return text;
}

}  // namespace

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setDefaultAlignment(Qt::AlignCenter);
  // The titles were made for 100-pixel columns in a small font; at the desktop's usual 13
  // pixels "Motion Detection" would be cut.
  QFont small = font();
  small.setPixelSize(11);
  setFont(small);
  setSectionsClickable(true);
  setHighlightSections(false);
}

QSize CHeaderCtrlEx::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  // Two lines of the default font and the button frame, whatever the titles hold.
  size.setHeight(std::max(size.height(), fontMetrics().lineSpacing() * 2 + 10));
  return size;
}

CMyListCrtl::CMyListCrtl(QWidget* parent) : QTableWidget(0, kColumns, parent) {
  setObjectName("id1000");
  setHorizontalHeader(new CHeaderCtrlEx(this));
  for (int column = 0; column < kColumns; ++column) {
    auto* title = new QTableWidgetItem(QString::fromUtf8(kTitles[column]));
    title->setTextAlignment(Qt::AlignCenter);
    setHorizontalHeaderItem(column, title);
    setColumnWidth(column, kWidths[column]);
  }
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(false);
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setFrameShadow(QFrame::Sunken);
}

int CMyListCrtl::AppendRow() {
  const int row = rowCount();
  insertRow(row);
  for (int column = 0; column < kColumns; ++column) {
    auto* item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (column == 0) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    } else {
      item->setTextAlignment(Qt::AlignCenter);
    }
    setItem(row, column, item);
  }
  return row;
}

std::string CMyListCrtl::CellText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text().toStdString() : std::string();
}

void CMyListCrtl::SetCellText(int row, int column, const std::string& text) {
  QTableWidgetItem* cell = item(row, column);
  if (!cell) return;
  const QString value = QString::fromStdString(text);
  if (cell->text() != value) cell->setText(value);
}

void CMyListCrtl::SetRow(int row, const CameraListRow& cells) {
  SetCellText(row, 0, cells.name);
  SetCellText(row, 1, cells.state);
  const bool offline = cells.state == "offline";
  const bool preview = cells.state == "preview";
  SetCellText(row, 2, offline ? "" : Seconds(cells.preview_interval_s));
  const bool statistics = !offline && !preview;
  SetCellText(row, 3, statistics ? Seconds(cells.detection_interval_s) : "");
  SetCellText(row, 4, statistics ? std::to_string(cells.tested) : "");
  SetCellText(row, 5, statistics ? std::to_string(cells.detected) : "");
  SetCellText(row, 6, statistics ? Difference(cells.difference) : "");
  SetCellText(row, 7, statistics ? cells.running_time : "");
}

void CMyListCrtl::SetStatistics(int row, const CameraListRow& cells) {
  SetCellText(row, 1, cells.state);
  SetCellText(row, 4, std::to_string(cells.tested));
  SetCellText(row, 5, std::to_string(cells.detected));
  SetCellText(row, 6, Difference(cells.difference));
  SetCellText(row, 7, cells.running_time);
}

bool CMyListCrtl::IsChecked(int row) const {
  const QTableWidgetItem* cell = item(row, 0);
  return cell && cell->checkState() == Qt::Checked;
}

void CMyListCrtl::SetChecked(int row, bool checked) {
  QTableWidgetItem* cell = item(row, 0);
  if (!cell) return;
  const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  if (cell->checkState() != state) cell->setCheckState(state);
}

int CMyListCrtl::SelectedRow() const {
  const QList<QTableWidgetItem*> selected = selectedItems();
  int first = -1;
  for (const QTableWidgetItem* cell : selected) {
    if (first == -1 || cell->row() < first) first = cell->row();
  }
  return first;
}

void CMyListCrtl::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F5:
    case Qt::Key_F6:
    case Qt::Key_F7:
    case Qt::Key_F8:
      event->ignore();  // on to the main window
      return;
    default:
      QTableWidget::keyPressEvent(event);
  }
}

}  // namespace korvane
