#pragma once
// How text that is not plain ASCII, and header lines that are too long, go into a mail:
// encoded words for the subject and display names, quoted-printable for the text part, and
// folding of long header lines. Text of plain ASCII that fits keeps its bytes exactly.
// Thread-safety: pure functions.

#include <string>

namespace korvane {

// Header lines up to this length go out as they are; longer ones are folded.
inline constexpr size_t kMaxHeaderLine = 998;

// True when every byte is below 0x80.
bool IsAscii(const std::string& text);

// "utf-8" for valid UTF-8, else "windows-1252": settings written on Windows hold that.
std::string CharsetOf(const std::string& text);

// The text as encoded words ("=?utf-8?q?...?=", each at most 75 characters, whole characters
// only), separated by single blanks. Safe in a subject and as a display name.
std::string EncodedWords(const std::string& text);

// A recipient as it stands in the To: line: "<address>" without a name, today's
// "name<address>" when the name is plain ASCII without specials, a quoted name when it holds
// specials (a "," would make two addresses of one), encoded words when it is not ASCII.
std::string RecipientText(const std::string& name, const std::string& address);

// The subject's header text (without "Subject: "): as it is when plain ASCII whose words fit
// a line, encoded words otherwise.
std::string SubjectText(const std::string& subject);

// Folds a header line (without its CR LF) at blanks, so continuation lines start with a
// blank: a line of up to kMaxHeaderLine characters stays as it is unless always is set; a
// folded one gets lines of about 78 characters where its words allow.
std::string FoldHeaderLine(const std::string& line, bool always = false);

// Quoted-printable body text (lines of at most 76 characters, soft breaks "=" CR LF) of text
// whose line breaks are CR LF already.
std::string QuotedPrintable(const std::string& text);

}  // namespace korvane
