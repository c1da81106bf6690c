// Where a bank's bytes come from: its file, read with pread at need and never mapped (a file cut
// short or rewritten while in use gives a read error, not a SIGBUS), or bytes in memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace engine::sf2 {

class BankBytes {
  public:
    virtual ~BankBytes() = default;

    // The file's name for error lines.
    virtual const std::string& name() const noexcept = 0;
    // One past the last readable offset.
    virtual std::uint64_t end() const noexcept = 0;
    // Reads out.size() bytes at `offset`. Throws common::LoadError naming the file and the
    // offset when they cannot be read whole.
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class FileBytes final : public BankBytes {
  public:
    // Throws common::LoadError when the file cannot be opened or is not a regular file.
    explicit FileBytes(const std::filesystem::path& path);
    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const std::string& name() const noexcept override { return m_name; }
    std::uint64_t end() const noexcept override { return m_size; }
    // Interrupted reads are retried; a file whose size or modification time differ from those
    // at opening is refused, since its bytes no longer match the parsed bank.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  private:
    std::string m_name;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    struct timespec m_modified {};
};

// Bytes in memory that stand for a file's bytes from offset `base` on; not owned.
class MemoryBytes final : public BankBytes {
  public:
    MemoryBytes(std::span<const std::uint8_t> bytes, std::string name, std::uint64_t base = 0)
        : m_bytes(bytes), m_name(std::move(name)), m_base(base) {}

    const std::string& name() const noexcept override { return m_name; }
    std::uint64_t end() const noexcept override { return m_base + m_bytes.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  private:
    std::span<const std::uint8_t> m_bytes;
    std::string m_name;
    std::uint64_t m_base;
};

}  // namespace engine::sf2
