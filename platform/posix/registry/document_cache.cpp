// The registry's document cache: a document kept only for a version that had settled.
#include "platform/posix/registry/document_cache.h"

#include <ctime>

namespace platform {
namespace {

bool settled(const FileVersion& version) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t latest = now.tv_sec - RegDocumentCache::SETTLE_SECONDS;
  return version.modified.tv_sec < latest && version.changed.tv_sec < latest;
}

}  // namespace

std::optional<FileVersion> RegDocumentCache::versionOf(const std::string& file) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kept.find(file);
  if (found == m_kept.end() || !found->second.document) return std::nullopt;
  return found->second.version;
}

bool RegDocumentCache::copy(const std::string& file, const FileVersion& version, RegDocument& document) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kept.find(file);
  if (found == m_kept.end() || !found->second.document || !(found->second.version == version)) return false;
  document = *found->second.document;
  return true;
}

void RegDocumentCache::keep(const std::string& file, const FileVersion& version, const RegDocument& document) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto [kept, firstRead] = m_kept.try_emplace(file);
  kept->second.version = version;
  if (!firstRead && settled(version)) {
    kept->second.document = document;
  } else {
    kept->second.document.reset();
  }
}

RegDocumentCache& regDocumentCache() {
  // Never destroyed: a registry call made while the process ends still finds it.
  static RegDocumentCache& cache = *new RegDocumentCache;
  return cache;
}

}  // namespace platform
