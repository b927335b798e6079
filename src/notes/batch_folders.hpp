#pragma once

#include <filesystem>

namespace xhs {

// The dated folders the jobs write into, with the jobs in flight in each, process-wide and
// under one lock: a folder in which nothing was saved goes when its last job ends, and never
// while another job of it, of any note or worker, is still to come.

// Creates the folder (one level; an existing one stays).
void CreateBatchFolder(const std::filesystem::path& folder);
// One job more in flight in folder. The first makes the folder and finds out whether it is
// a folder a file can be made in; answers that. Throws std::bad_alloc, nothing entered.
bool EnterBatchFolder(const std::filesystem::path& folder);
// Whether the folder a job entered takes files; a job answered false fails without a transfer.
bool BatchFolderTakesFiles(const std::filesystem::path& folder);
// The job ended. The last one of a folder left empty removes it. Never throws.
void LeaveBatchFolder(const std::filesystem::path& folder);

}  // namespace xhs
