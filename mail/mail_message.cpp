/*
 * Builds an outgoing mail's header and body text. Compose clears the header, then BuildHeader
 * writes the From, To, Date, Message-ID, Subject and X-Mailer lines, CloseHeader adds the blank
 * line that ends the header, and BuildBody makes sure the body ends in CR LF. WriteBody then hands
 * the body to a sink. The date comes from the injected clock when one is given, else from the
 * system clock, and its zone offset is derived by comparing calendar time with epoch seconds.
 * Recipients are kept in insertion order as address and name pairs.
 */
#include "mail/mail_message.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "mail/mail_encoding.h"

namespace korvane {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so January and February belong to the previous year and a leap day
  // falls at the end of a year. Example: 2024-03-01 gives era 5, yoe 24, doy 0, doe 8766, and
  // 730485 + 8766 - 719468 = 19783.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool EndsWithLineBreak(const std::string& text) {
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

// A domain that may stand right of the "@" of a Message-ID as it is: letters, digits, "-"
// and dots between labels.
bool IsPlainDomain(const std::string& text) {
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || (c == '.' && text[i - 1] != '.');
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string MailDateText(int64_t epoch_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CalendarTime t = CalendarFromEpoch(epoch_seconds);
  const int64_t local_seconds =
      DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // If the calendar time runs 7200 seconds ahead of epoch_seconds, zone_minutes is 120 and the
  // text ends in "+0200"; a negative difference gives "-".
  const int64_t zone_minutes = (local_seconds - epoch_seconds) / 60;
  const int64_t zone_abs = zone_minutes < 0 ? -zone_minutes : zone_minutes;
  // Checked before indexing the name tables; values out of range yield "" instead of reading past
  // them.
  if (t.weekday < 0 || t.weekday > 6 || t.month < 1 || t.month > 12) return "";
  char text[128];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[t.weekday],
                t.day, kMonths[t.month - 1], t.year, t.hour, t.minute, t.second,
                zone_minutes < 0 ? '-' : '+', static_cast<int>(zone_abs / 60 % 100),
                static_cast<int>(zone_abs % 60));
  return text;
}

std::string LocalHostName() {
  char name[256] = {};
  // One byte is held back so a truncated name still ends in a zero byte; an empty name falls back
  // to "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  for (const char* c = name; *c != '\0'; ++c) {
    // A CR or LF in the name would split the Message-ID header line, so such a name is refused.
    if (*c == '\r' || *c == '\n') return "localhost";
  }
  return name;
}

std::string NewMessageId(int64_t epoch_seconds, const std::string& sender) {
  std::string address = sender;
  const size_t open = address.rfind('<');
  if (open != std::string::npos) {
    const size_t close = address.find('>', open);
    // "Name <x@host>" becomes "x@host"; without a closing ">" the rest after "<" is taken.
    address = address.substr(open + 1, close == std::string::npos ? close : close - open - 1);
  }
  const size_t at = address.rfind('@');
  std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  while (!domain.empty() && domain.back() == ' ') domain.pop_back();
  // Tries the sender's domain, then this host's name, then "localhost", using the first that
  // passes IsPlainDomain.
  if (!IsPlainDomain(domain)) domain = LocalHostName();
  if (!IsPlainDomain(domain)) domain = "localhost";
  // Each thread draws from its own generator, seeded from the system's randomness.
  thread_local std::mt19937_64 random{(uint64_t{std::random_device{}()} << 32) ^
                                      std::random_device{}()};
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%016llx", static_cast<long long>(epoch_seconds),
                static_cast<unsigned long long>(random()));
  std::string id = "<";
  id += text;
  id += '@';
  id += domain;
  id += '>';
  return id;
}

CMailMessage::CMailMessage(Clock* clock) : clock_(clock) {}

void CMailMessage::AddReceiver(const std::string& address, const std::string& name) {
  recipients_.push_back({address, name});
}

int CMailMessage::AddReceiverList(const std::string& text) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const std::string entry = text.substr(start, end == std::string::npos ? end : end - start);
    const size_t open = entry.find('<');
    if (open == std::string::npos) {
      AddReceiver(entry, "");
    } else {
      const size_t close = entry.find('>');
      // Returns 0 on a "<" without a later ">", but any entries before it stay added.
      if (close == std::string::npos || close < open) return 0;
      // The name is the raw text before "<", so "Ann <a@b>" keeps the trailing blank in "Ann ".
      AddReceiver(entry.substr(open + 1, close - open - 1), entry.substr(0, open));
    }
    if (end == std::string::npos) return 1;
    start = end + 1;
  }
}

int CMailMessage::ReceiverAt(int index, std::string& address, std::string& name) const {
  // Out of range returns 0 and leaves address and name untouched.
  if (index < 0 || index >= ReceiverCount()) return 0;
  address = recipients_[static_cast<size_t>(index)].address;
  name = recipients_[static_cast<size_t>(index)].name;
  return 1;
}

void CMailMessage::Compose() {
  ClearHeader();
  BuildHeader();
  CloseHeader();
  BuildBody();
}

void CMailMessage::BuildHeader() {
  AppendHeaderLine(FoldHeaderLine("From: " + sender));
  std::string to = "To: ";
  bool encoded = false;  // names in encoded words: the line is new anyway, so fold it nicely
  for (size_t i = 0; i < recipients_.size(); ++i) {
    if (i > 0) to += ',';
    to += RecipientText(recipients_[i].name, recipients_[i].address);
    encoded = encoded || !IsAscii(recipients_[i].name);
  }
  // Over kMaxHeaderLine the line is rebuilt with ", " separators so that folding has blanks to
  // break at.
  if (to.size() > kMaxHeaderLine) {
    // Too long for one line: a blank after each comma gives the places to fold at.
    to = "To: ";
    for (size_t i = 0; i < recipients_.size(); ++i) {
      if (i > 0) to += ", ";
      to += RecipientText(recipients_[i].name, recipients_[i].address);
    }
    to = FoldHeaderLine(to, true);
  } else {
    // Encoded names force folding even under the limit; plain names keep the line as written.
    to = FoldHeaderLine(to, encoded);
  }
  AppendHeaderLine(to);
  // Stored, so the Message-ID below uses the same second as the Date line.
  date_time_ = clock_ != nullptr ? clock_->EpochSeconds() : SystemClock().EpochSeconds();
  AppendHeaderLine("Date: " + MailDateText(date_time_));
  // An id from elsewhere (the outbox's file) goes in only as one plain "<...>".
  const bool usable = message_id.size() > 2 && message_id.front() == '<' &&
                      message_id.back() == '>' &&
                      message_id.find_first_of("\r\n <>", 1) == message_id.size() - 1;
  // The id is kept only when find_first_of first hits the closing ">" at the very end; "<a b>" or
  // "<<x>" fail that test and get a new id.
  if (!usable) message_id = NewMessageId(date_time_, sender);
  AppendHeaderLine("Message-ID: " + message_id);
  const std::string subject_text = SubjectText(subject);
  // Folding is forced when the subject became encoded words, so long encoded subjects break
  // between words.
  AppendHeaderLine(FoldHeaderLine("Subject: " + subject_text, subject_text != subject));
  AppendHeaderLine("X-Mailer: " + mailer_name_);
}

bool CMailMessage::WriteBody(const BodySink& sink) { return sink(body.data(), body.size()); }

void CMailMessage::BuildBody() {
  // Appends CR LF only when it is missing, so the body's last line is always complete and none is
  // doubled.
  if (!EndsWithLineBreak(body)) body += "\r\n";
}

// The empty line after the last header line separates the header from the body.
void CMailMessage::CloseHeader() { header_ += "\r\n"; }

void CMailMessage::ClearHeader() { header_.clear(); }

void CMailMessage::AppendHeaderLine(const std::string& text) {
  header_ += text;
  header_ += "\r\n";
}

}  // namespace korvane
