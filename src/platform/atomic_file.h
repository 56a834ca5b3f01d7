// Replacing a file so that a reader or a crash only ever meets the old or the
// new content: write a private temporary file beside it, flush, rename.
#pragma once

#include <functional>
#include <string>

namespace vantrel {

// Writes text to path + ".tmp" (0600 while written), gives it `mode`, flushes
// it, renames it over path and flushes the folder. Throws (leaving path as it
// was and no temporary file) when a step fails. When beforeRename is given and
// answers false once the data is flushed, nothing is replaced and the result
// is false.
bool WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode,
                     const std::function<bool()>& beforeRename = {});

}  // namespace vantrel
