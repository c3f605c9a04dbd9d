#pragma once
// Runs an outside program (an independent reader such as ffprobe or Python) and captures it.

#include <string>

namespace korvane::testing {

// Runs command_line through /bin/sh; output gets its standard output. Returns the exit status
// (-1 when it could not be started).
int RunTool(const std::string& command_line, std::string& output);

// Runs a Python script with /usr/bin/python3 and the given arguments (each quoted).
int RunPython(const std::string& script, const std::string& args, std::string& output);

// Single-quotes text for /bin/sh.
std::string ShellQuote(const std::string& text);

// Makes, with the openssl command, a CA named ca_name (ca.pem, ca.key) and a certificate for
// localhost signed by it (server.pem, server.key) in folder; false when openssl failed.
bool MakeTestCertificates(const std::string& folder, const std::string& ca_name);

}  // namespace korvane::testing
