/*
 * Tests CDirDialog, the folder chooser, in a temporary folder that holds two subfolders beginning
 * with "ga" and one file. A FakePrompter answers the dialog's questions and records each one. Most
 * checks set the folder text and call OnOpen directly, then look at whether the dialog was
 * accepted, at the path it returns and at the question asked. The last test types keys to check
 * completion and moving into folders.
 */
#include "ui/folder_chooser.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class FolderChooserTest : public ::testing::Test {
 protected:
  // "garden" and "gate" share the beginning "ga", so completion has an ambiguous case. notes.txt
  // is the file that opening must refuse.
  void SetUp() override {
    testing::EnsureApplication();
    fs::create_directory(dir.File("garden"));
    fs::create_directory(dir.File("gate"));
    testing::WriteFileBytes(dir.File("notes.txt"), "x");
  }
  testing::TempDir dir;
  testing::FakePrompter prompter;
};

TEST_F(FolderChooserTest, MissingNestedFolderCreatedOnYesOnly) {
  {
    // The first dialog lives in its own block. The prompter is shared, so its asked list keeps
    // both questions, and index 1 is the second dialog's question.
    CDirDialog dialog(prompter, dir.path() + "/");
    prompter.next_answer = PromptAnswer::kNo;
    dialog.folder_edit()->setText("new/deeper/deepest");
    dialog.OnOpen();
    // After a No, nothing is created, not even the first level of the nested path.
    EXPECT_FALSE(fs::exists(dir.File("new")));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  CDirDialog dialog(prompter, dir.path() + "/");
  prompter.next_answer = PromptAnswer::kYes;
  dialog.folder_edit()->setText("new/deeper/deepest");
  dialog.OnOpen();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(fs::is_directory(dir.File("new/deeper/deepest")));
  // The returned path always ends in a slash, even though the typed text did not.
  EXPECT_EQ(dialog.path(), dir.File("new/deeper/deepest") + "/");
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_NE(prompter.asked[1].find(
                "new/deeper/deepest\nThis folder does not exist.\n\nDo you want to create it?"),
            std::string::npos);
}

TEST_F(FolderChooserTest, ResultEndsInSlashAndFilesAreRefused) {
  struct Case {
    std::string typed;
    bool accepted;
    std::string path_or_message;
  };
  // The start folder has no trailing slash here. Typed names resolve against it, "garden" and
  // "garden/" give the same result, and "/" is returned as it is.
  const Case cases[] = {
      {"notes.txt", false, "notes.txt\nThis is a file not a directory."},
      {"garden", true, dir.File("garden") + "/"},
      {"garden/", true, dir.File("garden") + "/"},
      {"/", true, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Cleared for each case, so the message check sees only this case's question.
    prompter.asked.clear();
    CDirDialog dialog(prompter, dir.path());
    dialog.folder_edit()->setText(QString::fromStdString(c.typed));
    dialog.OnOpen();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(dialog.path(), c.path_or_message);
    } else {
      ASSERT_EQ(prompter.asked.size(), 1u);
      EXPECT_NE(prompter.asked[0].find(c.path_or_message), std::string::npos);
    }
  }
}

TEST_F(FolderChooserTest, TypingCompletesAUniqueBeginningAndGoesIntoFinishedFolders) {
  struct Case {
    const char* typed;
    const char* text;
    const char* selected;
  };
  // Completion covers files as well ("no" becomes notes.txt). An ambiguous or unknown beginning
  // leaves the text as typed, with nothing selected.
  const Case cases[] = {
      {"gar", "garden", "den"},  // unique: completed, the completion selected
      {"ga", "ga", ""},          // garden and gate: nothing to complete
      {"no", "notes.txt", "tes.txt"},
      {"x", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CDirDialog dialog(prompter, dir.path());
    dialog.folder_edit()->clear();
    QTest::keyClicks(dialog.folder_edit(), c.typed);
    EXPECT_EQ(dialog.folder_edit()->text(), c.text);
    EXPECT_EQ(dialog.folder_edit()->selectedText(), c.selected);
  }

  // A "/" after an existing folder goes there at once; Enter goes into a typed folder.
  CDirDialog dialog(prompter, dir.path());
  dialog.folder_edit()->clear();
  // The trailing "/" after an existing folder is expected to change the dialog's directory and
  // replace the text with its full path.
  QTest::keyClicks(dialog.folder_edit(), "garden/");
  EXPECT_EQ(dialog.directory().absolutePath().toStdString(), dir.File("garden"));
  EXPECT_EQ(dialog.folder_edit()->text().toStdString(), dir.File("garden") + "/");
  fs::create_directory(dir.File("garden/roses"));
  dialog.folder_edit()->setText("roses");
  // Return on a folder name moves into that folder and does not accept the dialog.
  QTest::keyClick(dialog.folder_edit(), Qt::Key_Return);
  EXPECT_EQ(dialog.directory().absolutePath().toStdString(), dir.File("garden/roses"));
  EXPECT_EQ(dialog.folder_edit()->text().toStdString(), dir.File("garden/roses") + "/");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace korvane
