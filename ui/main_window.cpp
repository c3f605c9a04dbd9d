/*
 * The program's main window. It builds the menus, toolbar, camera list, three status fields, "disk
 * low" sign and a fly-by label, and hands the rows to CameraListSync and the timing to
 * MainHeartbeat. Every menu item, toolbar button and tray item is an action carrying a numeric id,
 * and all of them meet in OnCommand. After construction, Initialise must run before Show: it loads
 * settings, sizes the window, starts the heartbeat, fills the list and builds the tray. Exit, the
 * tray's Quit and the close box all pass through RunExitSequence, which does its work only once.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>

#include "actions/picture_saving.h"
#include "actions/recording.h"
#include "core/application.h"
#include "core/prompter.h"
#include "ui/about_dialog.h"
#include "ui/camera_list.h"
#include "ui/camera_list_sync.h"
#include "ui/events_window.h"
#include "ui/main_heartbeat.h"
#include "ui/program_settings_sheet.h"
#include "ui/sheet_launchers.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitKorvaneResources() { Q_INIT_RESOURCE(korvane); }

namespace korvane {

namespace {

// One toolbar entry: an action id, an icon name under ":/korvane/icons/", and its tip.
struct ToolButton {
  int id;
  const char* icon;
  const char* tip;  // tool tip and fly-by text; empty: none
};

// Left to right; id 0 is a separator.
constexpr ToolButton kToolButtons[] = {
    {CKorvaneDlg::kToolSave, "save", "saves the settings"},
    {CKorvaneDlg::kToolSettings, "settings", "opens the Settings-Dialog"},
    {0, nullptr, nullptr},
    {CKorvaneDlg::kToolPreviewStart, "preview-start", "starts the preview for all cameras"},
    {CKorvaneDlg::kToolPreviewStop, "preview-stop", "stops the preview for all cameras"},
    {0, nullptr, nullptr},
    {CKorvaneDlg::kToolDetectionStart, "detection-start",
     "starts the motion detection for all cameras"},
    {CKorvaneDlg::kToolDetectionStop, "detection-stop",
     "stops the motion detection for all cameras"},
    {0, nullptr, nullptr},
    {CKorvaneDlg::kToolCombine, "combine", "combines all video windows"},
    {CKorvaneDlg::kToolRelease, "release", "releases all video windows"},
    {0, nullptr, nullptr},
    {CKorvaneDlg::kToolPicture, "picture", "takes a picture from the selected camera"},
    {CKorvaneDlg::kToolRecord, "record", ""},
    {0, nullptr, nullptr},
    {CKorvaneDlg::kToolEvents, "events", "shows what happened: the events of every camera"},
    {CKorvaneDlg::kToolManual, "manual", "goes to the online manual"},
};

// The status fields' widths in pixels, and what the field's frame and margins take of them.
constexpr int kStatusWidths[3] = {118, 152, 194};
// Space taken by the field's frame and margins, added to the text width whenever a field's fit is
// checked.
constexpr int kStatusMargin = 10;

}  // namespace

namespace {

// The widths were made for a small, narrow font; the desktop's sans at 11 pixels is narrowed
// until "cameras in motion detection mode:  50" fits, so the fields keep their places.
void FitStatusFont(QLineEdit* field, int width) {
  // The last three characters are the count, which StatusText pads to three places. For example,
  // "available cameras:   0" becomes "available cameras:  50".
  const QString longest = field->text().left(field->text().size() - 3) + " 50";
  QFont font = field->font();
  font.setPixelSize(11);
  // Seven stretches are tried, from 100% down to 70%; if none fits, 70% stays and LayOut widens
  // the field instead.
  for (int stretch = 100; stretch >= 70; stretch -= 5) {
    font.setStretch(stretch);
    if (QFontMetrics(font).horizontalAdvance(longest) + kStatusMargin <= width) break;
  }
  field->setFont(font);
}

}  // namespace

CKorvaneDlg::CKorvaneDlg(Application& app, CameraSheetLauncher& sheets, QWidget* parent)
    : QMainWindow(parent), app_(app), sheets_(sheets), arrangement_(app.program(), app.cameras()) {
  InitKorvaneResources();
  setObjectName("CKorvaneDlg");
  setWindowIcon(QIcon(":/korvane/icons/korvane.svg"));
  BuildMenus();
  BuildToolBar();

  auto* client = new QWidget(this);
  // The filter lets the central widget's resizes reach LayOut (see eventFilter).
  client->installEventFilter(this);
  setCentralWidget(client);
  list_ = new CMyListCrtl(client);
  // Object names "id1132" to "id1134" let each status field be found by name.
  const int ids[3] = {1132, 1133, 1134};
  for (int i = 0; i < 3; ++i) {
    status_[i] = new QLineEdit(client);
    status_[i]->setObjectName(QString("id%1").arg(ids[i]));
    status_[i]->setReadOnly(true);
    status_[i]->setFocusPolicy(Qt::NoFocus);
    // This matches what StatusText gives for a count of 0, so FitStatusFont measures the real text
    // layout.
    status_[i]->setText(QString::fromStdString(kStatusLabels[i]) + "  0");
    status_[i]->setAccessibleName(QString::fromStdString(kStatusLabels[i]).trimmed());
    FitStatusFont(status_[i], kStatusWidths[i]);
  }
  disk_low_ = new QLabel(QStringLiteral("disk low"), client);
  disk_low_->setObjectName(QStringLiteral("diskLow"));
  disk_low_->setAccessibleName(QStringLiteral("disk low"));
  disk_low_->setToolTip(
      QStringLiteral("A disk holding camera folders has less free space than the minimum set in "
                     "the program settings"));
  disk_low_->setStyleSheet(
      QStringLiteral("QLabel { color: white; background: #b00020; "
                     "padding: 0 6px; font-weight: bold; }"));
  disk_low_->hide();
  // Fly-by texts of the toolbar cover the status row while the pointer rests on a button.
  fly_by_ = new QLabel(client);
  fly_by_->setAutoFillBackground(true);
  fly_by_->setFrameShape(QFrame::StyledPanel);
  fly_by_->hide();
  // The heartbeat is given the list sync and status fields, so both must exist before it does.
  rows_ = std::make_unique<CameraListSync>(app_, *list_);
  heartbeat_ = std::make_unique<MainHeartbeat>(app_, *rows_, status_, disk_low_);

  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &CKorvaneDlg::SortByColumn);
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { EditSelected(); });
  open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

CKorvaneDlg::~CKorvaneDlg() = default;

QAction* CKorvaneDlg::MakeAction(int id, const QString& text) {
  auto* action = new QAction(text, this);
  // The object name "id<number>" lets each action be found by its command id.
  action->setObjectName(QString("id%1").arg(id));
  // Every action routes its trigger through OnCommand, so menu, toolbar and tray items that share
  // a handler behave alike.
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  return action;
}

void CKorvaneDlg::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction(MakeAction(kFileSettings, "&Settings ..."));
  file->addAction(MakeAction(kFileSave, "Sa&ve Settings"));
  file->addSeparator();
  file->addAction(MakeAction(kFileExit, "E&xit"));

  QMenu* camera = menuBar()->addMenu("&Camera");
  camera->addAction(MakeAction(kCameraAdd, "&Add New Camera ..."));
  camera->addAction(MakeAction(kCameraEdit, "&Edit Selected Camera ..."));
  camera->addAction(MakeAction(kCameraDelete, "&Delete Selected Camera"));
  camera->addSeparator();
  camera->addAction(MakeAction(kPreviewAllStart, "Start &Preview For All Cameras"));
  camera->addAction(MakeAction(kPreviewAllStop, "St&op Preview For All Cameras"));
  camera->addSeparator();
  camera->addAction(MakeAction(kDetectionAllStart, "Start &Motion Detection For All Cameras"));
  camera->addAction(MakeAction(kDetectionAllStop, "Stop Motion Detec&tion For All Cameras"));

  QMenu* window = menuBar()->addMenu("&Window");
  window->addAction(MakeAction(kWindowCombine, "&Combine Video Windows  F5"));
  window->addAction(MakeAction(kWindowRelease, "&Release Video Windows   F6"));
  window->addSeparator();
  window->addAction(MakeAction(kWindowEvents, "&Events ..."));

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(MakeAction(kHelpManual, "Goto Online &Manual"));
  help->addAction(MakeAction(kHelpAbout, "&About ..."));

  // Add and delete under their toolbar ids, though no button shows them.
  addAction(MakeAction(kToolAdd, "adds a new camera"));
  addAction(MakeAction(kToolDelete, "deletes the selected camera"));
}

void CKorvaneDlg::BuildToolBar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("id59392");
  toolbar_->setIconSize(QSize(32, 32));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  for (const ToolButton& button : kToolButtons) {
    if (button.id == 0) {
      toolbar_->addSeparator();
      continue;
    }
    // The action text is the tip, except for Record, which gets a text of its own below because
    // its tip is empty.
    QAction* action = MakeAction(button.id, QString::fromUtf8(button.tip));
    action->setIcon(QIcon(QString(":/korvane/icons/%1.svg").arg(button.icon)));
    // Tips are cut to 80 characters, both for the tool tip and for the fly-by label.
    action->setToolTip(QString::fromUtf8(button.tip).left(80));
    action->setStatusTip(QString::fromUtf8(button.tip).left(80));
    if (button.id == kToolRecord) action->setText("Record");
    toolbar_->addAction(action);
    if (button.id == kToolRecord) {
      // This button has no tool tip; Qt would show its text instead.
      if (QWidget* widget = toolbar_->widgetForAction(action)) widget->installEventFilter(this);
    }
  }
}

void CKorvaneDlg::BuildTray() {
  tray_menu_ = new QMenu(this);
  // The menu and its Quit action are made even when no tray icon is shown.
  tray_menu_->setObjectName("id163");
  tray_menu_->addAction(MakeAction(kTrayQuit, "Quit"));
  // The tray icon appears only when the settings want it and the desktop has a system tray.
  if (!app_.program().systray_icon_in_effect || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setToolTip("Korvane 2.2");
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick) RestoreFromTray();
  });
  tray_->show();
}

void CKorvaneDlg::Initialise(int screen_width, int screen_height) {
  ProgramSettings& settings = app_.program().settings;
  // This geometry stands until the loaded settings give the stored one.
  setGeometry(50, 50, 500, 300);
  app_.LoadSettings(screen_width, screen_height);
  // Right and bottom are stored as left plus width and top plus height (see StoreLayout), so
  // subtracting returns the width and height.
  setGeometry(settings.main_left, settings.main_top, settings.main_right - settings.main_left,
              settings.main_bottom - settings.main_top);
  for (int column = 0; column < 8; ++column) {
    list_->setColumnWidth(column, settings.column_widths[column]);
  }
  // Only when run_timer is set does the heartbeat start here.
  if (run_timer) heartbeat_->Start();
  setWindowTitle("Korvane");
  LayOut();
  // The after_load hook runs after layout and before the list is filled from the cameras.
  if (after_load) after_load(app_);
  RebuildList();
  ApplyTopmost();
  BuildTray();
  if (!app_.program().taskbar_button_in_effect) setWindowFlag(Qt::Tool, true);
  if (settings.windows_combined) {
    // The flag is cleared first and left to OnCombine. When there is no primary screen, OnCombine
    // does nothing and the flag stays false.
    settings.windows_combined = false;
    OnCombine();
  }
}

void CKorvaneDlg::Show() {
  if (app_.program().settings.start_minimised) {
    showMinimized();
  } else {
    show();
  }
}

void CKorvaneDlg::LayOut() {
  QWidget* client = centralWidget();
  if (!client || !list_) return;
  const int width = client->width(), height = client->height();
  // For example, a client 300 pixels high gives the list 277 pixels, with the status row at y 279
  // and 20 pixels high.
  list_->setGeometry(0, 0, width, std::max(0, height - 23));
  const int top = height - 21, field_height = 20;
  int x = 4;
  for (int i = 0; i < 3; ++i) {
    // Only a font that cannot be narrowed enough (see FitStatusFont) widens a field.
    const QString longest = QString::fromStdString(StatusText(kStatusLabels[i], 50));
    const int needed = status_[i]->fontMetrics().horizontalAdvance(longest) + kStatusMargin;
    const int width_i = std::max(kStatusWidths[i], needed);
    status_[i]->setGeometry(x, top, width_i, field_height);
    // Fields sit 8 pixels apart from x 4; unwidened, they start at 4, 130 and 290, which puts
    // "disk low" at 492.
    x += width_i + 8;
  }
  disk_low_->setGeometry(x, top, disk_low_->sizeHint().width(), field_height);
  fly_by_->setGeometry(4, top, std::max(0, width - 8), field_height);
}

bool CKorvaneDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == centralWidget() && event->type() == QEvent::Resize) LayOut();
  // A tool tip for any filtered widget other than the central widget (the Record button) is eaten
  // here, so Qt does not show the button's text.
  if (event->type() == QEvent::ToolTip && watched != centralWidget()) return true;
  return QMainWindow::eventFilter(watched, event);
}

bool CKorvaneDlg::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    fly_by_->setText(tip);
    fly_by_->setVisible(!tip.isEmpty());
    if (!tip.isEmpty()) fly_by_->raise();
    // The status tip is consumed here, so the fly-by label shows it over the status row instead of
    // QMainWindow. An empty tip, sent when the pointer leaves, hides the label.
    return true;
  }
  return QMainWindow::event(event);
}

// --- heartbeat and list -----------------------------------------------------------------------

void CKorvaneDlg::OnTimer() { heartbeat_->Beat(); }

void CKorvaneDlg::RebuildList() { rows_->Rebuild(); }

void CKorvaneDlg::SortByColumn(int column) { rows_->SortByColumn(column); }

std::shared_ptr<QZ_IPcamera> CKorvaneDlg::SelectedCamera() {
  const int row = list_->SelectedRow();
  // With no selection, the result is null; otherwise list rows are taken to match the cameras'
  // order.
  if (row < 0) return nullptr;
  return app_.cameras().CameraAt(row);
}

// --- commands --------------------------------------------------------------------------------

void CKorvaneDlg::OnCommand(int id) {
  switch (id) {
    case kFileSettings:
    case kToolSettings:
      ProgramSettingsDialog();
      break;
    case kFileSave:
    case kToolSave:
      // Geometry and column widths are copied into the settings first, so they are saved too.
      StoreLayout();
      TellSaveFailures(app_.SaveSettings(isMinimized() ? MainWindowShown::kMinimised
                                                       : MainWindowShown::kNormal));
      break;
    case kFileExit:
    case kTrayQuit:
      Exit();
      break;
    case kCameraAdd:
    case kToolAdd:
      AddCamera();
      break;
    case kCameraEdit:
      EditSelected();
      break;
    case kCameraDelete:
    case kToolDelete:
      DeleteSelected();
      break;
    case kPreviewAllStart:
    case kToolPreviewStart:
      PreviewAll(true);
      break;
    case kPreviewAllStop:
    case kToolPreviewStop:
      PreviewAll(false);
      break;
    case kDetectionAllStart:
    case kToolDetectionStart:
      DetectionAll(true);
      break;
    case kDetectionAllStop:
    case kToolDetectionStop:
      DetectionAll(false);
      break;
    case kWindowEvents:
    case kToolEvents:
      ShowEvents();
      break;
    case kWindowCombine:
    case kToolCombine:
      OnCombine();
      break;
    case kWindowRelease:
    case kToolRelease:
      OnRelease();
      break;
    case kHelpManual:
    case kToolManual:
      if (open_url) open_url(manual_url);  // whether a browser opened is not checked
      break;
    case kHelpAbout: {
      CAboutDlg about(this);
      about.exec();
      break;
    }
    // Picture and Record have toolbar ids only, and do nothing without a selected camera.
    case kToolPicture:
      if (auto camera = SelectedCamera()) TakePicture(*camera);
      break;
    case kToolRecord:
      if (auto camera = SelectedCamera()) ToggleRecording(*camera);
      break;
    // Any unknown id is ignored.
    default:
      break;
  }
}

void CKorvaneDlg::OnCombine() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The video windows are arranged over the primary screen's available area.
  arrangement_.Combine(screen->availableGeometry());
}

void CKorvaneDlg::OnRelease() { arrangement_.Release(); }

void CKorvaneDlg::EditSelected() {
  std::shared_ptr<QZ_IPcamera> camera = SelectedCamera();
  if (!camera) return;
  if (camera->IsDetectionActive()) {
    app_.program().services.prompter->Ask("Can't edit the camera settings !",
                                          "Please stop first the motion detection !",
                                          PromptIcon::kExclamation, PromptButtons::kOk);
    return;
  }
  sheets_.EditCamera(this, app_, *camera);
  // The row is refreshed whether or not the sheet was accepted.
  rows_->RefreshRow(*camera);
}

void CKorvaneDlg::DeleteSelected() {
  std::shared_ptr<QZ_IPcamera> camera = SelectedCamera();
  if (!camera) return;
  const PromptAnswer answer = app_.program().services.prompter->Ask(
      "Delete the selected camera !", "Do you really want to delete the selected camera ?",
      PromptIcon::kQuestion, PromptButtons::kYesNo);
  if (answer != PromptAnswer::kYes) return;
  app_.cameras().DeleteCamera(camera);
  // Rows after the deleted one shift, so the whole list is rebuilt.
  rows_->Rebuild();
}

void CKorvaneDlg::AddCamera() {
  std::shared_ptr<QZ_IPcamera> camera = app_.cameras().CreateCamera();
  if (!camera) return;  // all 50 slots are used
  if (!sheets_.EditCamera(this, app_, *camera)) {
    // A cancelled sheet takes the new camera away again, so no unedited camera is left.
    app_.cameras().DeleteCamera(camera);
    return;
  }
  if (camera->video_window) {
    camera->video_window->SetCaption(app_.program().settings.new_window_caption);
    int width = 0, height = 0;
    camera->GetPictureSize(width, height);
    // The window is sized to the picture size the camera reports.
    camera->video_window->ApplySize(width, height);
  }
  rows_->Append(*camera);
}

void CKorvaneDlg::PreviewAll(bool start) {
  app_.cameras().ForEach([this, start](QZ_IPcamera& camera) {
    // Cameras already in the wanted state are skipped without a row refresh. Stopping skips
    // cameras in motion detection.
    if (start && !camera.IsPreviewActive()) {
      camera.StartPreview();
    } else if (!start && !camera.IsDetectionActive() && camera.IsPreviewActive()) {
      camera.StopPreview();
    } else {
      return;
    }
    rows_->RefreshRow(camera);
  });
}

void CKorvaneDlg::DetectionAll(bool start) {
  app_.cameras().ForEach([this, start](QZ_IPcamera& camera) {
    if (start && !camera.IsDetectionActive()) {
      if (!camera.StartDetection()) {
        // A camera that refuses detection is reported and its check box stays unticked.
        rows_->TellNoMask();
        return;
      }
      rows_->SetRowChecked(camera.list_index, true);
    } else if (!start && camera.IsDetectionActive()) {
      // The check box is cleared before detection stops.
      rows_->SetRowChecked(camera.list_index, false);
      camera.StopDetection();
    } else {
      return;
    }
    rows_->RefreshRow(camera);
  });
}

void CKorvaneDlg::PreviewSelected(bool start) {
  std::shared_ptr<QZ_IPcamera> camera = SelectedCamera();
  // A camera in motion detection is left alone, as with RecordSelected below.
  if (!camera || camera->IsDetectionActive()) return;
  if (start) {
    camera->StartPreview();
  } else {
    camera->StopPreview();
  }
  rows_->RefreshRow(*camera);
}

void CKorvaneDlg::RecordSelected(bool start) {
  std::shared_ptr<QZ_IPcamera> camera = SelectedCamera();
  if (!camera || camera->IsDetectionActive()) return;
  if (start) {
    StartRecording(*camera);
  } else {
    StopRecording(*camera);
  }
}

void CKorvaneDlg::RestoreAllWindows() {
  app_.cameras().ForEach([](QZ_IPcamera& camera) { camera.WindowRestore(); });
}

void CKorvaneDlg::ShowEvents() {
  // The events window is made on first use as a child of this window, then reused.
  if (events_window_ == nullptr) events_window_ = new EventsWindow(app_, this);
  events_window_->ShowAndRaise();
}

void CKorvaneDlg::ApplyTopmost() { ApplyVideoWindowTopmost(app_.program(), app_.cameras()); }

// The General page of the program settings until the full sheet is built.
void CKorvaneDlg::ProgramSettingsDialog() {
  // The sheet is made once and reused on each later call.
  if (!program_sheet_) program_sheet_ = std::make_unique<ProgramSettingsSheet>(app_);
  program_sheet_->Run(this);
}

// --- window ----------------------------------------------------------------------------------

void CKorvaneDlg::StoreLayout() {
  ProgramSettings& settings = app_.program().settings;
  const QRect rect = geometry();
  settings.main_left = rect.left();
  settings.main_top = rect.top();
  settings.main_right = rect.left() + rect.width();
  settings.main_bottom = rect.top() + rect.height();
  for (int column = 0; column < 8; ++column) {
    settings.column_widths[column] = list_->columnWidth(column);
  }
}

void CKorvaneDlg::TellSaveFailures(const std::vector<Application::SaveFailure>& failures) {
  if (failures.empty()) return;
  std::string text;
  for (const Application::SaveFailure& failure : failures) {
    text += failure.file + " not saved: " + failure.reason + "\n";
  }
  // The list is never empty here, so the text ends in a newline, which is dropped. Two failures
  // read "a not saved: x\nb not saved: y".
  text.pop_back();
  app_.program().services.prompter->Ask("Can't save the settings !", text, PromptIcon::kExclamation,
                                        PromptButtons::kOk);
}

void CKorvaneDlg::Exit() {
  RunExitSequence();
  // The close triggers closeEvent, which runs RunExitSequence again; exited_ makes that second run
  // do nothing.
  close();
}

void CKorvaneDlg::RunExitSequence() {
  if (exited_) return;
  StoreLayout();
  TellSaveFailures(
      app_.Quit(isMinimized() ? MainWindowShown::kMinimised : MainWindowShown::kNormal));
  // Rows are unticked only after Quit has saved the settings.
  for (int row = 0; row < list_->rowCount(); ++row) rows_->SetRowChecked(row, false);
  exited_ = true;
  // Once stopped, the heartbeat gives no beat on the now-quitting application.
  heartbeat_->Stop();
  if (tray_) tray_->hide();
}

void CKorvaneDlg::closeEvent(QCloseEvent* event) {
  // The close box is one more way out: the whole exit sequence. (Esc never closes a main
  // window here; it restores the video windows.)
  RunExitSequence();
  event->accept();
  // Exited is sent once, however many close events arrive.
  if (!exit_reported_) {
    exit_reported_ = true;
    emit Exited();
  }
}

bool CKorvaneDlg::HandleKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      RestoreAllWindows();
      return true;
    case Qt::Key_F2:
    case Qt::Key_F3:
      // F2 starts the selected camera's preview and F3 stops it; F7 and F8 do the same for
      // recording.
      PreviewSelected(key == Qt::Key_F2);
      return true;
    case Qt::Key_F5:
      OnCombine();
      return true;
    case Qt::Key_F6:
      OnRelease();
      return true;
    case Qt::Key_F7:
    case Qt::Key_F8:
      RecordSelected(key == Qt::Key_F7);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return true;  // the window never closes on a key
    default:
      return false;
  }
}

void CKorvaneDlg::keyPressEvent(QKeyEvent* event) {
  // Keys with any modifier held go straight to QMainWindow.
  if (event->modifiers() == Qt::NoModifier && HandleKey(event->key())) return;
  QMainWindow::keyPressEvent(event);
}

void CKorvaneDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Without a task-bar entry a minimised window could not be found again but in the tray.
  if (isMinimized() && !app_.program().taskbar_button_in_effect) {
    // The hide is queued, so it comes after the state change has been handled.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

void CKorvaneDlg::RestoreFromTray() {
  // The minimised flag is cleared and the active flag added, leaving other state flags unchanged.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  showNormal();
  raise();
  activateWindow();
  update();
  // The video windows' topmost setting is applied again once the window is back.
  ApplyTopmost();
}

}  // namespace korvane
