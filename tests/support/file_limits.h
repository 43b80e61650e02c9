#pragma once
// Ways a test makes files fail to be written the way a user's disk does, for root as for anyone:
// a size limit on every file the process writes (a full disk: writes fail part way with EFBIG),
// and file permissions that hold even for root (a read-only folder). Each holds for its scope.

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace ombrix::testing {

// Every file of the process stops growing at `bytes`: a write past it fails as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process ending
        if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::runtime_error("getrlimit");
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before_); }

  private:
    rlimit before_{};
};

// This thread, and every thread it starts meanwhile, is held to file permissions even when it
// runs as root: the capabilities that pass over them are off. A thread started meanwhile keeps
// them off for good.
class ObeyPermissions {
  public:
    ObeyPermissions() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, before_) != 0) throw std::runtime_error("capget");
        __user_cap_data_struct without[2] = {before_[0], before_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            without[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header_, without) != 0) throw std::runtime_error("capset");
    }
    ObeyPermissions(const ObeyPermissions&) = delete;
    ObeyPermissions& operator=(const ObeyPermissions&) = delete;
    ~ObeyPermissions() { ::syscall(SYS_capset, &header_, before_); }

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct before_[2] = {};
};

}  // namespace ombrix::testing
