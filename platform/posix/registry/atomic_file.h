// Atomic replacement of the registry's files, and the locks and checks around it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

// Files replaced whole, so that readers see the old content or the new one, never a part, and a
// crash loses neither. A replacement goes through these states:
//
//   unlocked   Nothing held.
//   locked     The side lock file (the file's name and ".lock") is open and exclusively locked.
//              It is opened without following a link, must be a regular file, and is made with
//              the file's own mode, never writable by others. A holder is waited for at most a
//              bound, so that a lock held for ever holds no one up for ever.
//   writing    A temporary file beside the target (its name, ".new-" and six random characters)
//              holds the new content, with the old file's owner and mode. Only a lock holder makes
//              one, so one that the next holder finds was left by a writer that died, and goes.
//   committed  The temporary reached the disk and was renamed over the target; the folder
//              reached the disk after it, so that the rename lasts. A failure before the rename
//              removes the temporary and leaves the target as it was.
//
// The target is the file the path ends at through links: a file linked from elsewhere stays a
// link and its target is replaced. A link is followed only when the writer or root owns it, as the
// system's protection of links in shared folders has it. Results are Windows error codes.
namespace platform {

// How long a writer waits for another to let go of a file's lock.
const uint32_t WRITE_LOCK_WAIT_MS = 5000;

// An exclusive advisory lock on a side file, held until destruction. Each holder opens the file
// itself, so threads of one process wait for each other as other processes do.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Waits for a holder at most `waitMs` milliseconds, then gives ERROR_CODE_TIMEOUT; `mode` is
  // that of a lock file made new.
  int32_t acquire(const std::string& path, mode_t mode, uint32_t waitMs);

 private:
  int m_fd = -1;
};

// Makes the folder and those above it that are missing, with `mode`.
int32_t makeFolders(const std::string& folder, mode_t mode);

// The file `file` ends at through links that `writer` or root owns.
int32_t linkTarget(const std::string& file, uid_t writer, std::string& target);

// Write permission bits count even for a writer the system would let through anyway (root): a
// file or folder marked read-only stays as it is, as a read-only file does on Windows.
int32_t checkWritable(const std::string& file);

// Replaces `target` with `content`, from the writing state to the committed one; a file made new
// belongs to the writer and gets `mode`. The caller holds the lock.
int32_t replaceFile(const std::string& target, const std::string& content, mode_t mode);

}  // namespace platform
