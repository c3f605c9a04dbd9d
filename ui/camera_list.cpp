/*
 * Provides the camera table: eight fixed columns with centred titles, one row per camera, and a
 * check box in each first cell. Setters fill a row from a CameraListRow and blank the statistics
 * that do not apply to the row's state. The first list constructed installs a process-wide
 * accessibility factory. That factory wraps Qt's own table interface, so assistive tools see
 * first-column cells as check cells whose Toggle action flips the box. A fixed set of keys is
 * passed up to the parent widgets instead of being used by the table.
 */
#include "ui/camera_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <cstdio>
#include <map>

namespace korvane {

namespace {

// Titles and widths are parallel arrays indexed by column; each "\n" splits a title over two
// header lines.
constexpr const char* kTitles[CMyListCrtl::kColumns] = {"Camera",
                                                        "State",
                                                        "Preview\nInterval",
                                                        "Motion Detection\nInterval",
                                                        "Number\nTested",
                                                        "Number\nDetected",
                                                        "Picture\nDifference",
                                                        "Motion Detection\nRunning Time"};
constexpr int kWidths[CMyListCrtl::kColumns] = {250, 100, 100, 100, 100, 100, 100, 150};

// For example, 5 becomes "5 sec".
std::string Seconds(int value) { return std::to_string(value) + " sec"; }

std::string Difference(float value) {
  char text[32];
  // "%%" prints a literal percent sign, so 12.34f becomes "12.3 %".
  std::snprintf(text, sizeof text, "%.1f %%", value);
  return text;
}

// A check cell of the list as assistive tools see it. Qt's own cell offers one action, Toggle,
// which selects the row; here Toggle ticks or clears the box as Space or a click on it does,
// and the main window's check step starts or stops detection from that, mask rule included.
class CheckCell : public QAccessibleInterface,
                  public QAccessibleTableCellInterface,
                  public QAccessibleActionInterface {
 public:
  CheckCell(CMyListCrtl* list, int row) : list_(list), row_(row) {}

  // The QPointer turns null when the list is destroyed, which makes the cell invalid; a row at or
  // past the current row count, left over after rows were removed, is invalid too.
  bool isValid() const override { return list_ != nullptr && row_ < list_->rowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Returns the list's interface, which is the ListAccessible once the factory has wrapped it;
  // table() below goes through this as well.
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(list_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  // Only the Name text is given, read from the row's first column.
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return QString::fromStdString(list_->CellText(row_, 0));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // visualItemRect is in viewport coordinates, so its top-left corner is mapped to screen
    // coordinates and its size is kept.
    const QRect cell = list_->visualItemRect(list_->item(row_, 0));
    return QRect(list_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selectable = state.focusable = state.checkable = true;
    state.checked = list_->IsChecked(row_);
    state.selected = isSelected();
    // The cell counts as focused only when the list has focus and its current row is this cell's
    // row.
    state.focused = list_->hasFocus() && list_->currentRow() == row_;
    // Flagged invisible when the row lies outside the viewport's visible area, for example after
    // scrolling.
    state.invisible =
        !list_->viewport()->rect().intersects(list_->visualItemRect(list_->item(row_, 0)));
    return state;
  }
  // Only the table-cell and action facets are offered; any other request gets null.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface) {
      return static_cast<QAccessibleTableCellInterface*>(this);
    }
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return isValid() && list_->item(row_, 0)->isSelected(); }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  QStringList actionNames() const override { return {toggleAction()}; }
  // Other action names and invalid cells do nothing; SetChecked writes the flipped state only when
  // it differs from the current one.
  void doAction(const QString& name) override {
    if (name == toggleAction() && isValid()) list_->SetChecked(row_, !list_->IsChecked(row_));
  }
  // Space is reported as the key for Toggle, matching the keyboard way to tick the box.
  QStringList keyBindingsForAction(const QString& name) const override {
    return name == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
  }

 private:
  QPointer<CMyListCrtl> list_;
  int row_;
};

// The list as assistive tools see it: Qt's own table with the first column's cells replaced by
// check cells. Everything else is Qt's, asked through its id so a freed interface is never
// touched.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  // Qt's interface is kept only by its id and is looked up again at each use.
  ListAccessible(CMyListCrtl* list, QAccessibleInterface* qt)
      : QAccessibleWidget(list, QAccessible::Table), qt_(QAccessible::uniqueId(qt)) {}
  // Every cached check cell and then Qt's wrapped interface are deleted through the registry,
  // since each was registered by id.
  ~ListAccessible() override {
    for (const auto& [row, id] : cells_) QAccessible::deleteAccessibleInterface(id);
    QAccessible::deleteAccessibleInterface(qt_);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override { return Inner()->state(); }
  int childCount() const override { return Inner()->childCount(); }
  // child, childAt and focusChild all pass through Ours, so a first-column cell always comes back
  // as its row's check cell, while other cells stay Qt's.
  QAccessibleInterface* child(int index) const override { return Ours(Inner()->child(index)); }
  QAccessibleInterface* childAt(int x, int y) const override {
    return Ours(Inner()->childAt(x, y));
  }
  QAccessibleInterface* focusChild() const override { return Ours(Inner()->focusChild()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Qt's table does not know check cells, so a check cell is mapped back to Qt's cell in the
    // same row, column 0, before its index is asked for.
    if (const auto* cell = dynamic_cast<const CheckCell*>(child)) {
      return Inner()->indexOfChild(Table()->cellAt(cell->rowIndex(), 0));
    }
    return Inner()->indexOfChild(child);
  }

  QAccessibleInterface* caption() const override { return Table()->caption(); }
  QAccessibleInterface* summary() const override { return Table()->summary(); }
  QAccessibleInterface* cellAt(int row, int column) const override {
    return Ours(Table()->cellAt(row, column));
  }
  int selectedCellCount() const override { return Table()->selectedCellCount(); }
  QList<QAccessibleInterface*> selectedCells() const override {
    // Each selected first-column cell is swapped in place for its check cell, and the list keeps
    // Qt's order.
    QList<QAccessibleInterface*> cells = Table()->selectedCells();
    for (QAccessibleInterface*& cell : cells) cell = Ours(cell);
    return cells;
  }
  QString columnDescription(int column) const override {
    return Table()->columnDescription(column);
  }
  QString rowDescription(int row) const override { return Table()->rowDescription(row); }
  int selectedColumnCount() const override { return Table()->selectedColumnCount(); }
  int selectedRowCount() const override { return Table()->selectedRowCount(); }
  int columnCount() const override { return Table()->columnCount(); }
  int rowCount() const override { return Table()->rowCount(); }
  QList<int> selectedColumns() const override { return Table()->selectedColumns(); }
  QList<int> selectedRows() const override { return Table()->selectedRows(); }
  bool isColumnSelected(int column) const override { return Table()->isColumnSelected(column); }
  bool isRowSelected(int row) const override { return Table()->isRowSelected(row); }
  bool selectRow(int row) override { return Table()->selectRow(row); }
  bool selectColumn(int column) override { return Table()->selectColumn(column); }
  bool unselectRow(int row) override { return Table()->unselectRow(row); }
  bool unselectColumn(int column) override { return Table()->unselectColumn(column); }
  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    Table()->modelChange(event);
  }

 private:
  QAccessibleInterface* Inner() const { return QAccessible::accessibleInterface(qt_); }
  QAccessibleTableInterface* Table() const { return Inner()->tableInterface(); }

  // Qt's cell of the first column becomes the check cell of its row (made once, kept by id).
  QAccessibleInterface* Ours(QAccessibleInterface* iface) const {
    QAccessibleTableCellInterface* cell = iface ? iface->tableCellInterface() : nullptr;
    // Non-cells and cells of columns 1 to 7 pass through unchanged.
    if (cell == nullptr || cell->columnIndex() != 0) return iface;
    const int row = cell->rowIndex();
    auto found = cells_.find(row);
    // A check cell is created on the first request for its row and then reused, so asking twice
    // for row 3 returns the same registered interface; cells_ is mutable because this lookup runs
    // inside const methods.
    if (found == cells_.end()) {
      auto* check = new CheckCell(static_cast<CMyListCrtl*>(widget()), row);
      found = cells_.emplace(row, QAccessible::registerAccessibleInterface(check)).first;
    }
    return QAccessible::accessibleInterface(found->second);
  }

  QAccessible::Id qt_;
  mutable std::map<int, QAccessible::Id> cells_;
};

// Installed once: asks Qt for its own table interface of the list (the nested query finds this
// factory refusing) and wraps it.
QAccessibleInterface* ListFactory(const QString& class_name, QObject* object) {
  // While nested is set, the query below reaches this function again and gets null, which leaves
  // Qt to build its default table interface for the list.
  static bool nested = false;
  auto* list = qobject_cast<CMyListCrtl*>(object);
  // Only an object that is a CMyListCrtl and is asked for under exactly that class name gets
  // wrapped; any other name is refused.
  if (nested || list == nullptr ||
      class_name != QLatin1String(CMyListCrtl::staticMetaObject.className())) {
    return nullptr;
  }
  nested = true;
  QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
  nested = false;
  // Without Qt's table interface there is nothing to wrap, so null lets the default lookup go on.
  if (qt == nullptr || qt->tableInterface() == nullptr) return nullptr;
  return new ListAccessible(list, qt);
}

}  // namespace

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setDefaultAlignment(Qt::AlignCenter);
  // The titles were made for 100-pixel columns in a small font; at the desktop's usual 13
  // pixels "Motion Detection" would be cut.
  QFont small = font();
  // Header titles use 11 pixels instead of the common 13.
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
  // The static initialiser runs once per process, so only the first list constructed installs the
  // factory.
  static const bool factory_installed = [] {
    QAccessible::installFactory(&ListFactory);
    return true;
  }();
  (void)factory_installed;
  setObjectName("id1000");
  setHorizontalHeader(new CHeaderCtrlEx(this));
  for (int column = 0; column < kColumns; ++column) {
    auto* title = new QTableWidgetItem(QString::fromUtf8(kTitles[column]));
    title->setTextAlignment(Qt::AlignCenter);
    setHorizontalHeaderItem(column, title);
    setColumnWidth(column, kWidths[column]);
  }
  verticalHeader()->hide();
  // Rows are 6 pixels taller than the font, for example 20 for a 14-pixel font.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(false);
  setShowGrid(true);
  // Selection covers whole rows and one row at a time, and no cell can be edited in place.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setFrameShadow(QFrame::Sunken);
}

int CMyListCrtl::AppendRow() {
  // The new row goes at the end, so its index is the old row count, which is returned.
  const int row = rowCount();
  insertRow(row);
  for (int column = 0; column < kColumns; ++column) {
    auto* item = new QTableWidgetItem();
    // Every cell is enabled and selectable but not editable; only column 0 is checkable, and it
    // starts unchecked.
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
  // A missing cell reads as empty text.
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text().toStdString() : std::string();
}

void CMyListCrtl::SetCellText(int row, int column, const std::string& text) {
  QTableWidgetItem* cell = item(row, column);
  // Cells outside the list are ignored, and text is written only when it differs from what is
  // shown.
  if (!cell) return;
  const QString value = QString::fromStdString(text);
  if (cell->text() != value) cell->setText(value);
}

void CMyListCrtl::SetRow(int row, const CameraListRow& cells) {
  SetCellText(row, 0, cells.name);
  SetCellText(row, 1, cells.state);
  // "offline" blanks columns 2 to 7, "preview" keeps the preview interval but blanks columns 3 to
  // 7, and any other state fills all eight columns.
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
  // Only the state and columns 4 to 7 are updated, whatever the state; the name and both intervals
  // stay as the last SetRow left them.
  SetCellText(row, 1, cells.state);
  SetCellText(row, 4, std::to_string(cells.tested));
  SetCellText(row, 5, std::to_string(cells.detected));
  SetCellText(row, 6, Difference(cells.difference));
  SetCellText(row, 7, cells.running_time);
}

bool CMyListCrtl::IsChecked(int row) const {
  const QTableWidgetItem* cell = item(row, 0);
  // A missing row reads as unchecked.
  return cell && cell->checkState() == Qt::Checked;
}

void CMyListCrtl::SetChecked(int row, bool checked) {
  QTableWidgetItem* cell = item(row, 0);
  if (!cell) return;
  const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  if (cell->checkState() != state) cell->setCheckState(state);
}

int CMyListCrtl::SelectedRow() const {
  // Returns the smallest row among the selected items, or -1 when nothing is selected; with
  // whole-row single selection they all share one row.
  const QList<QTableWidgetItem*> selected = selectedItems();
  int first = -1;
  for (const QTableWidgetItem* cell : selected) {
    if (first == -1 || cell->row() < first) first = cell->row();
  }
  return first;
}

void CMyListCrtl::keyPressEvent(QKeyEvent* event) {
  // Escape, Return, Enter, F2, F3 and F5 to F8 are ignored so they propagate to the parent
  // widgets; every other key gets the table's usual handling.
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
