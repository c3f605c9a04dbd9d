#pragma once
// The user part of an address ("scheme://user:password@host..."), read the same way wherever an
// address may carry one: the camera, the mail server and the notification channels.
// Thread-safety: pure functions.

#include <string>
#include <string_view>

namespace korvane {

// text with its percent-escapes resolved ("%40" is "@"); false on a broken escape.
bool PercentDecode(std::string_view text, std::string& out);

// Where the user part of an authority (the text after "scheme://") ends: its last "@" before
// the first of ends (none: the whole text), since a password may hold an "@" and a host never
// does. npos when it has none.
size_t UserPartEnd(std::string_view authority, std::string_view ends);

// "user[:password]" split at its first ":", each part's escapes resolved (password empty
// without a ":"); false on a broken escape.
bool SplitUserPart(std::string_view user_part, std::string& user, std::string& password);

}  // namespace korvane
