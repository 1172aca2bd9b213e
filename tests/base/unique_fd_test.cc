// UniqueFd closes its descriptor exactly once, wherever ownership went.
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace tessivar {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A pipe's two ends, each owned by the test until handed over.
struct PipeEnds {
  PipeEnds() { EXPECT_EQ(::pipe(fds), 0); }
  int fds[2] = {-1, -1};
};

TEST(UniqueFd, ClosesWhenItGoes) {
  PipeEnds p;
  {
    UniqueFd r(p.fds[0]);
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.get(), p.fds[0]);
    EXPECT_TRUE(isOpen(p.fds[0]));
  }
  EXPECT_FALSE(isOpen(p.fds[0]));
  UniqueFd w(p.fds[1]);
  w.reset();
  EXPECT_FALSE(w.valid());
  EXPECT_FALSE(isOpen(p.fds[1]));
  w.reset();  // an empty owner closes nothing
}

TEST(UniqueFd, AMoveHandsTheDescriptorOverAndClosesWhatWasHeld) {
  PipeEnds p;
  UniqueFd a(p.fds[0]);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), p.fds[0]);
  {
    UniqueFd c(p.fds[1]);
    c = std::move(b);  // c's own end closes, b's is now c's
    EXPECT_FALSE(isOpen(p.fds[1]));
    EXPECT_TRUE(isOpen(p.fds[0]));
    UniqueFd& same = c;
    c = std::move(same);  // a move onto itself keeps it
    EXPECT_TRUE(isOpen(p.fds[0]));
  }
  EXPECT_FALSE(isOpen(p.fds[0]));
}

}  // namespace
}  // namespace tessivar
