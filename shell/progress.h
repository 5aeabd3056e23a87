// Progress of the long jobs ("upload-progress", "resize-progress", "zip-progress"), sent from inside
// their blocking job after each finished item, so always before the call's answer.
#pragma once
#include <string>

#include "shell/records.h"

namespace tolv::shell {

inline constexpr const char* kUploadProgress = "upload-progress";
inline constexpr const char* kResizeProgress = "resize-progress";
inline constexpr const char* kZipProgress = "zip-progress";

// Sends one JobProgress event to every listener; a failed send is ignored and the job goes on.
void emit_progress(const std::string& event, const JobProgress& progress);

}  // namespace tolv::shell
