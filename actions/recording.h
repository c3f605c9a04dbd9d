#pragma once
// Video recording of a camera: starting and stopping a recording, adding each newly processed
// picture, the time limit, and the video action of a detection. Each picture is a copy of the
// camera's current picture, stamped with the text overlay when overlay_in_capture is on.
// Program-wide, a table of 20 names (ProgramState::video_files_open) keeps two cameras from
// writing one file, and every frame write holds the AVI lock, taken before the camera lock.
// Thread-safety: main thread only.

#include "core/avi_file.h"

namespace korvane {

class QZ_IPcamera;

// True while the camera records.
bool IsRecording(const QZ_IPcamera& camera);

// Starts a recording with the camera's current picture as its first frame: under
// MotionVideoName while detection runs (appending when record_append), else under
// ManualVideoName (appending when video_append). Nothing happens without a current picture,
// while recording, or when another camera writes a file of that name. A first frame that fails
// ends the start; the file is deleted only when this start created it. prompt kNever: no codec
// dialog (Motion JPEG when no codec was ever chosen). True when the recording runs.
bool StartRecording(QZ_IPcamera& camera, CodecPrompt prompt = CodecPrompt::kAsk);
// The same; with pictures_before, the video begins with the pictures the camera kept from
// before its current one (pre_pictures), each stamped with its own time.
bool StartRecordingFrom(QZ_IPcamera& camera, CodecPrompt prompt, bool pictures_before);

// After each newly processed picture: adds it to the running recording and alternates the
// window caption between "< REC > " and "< === > " before the display name. A missing picture
// or a failed write stops the recording.
void RecordNextFrame(QZ_IPcamera& camera);

// Finishes the file, puts the window caption back and frees the name in the table.
void StopRecording(QZ_IPcamera& camera);

// Starts or stops, for the user's toggle command.
void ToggleRecording(QZ_IPcamera& camera);

// While detecting: ends a video action recording in mode 0 once record_seconds have passed
// since its first frame.
void CheckRecordingTime(QZ_IPcamera& camera);

// The video action of a detection (action_record checked by the caller): starts a recording
// under MotionVideoName, beginning with the pictures before the detection, unless one runs or
// the free-space guard refuses, then advances the video counter either way. A running recording is
// neither extended nor restarted.
void VideoActionOnDetection(QZ_IPcamera& camera);

// Why the last start did not record: the refusal of its file name (a link or FIFO stands
// there), or "not started".
std::string RecordingNotStartedWhy(const QZ_IPcamera& camera);

}  // namespace korvane
