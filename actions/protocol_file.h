#pragma once
// The camera's motion protocol: a plain text file (LF line ends) opened, written and closed at
// every event, so it can be read or deleted while detection runs. A file that cannot be opened
// is skipped silently. The callers have checked action_protocol (and, for a test without
// detection, protocol_each_test).
// Thread-safety: main thread (reads the counters under the camera lock).

#include <string>

namespace korvane {

class QZ_IPcamera;

// The header of a detection run: mode 0 starts the file anew, any other mode appends after an
// empty line.
void ProtocolDetectionStart(QZ_IPcamera& camera);
// A test without detection: "Motion tested: ..." with tested_count.
void ProtocolTested(QZ_IPcamera& camera);
// A detection: the test line when protocol_each_test, then "Motion detected: ..." with
// detected_count when protocol_each_detection; one open and one clock reading for both.
void ProtocolDetected(QZ_IPcamera& camera);
// A health change's line ("camera lost: no picture since ... (timeout)"), appended.
void ProtocolHealth(QZ_IPcamera& camera, const std::string& text);

}  // namespace korvane
