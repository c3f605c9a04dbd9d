// The main window over fake seams: list cells, check boxes, commands, sorting and the ways out.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "core/camera_health.h"
#include "core/camera_list_row.h"
#include "core/settings_files.h"
#include "core/stopwatch.h"
#include "tests/support/wait.h"
#include "tests/ui/desk.h"
#include "ui/list_sort.h"

namespace korvane {
namespace {

using testing::Desk;

// The prompter records a question as its title and text joined by "|". Tests compare whole
// strings.
constexpr char kMaskMessage[] =
    "Can't start motion detection !|You can't start the motion detection before you have "
    "selected the mask area !";

TEST(CameraListRows, CellsFollowTheCameraState) {
  testing::EnsureApplication();
  struct Case {
    const char* state;
    std::vector<std::string> cells;
  };
  // An offline row shows only the name and the state, and a preview row adds the interval.
  // Detecting and waiting-preview rows show every column, with the difference rounded to one
  // decimal (12.46 shows as 12.5 %).
  const Case cases[] = {
      {"offline", {"cam", "offline", "", "", "", "", "", ""}},
      {"preview", {"cam", "preview", "30 sec", "", "", "", "", ""}},
      {"detecting", {"cam", "detecting", "30 sec", "0 sec", "7", "2", "12.5 %", "00:01:05"}},
      {"waiting-preview",
       {"cam", "waiting-preview", "30 sec", "0 sec", "7", "2", "12.5 %", "00:01:05"}},
  };
  CMyListCrtl list;
  for (const Case& c : cases) {
    // 30 becomes "30 sec" in column 2 and 0 becomes "0 sec" in column 3. The counts 7 and 2 fill
    // columns 4 and 5.
    CameraListRow row{"cam", c.state, 30, 0, 7, 2, 12.46f, "00:01:05"};
    list.setRowCount(0);
    list.AppendRow();
    // A row that showed statistics before must lose them when the camera goes offline.
    list.SetRow(0, CameraListRow{"x", "detecting", 1, 1, 1, 1, 1.0f, "x"});
    list.SetRow(0, row);
    for (int column = 0; column < 8; ++column) {
      EXPECT_EQ(list.CellText(0, column), c.cells[column]) << c.state << " column " << column;
    }
  }
}

TEST(CameraListRows, RunningTimeShowsDaysOnlyFromOneDayOn) {
  // 86400 s is one day and 3661 s is 1 h 1 min 1 s. The day count is prefixed only from 86400 on.
  EXPECT_EQ(ElapsedText(86400 + 3661), "1 01:01:01");
  EXPECT_EQ(ElapsedText(3661), "01:01:01");
  EXPECT_EQ(ElapsedText(86399), "23:59:59");
  EXPECT_EQ(ElapsedText(86400), "1 00:00:00");
}

TEST(CameraListRows, StatisticsRefreshWritesOnlyChangedCellsAndTheRunningTime) {
  testing::EnsureApplication();
  CMyListCrtl list;
  list.AppendRow();
  CameraListRow row{"cam", "detecting", 1, 1, 7, 2, 12.5f, "00:00:01"};
  list.SetRow(0, row);
  QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
  row.tested = 8;
  row.running_time = "00:00:02";
  // Only tested (column 4) and the running time (column 7) differ, so exactly two dataChanged
  // signals are expected, in column order.
  list.SetStatistics(0, row);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0][0].toModelIndex().column(), 4);
  EXPECT_EQ(changed[1][0].toModelIndex().column(), 7);
  EXPECT_EQ(list.CellText(0, 4), "8");
}

TEST(ListSort, CellComparison) {
  struct Case {
    int column;
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {2, "0 sec", "1 sec", 0},      // as often as possible sorts with one second
      {3, "0 sec", "2 sec", -1},     //
      {2, "10 sec", "9 sec", 1},     // numbers, not text
      {4, "", "0", -1},              // empty is smallest
      {5, "", "", 0},                //
      {6, "12.9 %", "12.1 %", 0},    // less than 1.0 apart: equal
      {6, "13.0 %", "12.1 %", 0},    // 0.9 apart
      {6, "13.2 %", "12.1 %", 1},    // 1.1 apart
      {6, "", "0.0 %", -1},          //
      {0, "Garden", "garden", -1},   // case-sensitive text
      {1, "preview", "offline", 1},  //
      {7, "1 00:00:00", "23:59:59", -1},
  };
  for (const Case& c : cases) {
    // Only the sign of the result is checked, folded to -1, 0 or 1 on the next line.
    const int result = CompareListCells(c.column, c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.column << " " << c.a << " " << c.b;
  }
}

// The range passed is inclusive (0 to size - 1). The row reader and the swapper both work directly
// on the vector, so it ends sorted in place.
std::vector<std::string> Sorted(std::vector<std::string> texts, int column, bool ascending) {
  QuickSortRows(
      0, static_cast<int>(texts.size()) - 1, column, ascending,
      [&texts](int row) { return texts[row]; },
      [&texts](int a, int b) { std::swap(texts[a], texts[b]); });
  return texts;
}

// Descending order reverses the ascending one, so the empty cells come last.
TEST(ListSort, QuickSortOrdersNumbersWithEmptyCellsFirst) {
  EXPECT_EQ(Sorted({"5 sec", "", "30 sec", "2 sec", "", "10 sec"}, 2, true),
            (std::vector<std::string>{"", "", "2 sec", "5 sec", "10 sec", "30 sec"}));
  EXPECT_EQ(Sorted({"5 sec", "", "30 sec", "2 sec", "", "10 sec"}, 2, false),
            (std::vector<std::string>{"30 sec", "10 sec", "5 sec", "2 sec", "", ""}));
  // Cells that compare equal are never exchanged: these keep their order.
  EXPECT_EQ(Sorted({"1.9 %", "1.0 %", "1.5 %"}, 6, true),
            (std::vector<std::string>{"1.9 %", "1.0 %", "1.5 %"}));
  EXPECT_EQ(Sorted({"1 sec", "0 sec", "1 sec"}, 2, false),
            (std::vector<std::string>{"1 sec", "0 sec", "1 sec"}));
}

TEST(MainWindow, FirstStartShowsAnEmptyListAtFiftyFifty) {
  Desk desk;
  desk.Start();
  // There is no korvan.cfg in the fresh folder, so the defaults apply: the window at 50,50 with
  // size 500x300.
  EXPECT_EQ(desk.window->geometry(), QRect(50, 50, 500, 300));
  EXPECT_EQ(desk.window->windowTitle(), "Korvane");
  EXPECT_EQ(desk.list().rowCount(), 0);
  EXPECT_EQ(desk.list().horizontalHeaderItem(3)->text(), "Motion Detection\nInterval");
  EXPECT_EQ(desk.list().columnWidth(0), 250);
  EXPECT_EQ(desk.list().columnWidth(7), 150);
  auto* available = desk.window->findChild<QLineEdit*>("id1132");
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(available->text(), "available cameras:   0");
  EXPECT_TRUE(available->isReadOnly());
}

TEST(MainWindow, StatusFieldsCountWithThreeDigits) {
  Desk desk;
  desk.Start();
  // Camera a is masked and detecting, b is previewing and c is offline. The preview count of 2
  // means the detecting camera is counted in preview mode as well.
  desk.AddCamera("a", true)->StartDetection();
  desk.AddCamera("b", false)->StartPreview();
  desk.AddCamera("c", false);
  desk.window->RebuildList();
  // The status fields are expected to be refreshed on a heartbeat, not by RebuildList alone.
  desk.Beat();
  EXPECT_EQ(desk.window->findChild<QLineEdit*>("id1132")->text(), "available cameras:   3");
  EXPECT_EQ(desk.window->findChild<QLineEdit*>("id1133")->text(), "cameras in preview mode:   2");
  EXPECT_EQ(desk.window->findChild<QLineEdit*>("id1134")->text(),
            "cameras in motion detection mode:   1");
  EXPECT_EQ(desk.Cell(0, 1), "detecting");
  EXPECT_EQ(desk.Cell(1, 2), "30 sec");
  EXPECT_EQ(desk.Cell(2, 1), "offline");
}

TEST(MainWindow, StatisticsOfDetectingCamerasRefreshOnceASecond) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", true);
  camera->StartDetection();
  desk.window->RebuildList();
  desk.Beat();
  {
    // These fields are shared with the fetching thread, so they are written under the camera's
    // picture lock.
    MutexLock guard(camera->picture_lock());
    camera->tested_count = 5;
    camera->last_difference = 42.0f;
  }
  // Half a second is not yet a full second since the last refresh, so the cell still shows 0. The
  // next 500 ms completes the second.
  desk.Beat(500);
  EXPECT_EQ(desk.Cell(0, 4), "0");
  desk.Beat(500);
  EXPECT_EQ(desk.Cell(0, 4), "5");
  EXPECT_EQ(desk.Cell(0, 6), "42.0 %");
}

TEST(MainWindow, CheckingARowWithoutMaskUnchecksItAndSaysSoOnce) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", false);
  desk.window->RebuildList();
  desk.list().SetChecked(0, true);
  // The check is handled on a heartbeat. Five short beats show that the mask message is asked
  // once, not once per beat.
  for (int i = 0; i < 5; ++i) desk.Beat(50);
  EXPECT_FALSE(desk.list().IsChecked(0));
  EXPECT_FALSE(camera->IsDetectionActive());
  EXPECT_EQ(desk.prompter.asked, std::vector<std::string>{kMaskMessage});
}

TEST(MainWindow, CheckBoxesStartAndStopDetection) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", true);
  desk.window->RebuildList();
  desk.list().SetChecked(0, true);
  // A 50 ms beat is enough, so check boxes are acted on at every heartbeat, not only by the
  // once-a-second steps.
  desk.Beat(50);
  EXPECT_TRUE(camera->IsDetectionActive());
  EXPECT_EQ(desk.Cell(0, 1), "detecting");
  desk.list().SetChecked(0, false);
  desk.Beat(50);
  EXPECT_FALSE(camera->IsDetectionActive());
  EXPECT_EQ(desk.Cell(0, 1), "offline");
  EXPECT_TRUE(desk.prompter.asked.empty());
}

TEST(MainWindow, StartDetectionForAllAsksOncePerCameraWithoutMask) {
  Desk desk;
  desk.Start();
  for (const char* name : {"a", "b", "c"}) desk.AddCamera(name, false);
  auto masked = desk.AddCamera("d", true);
  desk.window->RebuildList();
  desk.Command(CKorvaneDlg::kDetectionAllStart);
  desk.Beat(50);
  // Each of the three unmasked cameras gives one prompt, while the masked camera starts detecting.
  EXPECT_EQ(desk.prompter.asked, std::vector<std::string>(3, kMaskMessage));
  EXPECT_TRUE(masked->IsDetectionActive());
  // Its row is checked and stays so through the next heartbeats.
  desk.Beat(50);
  EXPECT_TRUE(desk.list().IsChecked(3));
  EXPECT_TRUE(masked->IsDetectionActive());
  // The toolbar stop command stops detection and clears the check mark at once, with no heartbeat
  // needed.
  desk.Command(CKorvaneDlg::kToolDetectionStop);
  EXPECT_FALSE(masked->IsDetectionActive());
  EXPECT_FALSE(desk.list().IsChecked(3));
}

TEST(MainWindow, CommandsOnTheSelectedRowDoNothingWithoutASelection) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", true);
  desk.window->RebuildList();
  // With no row selected, every command and key below has no camera to act on.
  desk.list().clearSelection();
  for (int id : {CKorvaneDlg::kCameraEdit, CKorvaneDlg::kCameraDelete, CKorvaneDlg::kToolDelete,
                 CKorvaneDlg::kToolPicture, CKorvaneDlg::kToolRecord}) {
    desk.Command(id);
  }
  for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F7, Qt::Key_F8}) {
    QTest::keyClick(desk.window.get(), key);
  }
  EXPECT_EQ(desk.sheet.opened, 0);
  EXPECT_TRUE(desk.prompter.asked.empty());
  EXPECT_EQ(desk.app.cameras().Count(), 1);
  EXPECT_FALSE(camera->IsPreviewActive());
  EXPECT_FALSE(camera->recording_active);
  // With the row selected, F2 and F3 reach the camera, from the list too.
  desk.Select(0);
  // F2 pressed on the list reaches the same command as on the window.
  QTest::keyClick(&desk.list(), Qt::Key_F2);
  EXPECT_TRUE(camera->IsPreviewActive());
  EXPECT_EQ(desk.Cell(0, 1), "preview");
  QTest::keyClick(desk.window.get(), Qt::Key_F3);
  EXPECT_FALSE(camera->IsPreviewActive());
}

TEST(MainWindow, EditIsRefusedWhileDetectingAndDeleteAsksFirst) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", true);
  camera->StartDetection();
  desk.window->RebuildList();
  desk.Select(0);
  // A detecting camera refuses to be edited: the sheet is not opened and a message is asked
  // instead.
  desk.Command(CKorvaneDlg::kCameraEdit);
  EXPECT_EQ(desk.sheet.opened, 0);
  EXPECT_EQ(desk.prompter.asked,
            std::vector<std::string>{"Can't edit the camera settings !|Please stop first the "
                                     "motion detection !"});
  camera->StopDetection();
  desk.Command(CKorvaneDlg::kCameraEdit);
  EXPECT_EQ(desk.sheet.opened, 1);
  // A double-click on a row edits its camera too.
  desk.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.window.get()));
  // visualItemRect needs the window shown and laid out.
  const QRect cell = desk.list().visualItemRect(desk.list().item(0, 1));
  QTest::mouseClick(desk.list().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(desk.list().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(desk.sheet.opened, 2);

  desk.prompter.next_answer = PromptAnswer::kNo;
  // A No answer keeps the camera. The Yes answer below, given through the toolbar delete, removes
  // both the camera and its row.
  desk.Command(CKorvaneDlg::kCameraDelete);
  EXPECT_EQ(desk.app.cameras().Count(), 1);
  desk.prompter.next_answer = PromptAnswer::kYes;
  desk.Command(CKorvaneDlg::kToolDelete);
  EXPECT_EQ(desk.app.cameras().Count(), 0);
  EXPECT_EQ(desk.list().rowCount(), 0);
  EXPECT_EQ(desk.prompter.asked.back(),
            "Delete the selected camera !|Do you really want to delete the selected camera ?");
}

TEST(MainWindow, AddedCameraIsKeptOnOkAndDeletedOnCancel) {
  Desk desk;
  desk.Start();
  // A sheet refused on add removes the camera that was just created, so neither the list nor the
  // collection grows.
  desk.sheet.accept = false;
  desk.Command(CKorvaneDlg::kCameraAdd);
  EXPECT_EQ(desk.app.cameras().Count(), 0);
  EXPECT_EQ(desk.list().rowCount(), 0);

  desk.sheet.accept = true;
  desk.sheet.edit = [](QZ_IPcamera& camera) {
    camera.SetAddress("http://127.0.0.1:9/new.jpg", "new.jpg", false, 320, 240, 30, false);
  };
  // With new_window_caption off, the new camera's window host is expected without a caption.
  desk.app.program().settings.new_window_caption = false;
  desk.Command(CKorvaneDlg::kToolAdd);
  ASSERT_EQ(desk.list().rowCount(), 1);
  EXPECT_EQ(desk.Cell(0, 0), "http://127.0.0.1:9/new.jpg");
  EXPECT_FALSE(desk.list().IsChecked(0));
  auto camera = desk.app.cameras().CameraAt(0);
  ASSERT_NE(camera, nullptr);
  EXPECT_FALSE(desk.windows.HostOf(*camera)->caption);
}

TEST(MainWindow, SwitchedOffCameraLosesItsCheckMark) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", true);
  camera->StartDetection();
  desk.window->RebuildList();
  EXPECT_TRUE(desk.list().IsChecked(0));
  // An unreachable camera has its detection stopped and its check mark cleared on the next
  // heartbeat, without any prompt.
  camera->unreachable = true;
  desk.Beat(50);
  EXPECT_FALSE(camera->IsDetectionActive());
  EXPECT_FALSE(desk.list().IsChecked(0));
  EXPECT_EQ(desk.Cell(0, 1), "offline");
  desk.Beat(50);
  // A second heartbeat must not prompt either.
  EXPECT_TRUE(desk.prompter.asked.empty());
}

TEST(MainWindow, HeaderClicksSortWithOneDirectionAndRowsFollowTheirCameras) {
  Desk desk;
  desk.Start();
  // Preview intervals 5, 0 (shown "0 sec"), offline (empty), 1.
  auto five = desk.AddCamera("five", false);
  auto zero = desk.AddCamera("zero", false);
  auto off = desk.AddCamera("off", false);
  auto one = desk.AddCamera("one", false);
  five->EditSettings([&](CameraSettings& s) { s.preview_interval_s = 5; });
  zero->EditSettings([&](CameraSettings& s) { s.preview_interval_s = 0; });
  one->EditSettings([&](CameraSettings& s) { s.preview_interval_s = 1; });
  for (auto* camera : {five.get(), zero.get(), one.get()}) camera->StartPreview();
  desk.window->RebuildList();

  // The first click sorts ascending. The offline camera's empty cell comes first, and "0 sec" and
  // "1 sec" compare equal in this column. The camera collection is reordered to match the rows.
  desk.window->SortByColumn(2);
  EXPECT_EQ(desk.Cell(0, 2), "");
  EXPECT_EQ(desk.Cell(3, 2), "5 sec");
  EXPECT_EQ(desk.app.cameras().CameraAt(0), off);
  EXPECT_EQ(desk.app.cameras().CameraAt(3), five);
  // The next click, on another column, turns the direction round.
  desk.window->SortByColumn(0);
  // Descending by address gives zero, one, off, five, so zero is in row 0 and five in row 3.
  EXPECT_EQ(desk.Cell(0, 0), "http://127.0.0.1:9/zero.jpg");
  EXPECT_EQ(desk.Cell(3, 0), "http://127.0.0.1:9/five.jpg");
  EXPECT_FALSE(desk.app.program().settings.list_sort_ascending);
  // A command on a row reaches the camera shown there.
  desk.Select(0);
  // F3 on row 0 stops the preview of zero, the camera now listed there.
  QTest::keyClick(desk.window.get(), Qt::Key_F3);
  EXPECT_FALSE(zero->IsPreviewActive());
  // A rebuild sorts again the same way.
  desk.prompter.next_answer = PromptAnswer::kYes;
  desk.Select(3);
  // Deleting five (row 3) rebuilds the list, still descending by column 0: zero, one, off.
  desk.Command(CKorvaneDlg::kCameraDelete);
  EXPECT_EQ(desk.app.cameras().Count(), 3);
  EXPECT_EQ(desk.Cell(0, 0), "http://127.0.0.1:9/zero.jpg");
  EXPECT_EQ(desk.Cell(2, 0), "http://127.0.0.1:9/off.jpg");
  EXPECT_EQ(desk.app.cameras().CameraAt(2), off);
}

TEST(MainWindow, EscapeRestoresFullScreenWindowsAndNeverCloses) {
  Desk desk;
  desk.Start();
  auto camera = desk.AddCamera("a", false);
  desk.window->RebuildList();
  desk.window->show();
  desk.windows.HostOf(*camera)->EnterFullScreen(false);
  // Escape leaves full screen, and Return on the list is ignored. The window stays visible, and no
  // korvan.cfg is written, as it would be on exit.
  QTest::keyClick(desk.window.get(), Qt::Key_Escape);
  QTest::keyClick(desk.list().viewport(), Qt::Key_Return);
  EXPECT_TRUE(desk.window->isVisible());
  EXPECT_FALSE(desk.windows.HostOf(*camera)->full_screen);
  EXPECT_FALSE(std::filesystem::exists(desk.dir.File("korvan.cfg")));
}

TEST(MainWindow, StartsMinimisedAndWithoutTaskBarEntryHidesUntilTheTrayBringsItBack) {
  Desk desk;
  desk.app.program().settings.start_minimised = true;
  desk.app.program().settings.taskbar_button = false;
  // The settings are saved to disk and then reset in memory, so Start can only get them from the
  // file.
  ASSERT_TRUE(SaveProgramSettings(desk.app.program(), desk.dir.File("korvan.cfg")).ok());
  desk.app.program().settings = ProgramSettings{};
  desk.Start();
  // Show minimises the window. Without a task-bar entry it then hides itself, which is awaited for
  // up to five seconds.
  desk.window->Show();
  EXPECT_TRUE(desk.window->isMinimized());
  // Minimised without a task-bar entry, the window goes out of sight.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !desk.window->isVisible(); }, 5000));
  desk.window->RestoreFromTray();
  EXPECT_TRUE(desk.window->isVisible());
  EXPECT_FALSE(desk.window->isMinimized());
}

TEST(MainWindow, ManualOpensTheManualAddress) {
  Desk desk;
  // Set before Start, so both manual commands use this address.
  desk.window->manual_url = QUrl::fromLocalFile("/doc/manual.html");
  desk.Start();
  desk.Command(CKorvaneDlg::kHelpManual);
  desk.Command(CKorvaneDlg::kToolManual);
  ASSERT_EQ(desk.opened_urls.size(), 2u);
  EXPECT_EQ(desk.opened_urls[0], QUrl::fromLocalFile("/doc/manual.html"));
}

// Runs one way out over the same three cameras; returns korvan.cfg and cameras.dat.
std::pair<std::string, std::string> ExitBy(const std::function<void(Desk&)>& way_out) {
  // A fresh desk for each way out, so the three runs start from the same state and their files can
  // be compared byte for byte.
  Desk desk;
  desk.Start();
  desk.AddCamera("detecting", true)->StartDetection();
  desk.AddCamera("preview", false)->StartPreview();
  desk.AddCamera("offline", false);
  desk.window->RebuildList();
  // The sort column, the column width and the geometry are set away from their defaults, so the
  // saved files can be checked for them.
  desk.window->SortByColumn(1);
  desk.list().setColumnWidth(0, 321);
  desk.window->show();
  desk.window->setGeometry(70, 80, 900, 400);
  // Each way out must emit Exited exactly once.
  QSignalSpy exited(desk.window.get(), &CKorvaneDlg::Exited);
  way_out(desk);
  EXPECT_EQ(exited.count(), 1);
  EXPECT_FALSE(desk.window->isVisible());
  // Every camera must be stopped, in preview and in detection alike.
  desk.app.cameras().ForEach([](QZ_IPcamera& camera) {
    EXPECT_FALSE(camera.IsPreviewActive() || camera.IsDetectionActive());
  });
  EXPECT_FALSE(desk.list().IsChecked(0));
  // The saved files are read back as bytes after the desk has exited.
  return {testing::ReadFileBytes(desk.dir.File("korvan.cfg")),
          testing::ReadFileBytes(desk.dir.File("cameras.dat"))};
}

TEST(MainWindow, TrayQuitAndCloseBoxSaveWhatExitSaves) {
  // The exit actions are found by object name.
  const auto by_exit =
      ExitBy([](Desk& desk) { desk.window->findChild<QAction*>("id32785")->trigger(); });
  const auto by_tray =
      ExitBy([](Desk& desk) { desk.window->findChild<QAction*>("id32798")->trigger(); });
  const auto by_close_box = ExitBy([](Desk& desk) { desk.window->close(); });
  ASSERT_EQ(by_exit.first.size(), 248u);
  EXPECT_GT(by_exit.second.size(), 100u);
  // All three ways out must write the same bytes in both files.
  EXPECT_EQ(by_tray, by_exit);
  EXPECT_EQ(by_close_box, by_exit);

  // What was saved comes back: place, column width, sort, and the detecting camera.
  Desk again;
  testing::WriteFileBytes(again.dir.File("korvan.cfg"), by_exit.first);
  testing::WriteFileBytes(again.dir.File("cameras.dat"), by_exit.second);
  again.Start();
  EXPECT_EQ(again.window->geometry(), QRect(70, 80, 900, 400));
  EXPECT_EQ(again.list().columnWidth(0), 321);
  EXPECT_EQ(again.list().rowCount(), 3);
  EXPECT_EQ(again.app.program().settings.list_sort_column, 1);
}

// Pictures the heartbeat's limit left waiting are taken as soon as the window's other events
// are handled, without waiting for the next timer heartbeat.
TEST(MainWindowPictures, PicturesLeftWaitingAreTakenBeforeTheNextHeartbeat) {
  Desk desk;
  desk.Start();
  // Every picture request gets the same small JPEG.
  desk.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
  for (const char* name : {"a", "b", "c"}) {
    cameras.push_back(desk.AddCamera(name, false));
    cameras.back()->StartPreview();
    // Each camera's fetch is made due, so the next heartbeat starts all three.
    cameras.back()->MakeFetchDueNow();
  }
  // Every fetch starts in this one heartbeat, however slow the machine: no limit yet.
  desk.app.program().picture_budget.SetLimit(std::chrono::nanoseconds(0));
  desk.Beat(0);  // the fetches start
  for (auto& camera : cameras) {
    // Waits until each camera has a picture ready and no fetch still running.
    ASSERT_TRUE(testing::WaitUntil([&] {
      MutexLock guard(camera->picture_lock());
      return camera->PictureWaiting() && !camera->FetchBusy();
    }));
  }
  // A one-nanosecond budget lets the heartbeat show one picture before it runs out.
  desk.app.program().picture_budget.SetLimit(std::chrono::nanoseconds(1));
  auto shown = [&] {
    int count = 0;
    for (auto& camera : cameras) count += desk.windows.HostOf(*camera)->new_pictures;
    return count;
  };
  desk.Beat(0);
  EXPECT_EQ(shown(), 1);
  // The other pictures are expected from queued events within at most 20 rounds, with no further
  // Beat.
  for (int i = 0; i < 20 && shown() < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(shown(), 3);
}

// The state column of a watched camera: "frozen" while the same bytes come and no longer once
// they changed for back_after_s, "lost since" the last good picture once an outage passes the
// limits (a short one says nothing), the plain state again when it is back, and "offline" once
// stopped.
TEST(MainWindowHealth, StateColumnSaysFrozenAndLostSinceThenRecovers) {
  Desk desk;
  desk.Start();
  const std::vector<uint8_t> red = testing::MakeJpeg(16, 8, 220, 10, 10);
  desk.http.SetDefault(true, red);
  auto camera = desk.AddCamera("a", false);
  camera->EditSettings([&](CameraSettings& s) {
    s.health_alerts = true;
    // Three identical pictures count as frozen, and a one-second interval gives one fetch for each
    // simulated second.
    s.frozen_after_pictures = 3;
    s.preview_interval_s = 1;
  });
  camera->StartPreview();
  desk.window->RebuildList();
  // Each step moves the clock one second so a fetch is due, waits for the fetching thread, then
  // beats without moving the clock so the result is handled.
  auto seconds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      desk.Beat(1000);
      ASSERT_TRUE(testing::WaitUntil([&] {
        MutexLock guard(camera->picture_lock());
        return !camera->FetchBusy();
      }));
      desk.Beat(0);
    }
  };
  // Five identical pictures are more than the limit of three.
  seconds(5);
  EXPECT_EQ(desk.Cell(0, 1), "frozen");
  // Another picture ends it once it is not frozen again for back_after_s.
  camera->EditSettings([&](CameraSettings& s) { s.frozen_after_pictures = 30; });
  desk.http.SetDefault(true, testing::MakeJpeg(16, 8, 10, 10, 220));
  seconds(2);
  EXPECT_EQ(desk.Cell(0, 1), "frozen");
  seconds(camera->settings().back_after_s);
  EXPECT_EQ(desk.Cell(0, 1), "preview");
  // The time of the last good picture, before the outage begins.
  const int64_t last_good = desk.clock.EpochMs();

  desk.http.SetDefault(false, {});
  // Thirty seconds of failures are not yet long enough to change the state. After forty more, the
  // state must read "lost since" with the last good time, within two seconds of the one recorded.
  seconds(30);
  EXPECT_EQ(desk.Cell(0, 1), "preview");  // failures alone, not yet long enough
  seconds(40);
  EXPECT_EQ(desk.Cell(0, 1), LostSinceText(camera->health.last_good_ms(), desk.clock.EpochMs()));
  EXPECT_LE(std::abs(camera->health.last_good_ms() - last_good), 2000);
  EXPECT_EQ(desk.Cell(0, 1).substr(0, 11), "lost since ");

  desk.http.SetDefault(true, red);
  // Fifteen seconds of good pictures bring the plain state back.
  seconds(15);
  EXPECT_EQ(desk.Cell(0, 1), "preview");

  // A camera the user stopped is offline, whatever its health was.
  desk.http.SetDefault(false, {});
  // Seventy seconds of failures make the camera lost. Stopping its preview must still show offline
  // after a rebuild.
  seconds(70);
  ASSERT_TRUE(camera->health.lost());
  camera->StopPreview();
  desk.window->RebuildList();
  EXPECT_EQ(desk.Cell(0, 1), "offline");
}

}  // namespace
}  // namespace korvane
