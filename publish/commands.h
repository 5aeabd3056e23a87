// Command bodies of web publishing; each does its whole work as the call's one blocking job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/records.h"

namespace tolv::publish {

// Sends one "upload-progress" (shell::emit_progress) after each file.
Result<uint64_t> sftp_upload(const shell::AppHandle& app, const shell::SftpConfig& config, const std::string& job,
                             const std::vector<shell::UploadFile>& files);
// list of ReadResult
Result<shell::JsonOut> sftp_read_many(const shell::SftpConfig& config, const std::vector<shell::ReadRequest>& reads);
// ReadResult
Result<shell::JsonOut> sftp_read(const shell::SftpConfig& config, const std::string& path, uint64_t offset);
Result<uint64_t> sftp_remove_files(const shell::SftpConfig& config, const std::vector<std::string>& files);
Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig& config, const std::string& folder);
Result<uint64_t> sftp_delete(const shell::SftpConfig& config, const std::vector<std::string>& folders);
Result<uint64_t> sftp_publish(const shell::SftpConfig& config, const std::vector<shell::PublishFile>& files);
Result<std::string> sftp_test(const shell::SftpConfig& config);

}  // namespace tolv::publish
