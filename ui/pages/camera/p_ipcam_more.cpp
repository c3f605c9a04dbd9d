/*
 * Builds the camera "More" page as a scrolling column of feature sections and drives them as one.
 * Entering the page loads every section from the camera, and leaving it stores every section back.
 * A one-second timer calls each section's Refresh while the page is visible. The timer starts in
 * showEvent and stops in hideEvent, so a hidden page does no refresh work.
 */
#include "ui/pages/camera/p_ipcam_more.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/pages/camera/more_events_section.h"
#include "ui/pages/camera/more_guards_section.h"
#include "ui/pages/camera/more_health_section.h"
#include "ui/pages/camera/more_notify_section.h"
#include "ui/pages/camera/more_pre_pictures_section.h"
#include "ui/pages/camera/more_retention_section.h"
#include "ui/pages/camera/more_section.h"

namespace korvane {

p_ipcam_more::p_ipcam_more(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), refresh_(new QTimer(this)) {
  // The sections can outgrow the sheet's height: the page scrolls rather than stretching it.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  column_ = new QVBoxLayout(inner);
  scroll->setWidget(inner);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  AddSection(new MoreEventsSection);
  AddSection(new MoreRetentionSection);
  AddSection(new MoreNotifySection);
  AddSection(new MoreGuardsSection);
  AddSection(new MoreHealthSection);
  AddSection(new MorePrePicturesSection);
  // The closing stretch keeps the sections packed at the top when they are shorter than the page.
  column_->addStretch(1);

  refresh_->setInterval(1000);
  connect(refresh_, &QTimer::timeout, this, &p_ipcam_more::RefreshFigures);
}

void p_ipcam_more::AddSection(MoreSection* section) {
  column_->addWidget(section);
  sections_.push_back(section);
}

void p_ipcam_more::OnSetActive() {
  for (MoreSection* section : sections_) section->Load(app(), camera());
  // Refreshing right after loading fills the live figures before the first timer tick.
  RefreshFigures();
}

void p_ipcam_more::OnKillActive() {
  for (MoreSection* section : sections_) section->Store(app(), camera());
}

void p_ipcam_more::RefreshFigures() {
  // A timer tick does nothing while the context lacks a camera or an application.
  if (context_.camera == nullptr || context_.app == nullptr) return;
  for (MoreSection* section : sections_) section->Refresh(app(), camera());
}

void p_ipcam_more::showEvent(QShowEvent* event) {
  CameraPage::showEvent(event);
  refresh_->start();
}

void p_ipcam_more::hideEvent(QHideEvent* event) {
  refresh_->stop();
  CameraPage::hideEvent(event);
}

}  // namespace korvane
