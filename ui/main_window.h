#pragma once
// The main window: menus, toolbar, the camera list and three status fields. It owns the
// program's heartbeat (MainHeartbeat) and the list's link to the camera table
// (CameraListSync). Commands, keys and the tray icon become operations on the camera table.
// Thread-safety: GUI thread only; the engine's workers never reach this class.

#include <QLineEdit>
#include <QMainWindow>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/application.h"
#include "ui/video_window_arrangement.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QToolBar;

namespace korvane {

class CameraListSync;
class CameraSheetLauncher;
class CMyListCrtl;
class MainHeartbeat;
class EventsWindow;
class ProgramSettingsSheet;
class QZ_IPcamera;
struct CameraListRow;

class CKorvaneDlg : public QMainWindow {
  Q_OBJECT
 public:
  // Command ids of the menus, the toolbar and the tray menu.
  enum Command {
    kFileSettings = 32778,
    kFileSave = 32775,
    kFileExit = 32785,
    kCameraAdd = 32772,
    kCameraEdit = 32773,
    kCameraDelete = 32774,
    kPreviewAllStart = 32779,
    kPreviewAllStop = 32780,
    kDetectionAllStart = 32781,
    kDetectionAllStop = 32782,
    kWindowCombine = 32783,
    kWindowRelease = 32784,
    kHelpManual = 32777,
    kHelpAbout = 32776,
    kToolSettings = 32787,
    kToolSave = 32786,
    kToolAdd = 32788,
    kToolDelete = 32789,
    kToolPreviewStart = 32790,
    kToolPreviewStop = 32791,
    kToolDetectionStart = 32792,
    kToolDetectionStop = 32793,
    kToolCombine = 32794,
    kToolRelease = 32795,
    kToolManual = 32796,
    kToolPicture = 32797,
    kToolRecord = 32799,
    kTrayQuit = 32798,
    kWindowEvents = 32800,
    kToolEvents = 32801,
  };

  // `app` and `sheets` outlive the window.
  CKorvaneDlg(Application& app, CameraSheetLauncher& sheets, QWidget* parent = nullptr);
  ~CKorvaneDlg() override;

  // Start-up: default place, korvan.cfg, heartbeat, cameras.dat (then after_load), the list,
  // topmost, tray icon, task-bar setting, combined windows. Then Show() puts it on screen.
  void Initialise(int screen_width, int screen_height);
  // Shown normally or minimised as the settings ask.
  void Show();

  // One heartbeat by hand (tests and benchmarks); the timer beats MainHeartbeat itself.
  void OnTimer();
  void OnCommand(int id);
  // Video windows: combined into a grid on the primary screen, and back.
  void OnCombine();
  void OnRelease();
  // Esc, F2/F3, F5/F6, F7/F8 and Enter; true when the key is one of them. The camera list and
  // every video window hand their key presses here (or send them to this window), so the keys
  // work wherever the focus is.
  bool HandleKey(int key);
  // The exit sequence: both files saved, detection, recordings and preview stopped, closed.
  void Exit();

  // The tray icon's double-click: the window back in front, shown normally.
  void RestoreFromTray();

  CMyListCrtl* list() const { return list_; }
  // The sorted column (-1 never sorted); a header click sorts.
  void SortByColumn(int column);
  void RebuildList();

  // Called after cameras.dat was loaded and before the list is filled (the demo camera).
  std::function<void(Application&)> after_load;
  // Opens the online manual; QDesktopServices unless a test replaces it.
  std::function<void(const QUrl&)> open_url;
  QUrl manual_url;
  // The heartbeat runs from the timer only when this is set (tests drive OnTimer themselves).
  bool run_timer = true;

 signals:
  // The exit sequence ran and the window closed.
  void Exited();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* MakeAction(int id, const QString& text);
  void BuildMenus();
  void BuildToolBar();
  void BuildTray();
  void LayOut();
  std::shared_ptr<QZ_IPcamera> SelectedCamera();
  void StoreLayout();
  void RunExitSequence();
  // Shows the settings files a save could not write, with their reasons.
  void TellSaveFailures(const std::vector<Application::SaveFailure>& failures);
  void ApplyTopmost();
  void ProgramSettingsDialog();

  void EditSelected();
  void DeleteSelected();
  void AddCamera();
  void PreviewAll(bool start);
  void DetectionAll(bool start);
  void PreviewSelected(bool start);
  void RecordSelected(bool start);
  void RestoreAllWindows();
  void ShowEvents();

  Application& app_;
  CameraSheetLauncher& sheets_;
  CMyListCrtl* list_ = nullptr;
  std::array<QLineEdit*, 3> status_{};
  QLabel* disk_low_ = nullptr;  // shown while a camera folder's disk is below the minimum
  QLabel* fly_by_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  EventsWindow* events_window_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  VideoWindowArrangement arrangement_;
  std::unique_ptr<CameraListSync> rows_;
  std::unique_ptr<MainHeartbeat> heartbeat_;  // goes before the rows it steps
  bool exited_ = false;
  bool exit_reported_ = false;
  std::unique_ptr<ProgramSettingsSheet> program_sheet_;  // made at its first opening
};

}  // namespace korvane
