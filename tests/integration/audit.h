#pragma once
// The secrets audit: every test that starts a program leaves a copy of what it could see (logs,
// standard error texts, the files its temporary folders held at their end) in the folder that
// TELVIO_AUDIT_DIR names; the audit program afterwards looks for test secrets in all of it.
#include <cstddef>
#include <string>
#include <vector>

namespace harness {

// Every secret that a test hands to a program carries this text, so that one search finds them all.
constexpr const char* SECRET_MARKER = "s3cret";

// The audit folder, or empty when the run records nothing.
std::string auditFolder();

// Keeps `text` as one audit file of the current test; `kind` says what it is ("log", "file"...).
void auditText(const std::string& kind, const std::string& text);

// Keeps every regular file under `folder`, except the files that may hold secrets: the recorder's
// records (the native client's command lines) and the session journal.
void auditFolderFiles(const std::string& folder);

// The 1-based numbers of the lines of `text` that hold `marker`, ignoring case.
std::vector<size_t> linesWithMarker(const std::string& text, const std::string& marker = SECRET_MARKER);

}  // namespace harness
