/*
 * Tests the events window against a real SQLite event log that the fixture writes into the desk's
 * temporary program folder. Each test opens an EventsWindow over the desk's Application and checks
 * its model: lazy paging, newest first, and actions folded into a "what ran" text. It also checks
 * the camera and day filters, the details and thumbnail of the selected row, the keep mark, and
 * refreshing through Look. The fixture's log stays open while tests add rows to it. Each batch is
 * flushed before the window reads, and Look is what makes an open window see rows added after it
 * opened.
 */
#include "ui/events_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <set>

#include "events/sqlite_event_log.h"
#include "tests/support/run_tool.h"
#include "tests/ui/desk.h"
#include "ui/events_model.h"

namespace korvane {
namespace {

using testing::Desk;

// An even count, so the fixture's halves split cleanly into 225 detections yesterday and 225
// today.
constexpr int kDetections = 450;

// Local noon of a day relative to today, so day filters do not depend on the zone.
int64_t NoonMs(int days_from_today) {
  // Noon leaves room for the fixture's offsets of up to 224 minutes (12:00 plus 3 h 44 min =
  // 15:44), so every row of a half stays on the same calendar day.
  return QDateTime(QDate::currentDate().addDays(days_from_today), QTime(12, 0)).toMSecsSinceEpoch();
}

// Camera 1 is named "yard" and every other id "door". The difference threshold of 10 is what the
// details text later reports as "detects above 10 %".
EventRecord Detection(int camera, int64_t time_ms, double difference) {
  EventRecord record;
  record.kind = EventKind::kDetection;
  record.time_ms = time_ms;
  record.camera = camera;
  record.camera_name = camera == 1 ? "yard" : "door";
  record.difference = difference;
  record.difference_threshold = 10;
  record.pixel_threshold = 30;
  record.box = {8, 4, 40, 20};
  return record;
}

// An action row tied to a detection through its id. With ok false, its result text appears after
// "FAILED" in the what-ran column.
EventRecord Action(int64_t detection, int64_t time_ms, const char* action, bool ok,
                   const std::string& result, const std::string& file) {
  EventRecord record;
  record.kind = EventKind::kAction;
  record.time_ms = time_ms;
  record.camera = 1;
  record.detection_id = detection;
  record.action = action;
  record.ok = ok;
  record.result = result;
  record.file = file;
  return record;
}

// A 160x120 preview at three bytes per pixel, all set to one value, for a 320x240 picture with a
// motion box inside it. Only its presence matters, so that the selected row shows a pixmap.
std::shared_ptr<ThumbnailSource> Thumbnail() {
  auto source = std::make_shared<ThumbnailSource>();
  source->small.width = 160;
  source->small.height = 120;
  source->small.pixels.assign(160 * 120 * 3, 90);
  source->picture_width = 320;
  source->picture_height = 240;
  source->area.box = {40, 40, 80, 60};
  return source;
}

// A desk whose folder holds events.db: kDetections detections alternating between camera 1
// and 2, half yesterday and half today, one minute apart, with a picture and a refused mail
// for the newest.
class EventsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<SqliteEventLog>(desk.app.program().program_folder + kEventsFile, 0);
    for (int i = 0; i < kDetections; ++i) {
      // Worked example: i = 0 gives yesterday at 12:00, i = 224 gives yesterday plus 224 minutes,
      // i = 225 gives today at 12:00, and i = 449 gives today plus 224 minutes. Even i goes to
      // camera 1 and odd i to camera 2, so the newest row (i = 449) belongs to "door". Differences
      // cycle from 10 to 59.
      const int64_t time = NoonMs(i < kDetections / 2 ? -1 : 0) + (i % (kDetections / 2)) * 60000;
      EventRecord record = Detection(1 + i % 2, time, 10.0 + i % 50);
      // Only the newest detection carries a thumbnail, so row 0 shows a picture and row 1 shows
      // none.
      if (i == kDetections - 1) record.thumbnail = Thumbnail();
      // Log returns the new row's id. After the loop, newest and newest_time belong to i = 449.
      newest = log->Log(std::move(record));
      newest_time = time;
    }
    // The two actions come 10 and 20 ms after the newest detection. The picture action carries the
    // file path that a double-click later opens.
    log->Log(Action(newest, newest_time + 10, "picture", true, "", picture));
    log->Log(Action(newest, newest_time + 20, "email", false, "550 no such user", ""));
    // Flushed so the window, which reads the file, sees every row.
    log->Flush();
  }

  // The desk may hold the log as its own; it goes first.
  void TearDown() override { desk.app.program().services.events = nullptr; }

  // fetchMore is called until the model reports nothing left, so that rowCount reaches Matching.
  void FetchAll(EventsModel& model) {
    while (model.canFetchMore({})) model.fetchMore({});
  }

  Desk desk;
  std::unique_ptr<SqliteEventLog> log;
  int64_t newest = 0, newest_time = 0;
  std::string picture = "/pictures/yard 0001.jpg";
};

TEST_F(EventsWindowTest, NewestFirstFetchedLazilyWithActionsFolded) {
  EventsWindow window(desk.app);
  EventsModel& model = window.model();
  // Matching counts every row that passes the filter, even while only the first page is loaded.
  EXPECT_EQ(model.rowCount(), EventsModel::kPage);  // only the first page until scrolled
  EXPECT_EQ(model.Matching(), kDetections);
  EXPECT_EQ(model.Event(0).id, newest);
  const QString what_ran =
      model.data(model.index(0, EventsModel::kWhatRan), Qt::DisplayRole).toString();
  // The actions of one detection are joined in time order with "; ", and a failure adds its result
  // text.
  EXPECT_EQ(what_ran, "picture: ok; email: FAILED, 550 no such user");
  EXPECT_EQ(model.data(model.index(0, EventsModel::kCamera), Qt::DisplayRole).toString(),
            "2: door");

  FetchAll(model);
  ASSERT_EQ(model.rowCount(), kDetections);
  std::set<int64_t> ids;
  // Rows must never go forward in time, and the id set must reach 450. Together these show that
  // the fetched pages neither overlap nor skip rows.
  for (int row = 0; row < model.rowCount(); ++row) {
    ids.insert(model.Event(row).id);
    if (row > 0) {
      EXPECT_LE(model.Event(row).time_ms, model.Event(row - 1).time_ms) << row;
    }
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kDetections));
}

TEST_F(EventsWindowTest, FiltersByCameraAndDay) {
  desk.AddCamera("yard", false);
  desk.AddCamera("door", false);
  EventsWindow window(desk.app);
  auto* camera = window.findChild<QComboBox*>("eventsCamera");
  ASSERT_EQ(camera->count(), 3);  // all, and the two cameras
  struct Case {
    int camera_item;
    bool one_day;
    int days_from_today;
    int expected;
  };
  // Camera item 2 is "door", the odd i, which gives 225 rows. Two days back holds no rows, so the
  // expected count is 0. With no filter, all 450 rows match.
  const Case cases[] = {
      {2, false, 0, kDetections / 2},
      {0, true, -1, kDetections / 2},
      {1, true, 0, 112},  // today: 225..449, camera 1 the even ones
      {0, true, -2, 0},
      {0, false, 0, kDetections},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera_item) + " day " + std::to_string(c.days_from_today));
    camera->setCurrentIndex(c.camera_item);
    // setCurrentIndex alone does not emit activated, so the signal is emitted here to apply the
    // camera filter the way a user's choice would.
    emit camera->activated(c.camera_item);
    window.findChild<QDateEdit*>("eventsDay")
        ->setDate(QDate::currentDate().addDays(c.days_from_today));
    // The date is set before the check box, so turning the day filter on applies the date of this
    // case.
    window.findChild<QCheckBox*>("eventsDayOn")->setChecked(c.one_day);
    FetchAll(window.model());
    EXPECT_EQ(window.model().rowCount(), c.expected);
    EXPECT_EQ(window.model().Matching(), c.expected);
    for (int row = 0; row < window.model().rowCount(); ++row) {
      const EventRow& event = window.model().Event(row);
      // Cameras were added as yard and then door, so the combo item number equals the camera
      // number stored in the events.
      if (c.camera_item != 0) {
        ASSERT_EQ(event.camera, c.camera_item);
      }
      if (c.one_day) {
        ASSERT_EQ(QDateTime::fromMSecsSinceEpoch(event.time_ms).date(),
                  QDate::currentDate().addDays(c.days_from_today));
      }
    }
  }
}

TEST_F(EventsWindowTest, NewEventsAndLateActionsArriveWhileOpen) {
  EventsWindow window(desk.app);
  // Before the new rows arrive, row 1 is the second newest detection (i = 448).
  const int64_t older = window.model().Event(1).id;
  // One minute after the newest fixture row, so the new detection is expected at the top.
  const int64_t fresh = log->Log(Detection(1, newest_time + 60000, 77));
  log->Log(Action(older, newest_time + 60001, "ftp", true, "226 done", ""));
  log->Flush();
  // Look must bring in both the new detection and the late action of a row already listed.
  window.Look();

  EventsModel& model = window.model();
  EXPECT_EQ(model.Event(0).id, fresh);
  // The older row moves from row 1 to row 2 because one row was inserted above it.
  EXPECT_EQ(model.Event(2).id, older);
  EXPECT_EQ(model.data(model.index(2, EventsModel::kWhatRan), Qt::DisplayRole).toString(),
            "ftp: ok, 226 done");
  EXPECT_EQ(model.Matching(), kDetections + 1);
  EXPECT_EQ(window.findChild<QLabel*>("eventsCount")->text(),
            QString("%1 events").arg(kDetections + 1));
  FetchAll(model);
  std::set<int64_t> ids;
  for (int row = 0; row < model.rowCount(); ++row) ids.insert(model.Event(row).id);
  // Ids must stay unique after a row was inserted at the top and the rest were then paged in.
  EXPECT_EQ(ids.size(), static_cast<size_t>(model.rowCount()));
  EXPECT_EQ(model.rowCount(), kDetections + 1);
}

TEST_F(EventsWindowTest, SelectionShowsWhyAndDoubleClickOpensTheFile) {
  EventsWindow window(desk.app);
  std::vector<QString> opened;
  // open_file is replaced, so opening a file records its path instead of launching anything.
  window.open_file = [&](const QString& file) { opened.push_back(file); };
  window.show();
  // The window must be exposed so that visualRect and the mouse events map onto real cells.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTableView* table = window.table();
  table->selectRow(0);
  auto* thumbnail = window.findChild<QLabel*>("eventsThumbnail");
  EXPECT_FALSE(thumbnail->pixmap().isNull());
  const QString details = window.findChild<QLabel*>("eventsDetails")->text();
  EXPECT_TRUE(details.contains("detects above 10 %")) << details.toStdString();
  EXPECT_TRUE(details.contains("550 no such user")) << details.toStdString();

  const QRect cell = table->visualRect(table->model()->index(0, 0));
  // The single click selects the row first, so the double-click acts on that row.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(opened.size(), 1u);
  // The opened path is the one carried by the newest row's picture action.
  EXPECT_EQ(opened[0].toStdString(), picture);

  table->setFocus();
  QTest::keyClick(table, Qt::Key_Return);  // Enter opens it too
  EXPECT_EQ(opened.size(), 2u);

  // An event without a saved file opens nothing, and says there is no picture to show.
  table->selectRow(1);
  // Row 1 has no thumbnail and no picture action, so the pixmap is cleared.
  EXPECT_TRUE(thumbnail->pixmap().isNull());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {},
                     table->visualRect(table->model()->index(1, 0)).center());
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(EventsWindowTest, TheSelectedEventFollowsItsBurstAndItsLateActions) {
  // Newer than every other row, and recent: a burst still going.
  const int64_t now = std::max<int64_t>(QDateTime::currentMSecsSinceEpoch(), newest_time + 60000);
  const int64_t burst = log->Log(Detection(1, now, 20));
  log->Flush();
  EventsWindow window(desk.app);
  window.table()->selectRow(0);
  ASSERT_EQ(window.model().Event(0).id, burst);
  const auto details = [&] {
    return window.findChild<QLabel*>("eventsDetails")->text().toStdString();
  };
  // A burst of one picture shows no picture count in the details.
  EXPECT_EQ(details().find("pictures with motion"), std::string::npos) << details();

  EventRecord more = Detection(1, now + 1000, 60);
  // continues links this detection to the burst. The details are then expected to count two
  // pictures in the selected row.
  more.continues = burst;
  log->Log(std::move(more));
  log->Log(Action(burst, now + 1500, "ftp", false, "530 not logged in", ""));
  log->Flush();
  // Look also refreshes the details of the row that is still selected.
  window.Look();
  EXPECT_NE(details().find("2 pictures with motion"), std::string::npos) << details();
  EXPECT_NE(details().find("530 not logged in"), std::string::npos) << details();
}

TEST_F(EventsWindowTest, KeepMarkFromTheBoxAndTheContextMenuReachesTheLog) {
  // A written file tied to the newest detection, so keeping that event is expected to mark the
  // file's row as well.
  WrittenFile file;
  file.path = picture;
  file.camera = 2;
  file.detection_id = newest;
  log->LogFile(file);
  log->Flush();
  // The window gets the fixture's own log to write keep marks through. TearDown clears this
  // pointer again.
  desk.app.program().services.events = log.get();
  EventsWindow window(desk.app);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::string db = desk.app.program().program_folder + kEventsFile;
  // Python's own reader: the mark in the events row and in its files' rows.
  const auto marks = [&] {
    log->Flush();
    std::string output;
    EXPECT_EQ(testing::RunPython("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1])\n"
                                 "print(sorted(r[0] for r in c.execute("
                                 "'SELECT id FROM events WHERE keep = 1')),"
                                 " [r[0] for r in c.execute('SELECT kept FROM files')])\n",
                                 db, output),
              0)
        << output;
    return output;
  };
  // Row 1 is selected first to check that the box is enabled and unchecked for an event that is
  // not kept. The click then goes to row 0, the newest.
  window.table()->selectRow(1);
  auto* keep = window.findChild<QCheckBox*>("eventsKeep");
  ASSERT_TRUE(keep->isEnabled());
  EXPECT_FALSE(keep->isChecked());
  window.table()->selectRow(0);
  keep->click();
  // Expected result: only the newest event is kept, and its single file row carries kept = 1.
  EXPECT_EQ(marks(), "[" + std::to_string(newest) + "] [1]\n");
  EventsModel& model = window.model();
  EXPECT_TRUE(model.data(model.index(0, EventsModel::kWhatRan), Qt::DisplayRole)
                  .toString()
                  .startsWith("kept; "));

  // The context menu of another row selects it and shows its own mark; unchecking row 0 there
  // takes the mark back.
  const auto use_menu = [&](int row, bool expect_checked) {
    // The context menu runs its own event loop, so a zero-delay timer is queued before it opens.
    // The timer fires inside that loop, checks the first action and chooses it with Return.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* action = menu->actions().value(0);
      EXPECT_EQ(action->text(), "&Keep this event");
      EXPECT_EQ(action->isChecked(), expect_checked);
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    const QRect cell = window.table()->visualRect(model.index(row, EventsModel::kCamera));
    // Emitting the signal at the centre of the row's camera cell opens the menu as a right-click
    // there would.
    emit window.table()->customContextMenuRequested(cell.center());
  };
  // Row 1 was not kept, so the action is unchecked and choosing it keeps row 1. The check box
  // follows row 1, which the menu selected.
  use_menu(1, false);
  EXPECT_TRUE(model.Event(1).keep);
  EXPECT_TRUE(keep->isChecked());
  // Row 0 was kept, so the action is checked and choosing it removes the mark.
  use_menu(0, true);
  EXPECT_FALSE(model.Event(0).keep);
  // Now only row 1 is kept, and the file row tied to row 0 is back to 0.
  EXPECT_EQ(marks(), "[" + std::to_string(model.Event(1).id) + "] [0]\n");
}

TEST(EventsWindow, OpensTheLogOnceKorvaneMadeItAndFromTheMenu) {
  Desk desk;
  desk.Start();
  // The menu action is found by object name. It creates the events window even though no events
  // file exists yet.
  desk.window->findChild<QAction*>("id32800")->trigger();
  auto* window = desk.window->findChild<EventsWindow*>("eventsWindow");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->findChild<QLabel*>("eventsCount")->text(), "No events yet");

  {
    // The block ends this log's life before Look reads the file the window is watching.
    SqliteEventLog log(desk.app.program().program_folder + kEventsFile, 0);
    log.Log(Detection(1, NoonMs(0), 20));
  }
  window->Look();
  EXPECT_EQ(window->model().rowCount(), 1);
  // The toolbar button brings the same window back.
  window->hide();
  desk.window->findChild<QAction*>("id32801")->trigger();
  EXPECT_TRUE(window->isVisible());
  // The toolbar action shows the window that already exists instead of creating a second one.
  EXPECT_EQ(desk.window->findChildren<EventsWindow*>().size(), 1);
}

}  // namespace
}  // namespace korvane
