// An INI file read whole, edited in memory and written back whole through a
// temporary file and a rename, so a crash or a full disk never leaves it
// half-written. Sections, keys and comments of the file are kept as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class IniFile {
 public:
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Reads the file; a file that does not exist reads as empty. Throws when
  // the file exists but cannot be read.
  void Load(const std::string& path);

  // The value's text, or nothing when the section or key is missing.
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;

  // Adds or replaces the value; a new section or key goes to the end.
  void Set(const std::string& section, const std::string& key, const std::string& value);

  // Writes the whole file to path + ".tmp", flushes it and renames it over
  // path (the file a symbolic link points to, for a link). Throws (leaving
  // the old file untouched) when any step fails.
  // mode < 0 keeps the permissions of the file being replaced (0644 for a new
  // file); otherwise the file gets exactly mode. The temporary file is
  // private (0600) while it is written, so a secret never sits readable.
  // onlyIfUnchanged: when the file is no longer the one Load read (replaced
  // or written since), nothing is written and the result is false, so a
  // read-modify-write can start again instead of undoing another's edit.
  bool SaveAtomic(const std::string& path, int mode = -1, bool onlyIfUnchanged = false) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The value as a whole number; the fallback when the key is missing or its
// text is not a whole number that fits an int.
int GetIntOr(const IniFile& ini, const std::string& section, const std::string& key, int fallback);

// The same rule applied to a value's text already read.
int IntOr(const std::string& text, int fallback);

}  // namespace vantrel
