// Root's file calls on a user's registry files, made with that user's rights.
#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// While it lives, the calling thread's file calls are checked with the rights of the user who owns
// `folder` (or, while it does not exist, the nearest folder above it that does), when the process
// runs as root and that user is another. Root started with a user's HOME (su without -, a root
// terminal used for a launch) then reads and makes that user's files as the user would, through
// the links the user could follow and no others, and leaves nothing of root's in the home.
// Elsewhere it changes nothing. Only the file-system identity changes (setfsuid, setfsgid), and
// only for this thread; root's supplementary groups stay.
class OwnerRights {
 public:
  explicit OwnerRights(const std::string& folder);
  ~OwnerRights();
  OwnerRights(const OwnerRights&) = delete;
  OwnerRights& operator=(const OwnerRights&) = delete;

  // Whose rights the calls have now.
  uid_t user() const { return m_user; }
  // False when the rights could not be taken: then the calls must not be made at all.
  bool taken() const { return m_taken; }

 private:
  bool m_taken = true;
  bool m_changed = false;
  uid_t m_user;
};

}  // namespace platform
