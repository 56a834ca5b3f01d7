#include "config/ini_file.h"

#define SI_NO_CONVERSION
// Debian ships the template bodies behind this switch; this is the one file
// that uses them, so they are instantiated here.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "platform/files.h"
#include "state/numbers.h"

namespace vantrel {

struct IniFile::Impl {
  CSimpleIniA ini{/*a_bIsUtf8=*/true, /*a_bMultiKey=*/false, /*a_bMultiLine=*/false};
  // Comment lines after the last entry: SimpleIni keeps a comment only with
  // the section or key that follows it, so these are carried over by hand.
  std::string trailingComments;
  // What the path was when it was read, so a save can tell whether someone
  // (the operator's editor) replaced or changed the file in between.
  FileStamp loaded;
  // The bytes the entries were parsed from; none once they were edited.
  std::optional<std::string> parsedText;
  std::string readBuffer;
};

namespace {

std::string_view TrimmedLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The block of comment and blank lines that ends the text, when an entry
// comes before it; empty when there is no comment in it.
std::string TrailingComments(const std::string& text) {
  size_t end = text.size();
  size_t blockStart = text.size();
  bool sawComment = false;
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string_view line = TrimmedLine(std::string_view(text).substr(start, end - start));
    if (!line.empty() && line.front() != ';' && line.front() != '#') {
      if (!sawComment) return {};
      std::string block = text.substr(blockStart);
      while (!block.empty() && (block.front() == '\n' || block.front() == '\r')) block.erase(0, 1);
      return block;
    }
    if (!line.empty()) sawComment = true;
    blockStart = start;
    end = start == 0 ? 0 : start - 1;
  }
  return {};  // only comments: SimpleIni keeps them as the file's own comment
}

}  // namespace

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {
  // key=value, as the files are written by hand and by the other tools.
  impl_->ini.SetSpaces(false);
}
IniFile::~IniFile() = default;

void IniFile::Load(const std::string& path) {
  // Read into the same buffer each time: a file loaded every cycle then
  // costs no fresh allocation.
  std::string& text = impl_->readBuffer;
  const ReadOutcome outcome = ReadWhole(path, text, impl_->loaded);
  // Unchanged bytes and no edit since: the parsed entries are already these.
  if (outcome == ReadOutcome::kRead && impl_->parsedText && *impl_->parsedText == text) return;
  impl_->ini.Reset();
  impl_->trailingComments.clear();
  impl_->parsedText.reset();
  if (outcome == ReadOutcome::kMissing) return;
  if (outcome == ReadOutcome::kUnreadable || impl_->ini.LoadData(text) < 0) {
    throw std::runtime_error("Cannot read file \"" + path + "\"");
  }
  impl_->trailingComments = TrailingComments(text);
  impl_->parsedText = text;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
  const char* value = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  impl_->parsedText.reset();
  if (impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str()) < 0) {
    throw std::runtime_error("Cannot set " + section + "/" + key);
  }
}

int GetIntOr(const IniFile& ini, const std::string& section, const std::string& key, int fallback) {
  const auto text = ini.Get(section, key);
  return text ? IntOr(*text, fallback) : fallback;
}

int IntOr(const std::string& text, int fallback) {
  const int64_t value = ParseIntOr(text, fallback);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return fallback;
  }
  return static_cast<int>(value);
}

bool IniFile::SaveAtomic(const std::string& linkOrPath, int mode, bool onlyIfUnchanged) const {
  // Through a symbolic link the file it points to is replaced, not the link,
  // so an operator who links a shared settings file keeps seeing one file.
  std::error_code ec;
  std::string path = linkOrPath;
  if (std::filesystem::is_symlink(linkOrPath, ec)) {
    const auto target = std::filesystem::weakly_canonical(linkOrPath, ec);
    if (!ec) path = target.string();
  }
  std::string text;
  if (impl_->ini.Save(text) < 0) throw std::runtime_error("Cannot format \"" + path + "\"");
  // Line ends are "\n" on every system, so a working folder moves between
  // them unchanged (SimpleIni writes "\r\n" when built for Windows).
  if (constexpr std::string_view kNewline = SI_NEWLINE_A; kNewline != "\n") {
    for (size_t pos = 0; (pos = text.find(kNewline, pos)) != std::string::npos; ++pos) {
      text.replace(pos, kNewline.size(), "\n");
    }
  }
  if (!impl_->trailingComments.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += '\n' + impl_->trailingComments;
    if (text.back() != '\n') text += '\n';
  }
  return ReplaceFileWith(path, text, mode, onlyIfUnchanged ? &impl_->loaded : nullptr);
}

}  // namespace vantrel
