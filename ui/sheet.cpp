#include "ui/sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace korvane {

void ShowValue(QLabel* label, const QString& value) {
  label->setText(value);
  label->setAccessibleDescription(value);
}

sheet2::sheet2(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  // Every page title stays in sight: the sheet grows to the tabs instead of scrolling them.
  tabs_->setUsesScrollButtons(false);
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName("id1");
  ok_->setDefault(true);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName("id2");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &sheet2::accept);
  connect(cancel_, &QPushButton::clicked, this, &sheet2::reject);
  connect(tabs_, &QTabWidget::currentChanged, this, &sheet2::OnCurrentChanged);
}

void sheet2::AddPage(SheetPage* page, const QString& title) {
  // Adding the first page makes it current; that is no activation.
  const QSignalBlocker blocker(tabs_);
  tabs_->addTab(page, title);
}

SheetPage* sheet2::Page(int index) const { return static_cast<SheetPage*>(tabs_->widget(index)); }

int sheet2::PageCount() const { return tabs_->count(); }

bool sheet2::Run(int start) {
  active_ = -1;
  SetActivePage(start);
  FocusFirstControl();
  const int result = exec();
  active_ = -1;
  return result == QDialog::Accepted;
}

void sheet2::FocusFirstControl() {
  QWidget* page = tabs_->currentWidget();
  if (page == nullptr) return;
  for (QWidget* w = page->nextInFocusChain(); w != page && page->isAncestorOf(w);
       w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  ok_->setFocus();
}

void sheet2::SetActivePage(int index) {
  if (index < 0 || index >= tabs_->count()) return;
  if (tabs_->currentIndex() != index) {
    tabs_->setCurrentIndex(index);  // OnCurrentChanged does the rest
  } else if (active_ != index) {
    OnCurrentChanged(index);
  }
}

void sheet2::OnCurrentChanged(int index) {
  if (active_ == index) return;
  if (active_ >= 0 && active_ < tabs_->count()) Page(active_)->OnKillActive();
  active_ = index;
  if (index >= 0) {
    SheetPage* page = Page(index);
    page->loading_ = true;
    page->OnSetActive();
    page->loading_ = false;
  }
}

void sheet2::keyPressEvent(QKeyEvent* event) {
  // Enter never closes the sheet by the default button: a person finishing a field means the
  // field. A focused button takes Enter itself before it gets here.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void sheet2::accept() {
  if (active_ >= 0) Page(active_)->OnKillActive();
  QDialog::accept();
}

void sheet2::reject() { QDialog::reject(); }

}  // namespace korvane
