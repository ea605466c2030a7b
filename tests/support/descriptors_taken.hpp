#pragma once
// Every descriptor under a low limit taken, and given back whatever happens: what a
// program meets when clients hold all the descriptors it may have.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace valdrin::test {

struct DescriptorsTaken {
  rlimit saved{};
  std::vector<int> taken;
  int shortage = 0;  // the errno that ended the taking: EMFILE
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    shortage = errno;
  }
  ~DescriptorsTaken() {
    for (int fd : taken) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
};

}  // namespace valdrin::test
