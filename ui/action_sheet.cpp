/*
 * Builds the "Action At Detection" sheet on first use and runs it for one camera at a time.
 * MakeSheet creates the sheet and its nine pages once, and hands each page the shared context_
 * member. EditActions points that context at the given application and camera before every run, so
 * the first run and later runs go through the same steps. Because the sheet pointer is guarded, a
 * sheet deleted by its owner window is made again on the next call.
 */
#include "ui/action_sheet.h"

#include <QTabBar>

#include "ui/pages/actions/p_md_activate.h"
#include "ui/pages/actions/p_md_email.h"
#include "ui/pages/actions/p_md_execute.h"
#include "ui/pages/actions/p_md_ftp.h"
#include "ui/pages/actions/p_md_other.h"
#include "ui/pages/actions/p_md_picture.h"
#include "ui/pages/actions/p_md_protocol.h"
#include "ui/pages/actions/p_md_record.h"
#include "ui/pages/actions/p_md_sound.h"

namespace korvane {

ActionSheet::ActionSheet() = default;

// The guarded pointer turns null once the sheet has been deleted elsewhere, and deleting null does
// nothing.
ActionSheet::~ActionSheet() { delete sheet_; }

void ActionSheet::MakeSheet(QWidget* parent) {
  sheet_ = new sheet2(QStringLiteral("Action At Detection"), parent);
  sheet_->setObjectName("actionSheet");
  // Pages are added in PageIndex order, kActivate first and kRecord ninth, the indices that
  // SetStartPage takes.
  sheet_->AddPage(new p_md_activate(context_), QStringLiteral("Activate Action"));
  sheet_->AddPage(new p_md_picture(context_), QStringLiteral("Picture Capture"));
  sheet_->AddPage(new p_md_execute(context_), QStringLiteral("Execute Program"));
  sheet_->AddPage(new p_md_protocol(context_), QStringLiteral("Protocol"));
  sheet_->AddPage(new p_md_email(context_), QStringLiteral("Send Email"));
  sheet_->AddPage(new p_md_ftp(context_), QStringLiteral("File Transfer"));
  sheet_->AddPage(new p_md_sound(context_), QStringLiteral("Sound Playing"));
  sheet_->AddPage(new p_md_other(context_), QStringLiteral("Other"));
  sheet_->AddPage(new p_md_record(context_), QStringLiteral("Video Recording"));
  // Wide enough to show all nine tabs at once rather than behind scroll arrows.
  if (auto* tabs = sheet_->findChild<QTabBar*>(); tabs != nullptr) {
    // The margin is added to the tab bar's own width hint, so a 700-pixel hint gives a minimum of
    // 740.
    sheet_->setMinimumWidth(tabs->sizeHint().width() + 40);
  }
}

void ActionSheet::EditActions(QWidget* parent, Application& app, QZ_IPcamera& camera) {
  if (sheet_ == nullptr) {
    MakeSheet(parent);
  } else if (sheet_->parentWidget() != parent) {
    // Passing the current flags keeps the sheet a window of its own; the one-argument setParent
    // would drop its window type.
    sheet_->setParent(parent, sheet_->windowFlags());
  }
  // Filled before every Run, including the first one right after MakeSheet, whose pages were built
  // before these pointers were set.
  context_.app = &app;
  context_.camera = &camera;
  sheet_->Run(start_page_);
}

}  // namespace korvane
