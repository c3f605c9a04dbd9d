/*
 * Checks the Status value: Ok carries an empty message and error number 0, Error keeps its text
 * with error number 0, and FromErrno builds its message from a name and the system's text for the
 * error number.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvane {
namespace {

TEST(Status, OkCarriesNothingAndAFailureItsMessageAndErrno) {
  const Status ok = Status::Ok();
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  EXPECT_EQ(ok.error_number(), 0);

  const Status plain = Status::Error("no mask");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.message(), "no mask");
  EXPECT_EQ(plain.error_number(), 0);

  const Status named = Status::FromErrno("cameras.dat", ENOENT);
  EXPECT_FALSE(named.ok());
  EXPECT_EQ(named.message(), "cameras.dat: No such file or directory");
  EXPECT_EQ(named.error_number(), ENOENT);

  // With an empty name the message is the system text alone, with no name or colon before it.
  const Status bare = Status::FromErrno("", EACCES);
  EXPECT_EQ(bare.message(), "Permission denied");
  EXPECT_EQ(bare.error_number(), EACCES);
}

TEST(Status, AnEmptyMessageStillFails) { EXPECT_FALSE(Status::Error("").ok()); }

}  // namespace
}  // namespace korvane
