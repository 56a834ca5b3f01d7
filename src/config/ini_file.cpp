#include "config/ini_file.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantrel {

struct IniFile::Impl {
  CSimpleIniA ini{/*a_bIsUtf8=*/true, /*a_bMultiKey=*/false, /*a_bMultiLine=*/false};
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}
IniFile::~IniFile() = default;

void IniFile::Load(const std::string& path) {
  impl_->ini.Reset();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  if (impl_->ini.LoadFile(path.c_str()) < 0) {
    throw std::runtime_error("Cannot read file \"" + path + "\"");
  }
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
  const char* value = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  if (impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str()) < 0) {
    throw std::runtime_error("Cannot set " + section + "/" + key);
  }
}

void IniFile::SaveAtomic(const std::string& path) const {
  std::string text;
  if (impl_->ini.Save(text) < 0) throw std::runtime_error("Cannot format \"" + path + "\"");
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("Cannot create file \"" + tmp + "\". " + std::strerror(errno));
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("Cannot write file \"" + tmp + "\". " + why);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot write file \"" + tmp + "\". " + why);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot replace file \"" + path + "\". " + why);
  }
}

}  // namespace vantrel
