#include "sf2/bank_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace engine::sf2 {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileBytes::FileBytes(const std::filesystem::path& path) : m_name(path.string()) {
    do {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        throw common::LoadError(m_name, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat info {};
    std::string problem;
    if (::fstat(m_fd, &info) != 0) {
        problem = std::string("cannot read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_size <= 0) {
        problem = "empty file";
    }
    if (!problem.empty()) {
        ::close(m_fd);
        throw common::LoadError(m_name, 0, problem);
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_modified = info.st_mtim;
}

FileBytes::~FileBytes() {
    ::close(m_fd);
}

void FileBytes::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != m_size ||
        !sameTime(info.st_mtim, m_modified)) {
        throw common::LoadError(m_name, offset, "the file was changed while in use");
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw common::LoadError(m_name, offset + done,
                                    std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) {
            throw common::LoadError(m_name, offset + done, "the file was cut short while in use");
        }
        done += static_cast<std::size_t>(got);
    }
}

void MemoryBytes::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset < m_base || offset - m_base > m_bytes.size() ||
        out.size() > m_bytes.size() - (offset - m_base)) {
        throw common::LoadError(m_name, offset, "read past the end of the data");
    }
    if (!out.empty()) {  // an empty span may have no storage at all
        std::memcpy(out.data(), m_bytes.data() + (offset - m_base), out.size());
    }
}

}  // namespace engine::sf2
