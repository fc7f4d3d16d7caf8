// Secret memory past the lock limit: it keeps working, and one diagnostic
// line says how much is locked, the limit and how to raise it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/diag_log.h"
#include "exchange/crypto/locked_bytes.h"

namespace campaign_desk::testing {
namespace {

constexpr rlim_t kLimit = 64 * 1024;

// In a child: the lock limit lowered (and, for root, the privilege that
// ignores it dropped), then many more secrets than the limit holds. Returns
// the child's standard error; the exit status says whether every secret
// held its bytes.
std::string run_past_the_limit(int& status) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    campaign_desk::diag::write_to_stderr();  // as a program's entry does
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(10);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
    std::vector<crypto::LockedBytes> secrets;
    for (int i = 0; i < 64; ++i) {  // a page each: four times the limit
      secrets.emplace_back(std::string(32, static_cast<char>('a' + i % 26)));
    }
    for (int i = 0; i < 64; ++i) {
      if (secrets[i].view() != std::string(32, static_cast<char>('a' + i % 26))) ::_exit(12);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(child, &status, 0);
  return err;
}

TEST(LockedBytes, PastTheLockLimitSecretsServeAndOneLineSaysHowToRaiseIt) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtimes turn mlock into a no-op";
#endif
  int status = 0;
  const std::string err = run_past_the_limit(status);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  ASSERT_EQ(WEXITSTATUS(status), 0) << err;

  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find("WARNING:locked_memory:", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("limit 65536 bytes (RLIMIT_MEMLOCK)"), std::string::npos) << err;
  EXPECT_NE(err.find(" bytes locked"), std::string::npos) << err;
  EXPECT_NE(err.find("LimitMEMLOCK="), std::string::npos) << err;
  EXPECT_NE(err.find("ulimit -l"), std::string::npos) << err;
}

}  // namespace
}  // namespace campaign_desk::testing
