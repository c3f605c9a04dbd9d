// The sheets and dialogs driven only as a screen reader or a desktop test tool drives them:
// through QAccessibleInterface actions and states, never by widget methods.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <set>

#include "core/camera.h"
#include "core/camera_settings.h"
#include "tests/ui/desk.h"
#include "tests/ui/ui_test_support.h"
#include "ui/action_sheet.h"
#include "ui/camera_sheet.h"
#include "ui/sheet.h"
#include "ui/sheet_launchers.h"
#include "ui/time_dialog.h"

namespace korvane {
namespace {

using testing::EnsureApplication;
using testing::UiProgram;
using testing::WhenModal;

QAccessibleInterface* Accessible(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  EXPECT_NE(iface, nullptr);
  return iface;
}

// Runs a named action of the control, as AT-SPI's DoAction does.
void Act(QWidget* widget, const QString& action) {
  QAccessibleActionInterface* actions = Accessible(widget)->actionInterface();
  ASSERT_NE(actions, nullptr) << widget->objectName().toStdString();
  ASSERT_TRUE(actions->actionNames().contains(action))
      << widget->objectName().toStdString() << " has no " << action.toStdString();
  actions->doAction(action);
}

bool Usable(QWidget* widget) { return !Accessible(widget)->state().disabled; }

// Press animates the button and clicks when the animation ends: wait for the dialog to finish.
bool PressAndWaitForClose(QDialog& dialog, QPushButton* button) {
  QSignalSpy finished(&dialog, &QDialog::finished);
  Act(button, QAccessibleActionInterface::pressAction());
  return finished.wait(10000);
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    camera = program.app->cameras().CreateCamera();
    camera->SetAddress("http://cam.test/snap.jpg", "snap.jpg", false, 320, 240, 30, false);
  }

  bool RunCamera(int start, const std::function<void(sheet2&)>& script) {
    camera_sheet.SetStartPage(start);
    WhenModal([&](QWidget&) { script(*camera_sheet.sheet()); });
    return camera_sheet.EditCamera(nullptr, *program.app, *camera);
  }

  void RunActions(int start, const std::function<void(sheet2&)>& script) {
    action_sheet.SetStartPage(start);
    WhenModal([&](QWidget&) { script(*action_sheet.sheet()); });
    action_sheet.EditActions(nullptr, *program.app, *camera);
  }

  // The mask window is never opened here.
  struct NoMaskWindow : MaskWindowLauncher {
    void SelectAreas(QWidget*, Application&, QZ_IPcamera&) override {}
  };

  UiProgram program;
  NoMaskWindow masks;
  ActionSheet action_sheet;
  CameraSheet camera_sheet{masks, action_sheet};
  std::shared_ptr<QZ_IPcamera> camera;
};

// Every control that enables others: its Toggle flips the governed controls, and the page's
// rule has already run on load (they start the other way).
struct EnablingCase {
  bool camera_sheet;
  int page;
  const char* control;
  std::vector<const char*> governed;
  bool enabled_after;
};

TEST_F(AccessibilityTest, ToggleActionRunsEveryPagesEnablingRule) {
  using C = CameraSheet;
  using A = ActionSheet;
  const std::vector<const char*> counter = {"id1102", "id1103", "id1104", "id1135", "id1136"};
  const EnablingCase cases[] = {
      {true, C::kGeneral, "id1006", {"id1008"}, true},
      {true, C::kMotionDetection, "id1072", {"id1073", "id1074", "id1027"}, true},
      {false, A::kPicture, "id1101", counter, true},
      {false, A::kRecord, "id1101", counter, true},
  };
  for (const EnablingCase& c : cases) {
    SCOPED_TRACE(std::string(c.camera_sheet ? "camera" : "action") + " page " +
                 std::to_string(c.page) + " " + c.control);
    auto script = [&](sheet2& s) {
      QWidget* control = s.Page(c.page)->findChild<QWidget*>(c.control);
      ASSERT_NE(control, nullptr);
      std::vector<QWidget*> governed;
      for (const char* name : c.governed) {
        governed.push_back(s.Page(c.page)->findChild<QWidget*>(name));
        ASSERT_NE(governed.back(), nullptr) << name;
      }
      for (QWidget* w : governed) {
        EXPECT_EQ(Usable(w), !c.enabled_after) << "on load " << w->objectName().toStdString();
      }
      Act(control, QAccessibleActionInterface::toggleAction());
      for (QWidget* w : governed) {
        EXPECT_EQ(Usable(w), c.enabled_after) << w->objectName().toStdString();
      }
    };
    if (c.camera_sheet) {
      RunCamera(c.page, script);
    } else {
      RunActions(c.page, script);
    }
  }
}

TEST_F(AccessibilityTest, RadioToggleChoosesTheNameAndItIsStored) {
  const bool ok = RunCamera(CameraSheet::kGeneral, [&](sheet2& s) {
    QWidget* page = s.Page(CameraSheet::kGeneral);
    Act(page->findChild<QWidget*>("id1006"), QAccessibleActionInterface::toggleAction());
    auto* name = page->findChild<QLineEdit*>("id1008");
    ASSERT_TRUE(Usable(name));
    Accessible(name)->editableTextInterface()->replaceText(0, name->text().size(), "Porch");
    // The focus stays in the first field: Press on OK needs none.
    ASSERT_NE(s.focusWidget(), s.ok_button());
    EXPECT_TRUE(PressAndWaitForClose(s, s.ok_button()));
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(camera->settings().camera_name, "Porch");
}

TEST_F(AccessibilityTest, SheetsCloseOnPressWithoutFocus) {
  const std::string before = camera->settings().camera_url;
  bool cancelled = !RunCamera(CameraSheet::kGeneral, [&](sheet2& s) {
    s.Page(CameraSheet::kGeneral)->findChild<QLineEdit*>("id1001")->setText("http://x.test/a");
    ASSERT_NE(s.focusWidget(), s.cancel_button());
    EXPECT_TRUE(PressAndWaitForClose(s, s.cancel_button()));
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(camera->settings().camera_url, before);

  camera->EditSettings([&](CameraSettings& s) { s.protocol_mode = ProtocolMode::kNewPerRun; });
  RunActions(ActionSheet::kProtocol, [&](sheet2& s) {
    Act(s.Page(ActionSheet::kProtocol)->findChild<QWidget*>("id1006"),
        QAccessibleActionInterface::toggleAction());
    ASSERT_NE(s.focusWidget(), s.ok_button());
    EXPECT_TRUE(PressAndWaitForClose(s, s.ok_button()));
  });
  EXPECT_EQ(camera->settings().protocol_mode, ProtocolMode::kContinue);
}

TEST_F(AccessibilityTest, ValueLabelsExposeTheirValueBesideTheCaption) {
  camera->EditSettings([&](CameraSettings& s) {
    s.protocol_file = program.dir.File("protocol_122.txt");
    s.execute_program = "/usr/bin/true";
  });
  struct Label {
    bool camera_sheet;
    int page;
    const char* name;
  };
  const Label labels[] = {
      {false, ActionSheet::kProtocol, "id1090"}, {false, ActionSheet::kSound, "id1090"},
      {false, ActionSheet::kExecute, "id1092"},  {false, ActionSheet::kPicture, "id1076"},
      {false, ActionSheet::kRecord, "id1076"},   {true, CameraSheet::kCapture, "id1076"},
      {true, CameraSheet::kRecord, "id1076"},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(std::to_string(l.page) + " " + l.name);
    auto script = [&](sheet2& s) {
      auto* label = s.Page(l.page)->findChild<QLabel*>(l.name);
      ASSERT_NE(label, nullptr);
      QAccessibleInterface* iface = Accessible(label);
      EXPECT_FALSE(label->text().isEmpty());
      EXPECT_EQ(iface->text(QAccessible::Description), label->text());
      EXPECT_NE(iface->text(QAccessible::Name), label->text());  // still the caption
    };
    if (l.camera_sheet) {
      RunCamera(l.page, script);
    } else {
      RunActions(l.page, script);
    }
  }
}

TEST(TimeDialogAccessibility, TogglesEnableTheFieldsAndCancelLeavesTheCameraAlone) {
  EnsureApplication();
  CameraSettings camera;
  ASSERT_TRUE(camera.time_always);
  time_dlg dialog(camera);
  auto find = [&](const char* name) {
    QWidget* w = dialog.findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  };
  const QString toggle = QAccessibleActionInterface::toggleAction();
  // Each step: the control toggled, then a governed control and whether it is usable now.
  struct Step {
    const char* control;
    const char* governed;
    bool usable;
  };
  const Step steps[] = {
      {"id1006", "id1047", true},   // "only from": window 1's fields
      {"id1006", "id1061", true},   // and the weekdays
      {"id1051", "id1052", true},   // "and from": window 2
      {"id1056", "id1057", true},   // window 3
      {"id1009", "id1011", true},   // 12-hour clock: AM/PM
      {"id1010", "id1011", false},  // 24-hour clock
      {"id1051", "id1052", false},  // window 2 off again
      {"id1005", "id1047", false},  // always
  };
  EXPECT_FALSE(Usable(find("id1047")));
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.control) + " -> " + step.governed);
    Act(find(step.control), toggle);
    EXPECT_EQ(Usable(find(step.governed)), step.usable);
  }
  Act(find("id1006"), toggle);
  static_cast<QLineEdit*>(find("id1047"))->setText("11");
  dialog.show();
  EXPECT_TRUE(PressAndWaitForClose(dialog, static_cast<QPushButton*>(find("id2"))));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(camera.time_always);
  EXPECT_EQ(camera.window1_from_hour, CameraSettings().window1_from_hour);

  time_dlg again(camera);
  again.show();
  Act(again.findChild<QWidget*>("id1006"), toggle);
  EXPECT_TRUE(PressAndWaitForClose(again, again.findChild<QPushButton*>("id1068")));
  EXPECT_FALSE(camera.time_always);
}

// The list's check cell, found through the table's children as a screen reader walks it: its
// Toggle ticks the box and the heartbeat starts detection, or, without a mask, clears it again
// with the usual message.
TEST(CameraListAccessibility, CheckCellToggleStartsAndStopsDetection) {
  for (bool mask : {true, false}) {
    SCOPED_TRACE(mask ? "with mask" : "without mask");
    testing::Desk desk;
    desk.Start();
    auto camera = desk.AddCamera("porch", mask);
    desk.window->RebuildList();
    QAccessibleInterface* table = Accessible(&desk.list());
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface* check = nullptr;
    for (int i = 0; i < table->childCount() && check == nullptr; ++i) {
      QAccessibleInterface* child = table->child(i);
      QAccessibleTableCellInterface* cell = child ? child->tableCellInterface() : nullptr;
      if (cell && cell->rowIndex() == 0 && cell->columnIndex() == 0) check = child;
    }
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(table->indexOfChild(check) >= 0, true);
    EXPECT_EQ(check, table->tableInterface()->cellAt(0, 0));
    EXPECT_EQ(check->text(QAccessible::Name).toStdString(), desk.Cell(0, 0));
    EXPECT_TRUE(check->state().checkable);
    EXPECT_FALSE(check->state().checked);

    check->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    desk.Beat(50);
    EXPECT_EQ(camera->IsDetectionActive(), mask);
    EXPECT_EQ(check->state().checked, mask);
    EXPECT_EQ(desk.Cell(0, 1), mask ? "detecting" : "offline");
    EXPECT_EQ(desk.prompter.asked.size(), mask ? 0u : 1u);
    if (!mask) continue;
    check->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    desk.Beat(50);
    EXPECT_FALSE(camera->IsDetectionActive());
    EXPECT_EQ(desk.Cell(0, 1), "offline");
  }
}

// Every control a person can reach has a name to be told by: its own text, its label's or its
// accessible name. Listed all at once so one run shows every gap.
TEST_F(AccessibilityTest, EveryControlOfEverySheetPageHasAName) {
  std::vector<std::string> unnamed;
  auto collect = [&](QWidget& root, const std::string& where) {
    for (QWidget* w : root.findChildren<QWidget*>()) {
      // Hidden parts (a combo box's popup) and the tab bar (named by its tabs) are not asked.
      if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&root) ||
          qobject_cast<QTabBar*>(w) != nullptr) {
        continue;
      }
      // The line edit inside an editable combo box: the combo box is named instead.
      if (qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) continue;
      if (Accessible(w)->text(QAccessible::Name).trimmed().isEmpty()) {
        unnamed.push_back(where + " " + w->metaObject()->className() + " " +
                          w->objectName().toStdString());
      }
    }
  };
  for (int page = CameraSheet::kGeneral; page <= CameraSheet::kRecord; ++page) {
    RunCamera(page, [&](sheet2& s) { collect(*s.Page(page), "camera " + std::to_string(page)); });
  }
  for (int page = ActionSheet::kActivate; page <= ActionSheet::kOther; ++page) {
    RunActions(page, [&](sheet2& s) { collect(*s.Page(page), "action " + std::to_string(page)); });
  }
  CameraSettings settings;
  time_dlg dialog(settings);
  collect(dialog, "time");
  EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
}

// Tab walks each page in reading order: rows top to bottom, and left to right within a row.
TEST_F(AccessibilityTest, TabFollowsTheLayoutOnEveryPage) {
  std::vector<std::string> out_of_order;
  size_t total_stops = 0;
  auto walk = [&](QWidget& root, const std::string& where) {
    std::vector<QWidget*> stops;
    for (QWidget* w = root.nextInFocusChain(); w != &root && stops.size() < 500;
         w = w->nextInFocusChain()) {
      if (!root.isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&root) ||
          !w->isEnabled() || qobject_cast<QTabBar*>(w) != nullptr) {
        continue;
      }
      if (qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) continue;
      stops.push_back(w);
    }
    total_stops += stops.size();
    for (size_t i = 1; i < stops.size(); ++i) {
      const QRect a(stops[i - 1]->mapTo(&root, QPoint(0, 0)), stops[i - 1]->size());
      const QRect b(stops[i]->mapTo(&root, QPoint(0, 0)), stops[i]->size());
      // The same row when they overlap vertically; otherwise the later one must be lower.
      const bool same_row = b.top() < a.bottom() && a.top() < b.bottom();
      const bool in_order = same_row ? b.left() >= a.left() : b.top() >= a.top();
      if (!in_order) {
        out_of_order.push_back(where + ": " + stops[i - 1]->objectName().toStdString() + " -> " +
                               stops[i]->objectName().toStdString());
      }
    }
  };
  for (int page = CameraSheet::kGeneral; page <= CameraSheet::kMore; ++page) {
    RunCamera(page, [&](sheet2& s) { walk(*s.Page(page), "camera " + std::to_string(page)); });
  }
  for (int page = ActionSheet::kActivate; page <= ActionSheet::kOther; ++page) {
    RunActions(page, [&](sheet2& s) { walk(*s.Page(page), "action " + std::to_string(page)); });
  }
  CameraSettings settings;
  time_dlg dialog(settings);
  dialog.show();
  walk(dialog, "time");
  EXPECT_GT(total_stops, 100u);  // the walk reached the pages
  EXPECT_TRUE(out_of_order.empty()) << ::testing::PrintToString(out_of_order);
}

// Every menu and every item in it has its own accelerator letter.
TEST(MainWindowMenus, EveryItemHasAnAcceleratorWithoutClashes) {
  testing::Desk desk;
  auto letter = [](const QString& text) {
    const qsizetype at = text.indexOf('&');
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
  };
  std::set<QChar> titles;
  for (QAction* title : desk.window->menuBar()->actions()) {
    ASSERT_NE(title->menu(), nullptr);
    const QChar key = letter(title->text());
    EXPECT_FALSE(key.isNull()) << title->text().toStdString();
    EXPECT_TRUE(titles.insert(key).second) << title->text().toStdString();
    std::set<QChar> items;
    for (QAction* item : title->menu()->actions()) {
      if (item->isSeparator()) continue;
      const QChar item_key = letter(item->text());
      EXPECT_FALSE(item_key.isNull()) << item->text().toStdString();
      EXPECT_TRUE(items.insert(item_key).second) << item->text().toStdString();
    }
  }
  EXPECT_GE(titles.size(), 4u);
}

}  // namespace
}  // namespace korvane
