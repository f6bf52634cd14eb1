// A full disk, as far as this process can tell: while the object lives no file can grow past
// `bytes` (a write beyond fails with EFBIG instead of raising SIGXFSZ). For tests of saves
// that fail half-way.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kv::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_limit_{};
    sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace kv::test
