/*
 * Writes files through bare descriptors and turns a failed system call into an error text that
 * names the target. Content that must appear whole goes to a .new file beside the target, renamed
 * over it only once written and closed, and removed on failure. The cause travels in errno, so it
 * has to be read before another call can change it.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skarvelctl {

namespace {

bool cannot(const std::string& path, std::string* error) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

bool write_all(int fd, const std::string& bytes) {
    // write() may take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        at += size_t(n);
    }
    return true;
}

int create(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

bool renamed(const std::string& from, const std::string& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    cannot(to, error);
    ::unlink(from.c_str());
    return false;
}

}  // namespace

bool write_file(const std::string& path, const std::string& content, std::string* error) {
    int fd = create(path);
    if (fd < 0) return cannot(path, error);
    bool ok = write_all(fd, content);
    // close() may overwrite the errno of a failed write, which is the cause to report.
    int saved = errno;
    if (::close(fd) != 0 && ok) return cannot(path, error);
    errno = saved;
    return ok || cannot(path, error);
}

bool replace_file(const std::string& path, const std::string& content, std::string* error) {
    std::string part = path + ".new";
    if (!write_file(part, content, error)) {
        ::unlink(part.c_str());
        return false;
    }
    return renamed(part, path, error);
}

bool RowFile::create(const std::string& path, bool staged, std::string* error) {
    path_ = path;
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        return true;
    }
    written_ = staged ? path + ".new" : path;
    fd_ = skarvelctl::create(written_);
    return fd_ >= 0 || cannot(path, error);
}

bool write_standard_output(const std::string& text, std::string* error) {
    if (write_all(STDOUT_FILENO, text)) return true;
    // EPIPE can be seen here because main() ignores SIGPIPE, which would otherwise end the
    // program.
    if (errno == EPIPE) ::_exit(0);
    return cannot("standard output", error);
}

bool RowFile::append(const std::string& rows, std::string* error) {
    if (path_.empty()) return write_standard_output(rows, error);
    return write_all(fd_, rows) || cannot(path_, error);
}

bool RowFile::commit(std::string* error) {
    if (path_.empty() || written_ == path_) return true;
    int fd = fd_;
    // Cleared before the close, so that the destructor neither closes the descriptor again nor
    // unlinks the .new name.
    fd_ = -1;
    if (::close(fd) != 0) {
        cannot(path_, error);
        ::unlink(written_.c_str());
        return false;
    }
    return renamed(written_, path_, error);
}

RowFile::~RowFile() {
    if (fd_ > STDOUT_FILENO) ::close(fd_);
    // Rows never committed are not the file asked for.
    if (fd_ >= 0 && !path_.empty() && written_ != path_) ::unlink(written_.c_str());
}

}  // namespace skarvelctl
