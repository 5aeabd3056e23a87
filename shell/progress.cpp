#include "shell/progress.h"

namespace tolv::shell {

void emit_progress(const std::string& event, const JobProgress& progress) {
  try {
    Json payload = Json::object();
    payload["job"] = progress.job;
    payload["done"] = progress.done;
    payload["total"] = progress.total;
    emit_event(event, payload);
  } catch (...) {
    // A lost progress event must not stop the job.
  }
}

}  // namespace tolv::shell
