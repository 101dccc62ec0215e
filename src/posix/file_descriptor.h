#ifndef FIBONACCI_POSIX_FILE_DESCRIPTOR_H
#define FIBONACCI_POSIX_FILE_DESCRIPTOR_H

// A descriptor that the program opened, closed by its one owner. Moved, it
// goes with its new owner; a descriptor that the program did not open (a
// standard stream) is never one of these.

#include <unistd.h>
#include <utility>

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd_{fd}
    {
    }
    ~FileDescriptor() { close(); }

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_{std::exchange(other.fd_, -1)}
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  private:
    void close()
    {
        if (fd_ >= 0) {
            (void)::close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
};

#endif
