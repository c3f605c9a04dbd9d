#include "mail/smtp_address.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Security = SmtpAddress::Security;

TEST(SmtpAddress, PlainSettingsMeanWhatTheyAlwaysMeant) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"mail.example.test", "mail.example.test", 25},
      {"127.0.0.1:2525", "127.0.0.1", 2525},
      {"", "", 25},
  };
  for (const auto& c : cases) {
    SmtpAddress address;
    std::string error;
    ASSERT_TRUE(ParseSmtpAddress(c.text, 25, address, error)) << c.text;
    EXPECT_EQ(address.security, Security::kPlain) << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_TRUE(address.user.empty()) << c.text;
  }
}

TEST(SmtpAddress, AddressForms) {
  const struct {
    const char* text;
    Security security;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
    bool insecure;
  } cases[] = {
      {"smtp://mail.example.test", Security::kStartTls, "mail.example.test", 587, "", "", false},
      {"smtps://mail.example.test", Security::kImplicitTls, "mail.example.test", 465, "", "",
       false},
      {"smtp://cam:secret@mail.example.test:2587", Security::kStartTls, "mail.example.test", 2587,
       "cam", "secret", false},
      {"smtps://me%40home.test:p%3Ass@w@[::1]:4465/", Security::kImplicitTls, "::1", 4465,
       "me@home.test", "p:ss@w", false},
      {"smtp://cam@relay.local?insecure-auth=1", Security::kStartTls, "relay.local", 587, "cam", "",
       true},
  };
  for (const auto& c : cases) {
    SmtpAddress address;
    std::string error;
    ASSERT_TRUE(ParseSmtpAddress(c.text, 25, address, error)) << c.text << ": " << error;
    EXPECT_EQ(address.security, c.security) << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.user, c.user) << c.text;
    EXPECT_EQ(address.password, c.password) << c.text;
    EXPECT_EQ(address.insecure_auth, c.insecure) << c.text;
  }
}

TEST(SmtpAddress, MalformedAddressesAreRefusedWithoutThePassword) {
  for (const char* text :
       {"smtp://", "smtp://user:secret@", "smtps://:secret@host", "smtp://u:sec%2@host",
        "smtp://u:secret@host:99999", "smtp://host?verify=0", "smtp://u:secret@::1"}) {
    SmtpAddress address;
    std::string error;
    EXPECT_FALSE(ParseSmtpAddress(text, 25, address, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace korvane
