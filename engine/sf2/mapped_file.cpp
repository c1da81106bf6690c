#include "sf2/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace engine::sf2 {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw common::LoadError(path.string(), 0, what);
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, std::string("cannot read: ") + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(path, "not a regular file");
    }
    if (info.st_size <= 0) {
        ::close(fd);
        fail(path, "empty file");
    }
    m_size = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        fail(path, std::string("cannot map into memory: ") + std::strerror(error));
    }
    m_data = static_cast<const std::uint8_t*>(mapping);
}

MappedFile::~MappedFile() {
    ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

}  // namespace engine::sf2
