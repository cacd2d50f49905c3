// skarvelctl writing to a standard output that cannot take it: a reader
// that has gone ends the command quietly, any other failure is reported.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store.h"
#include "tests/support/process.h"
#include "tests/support/node_texts.h"

// The caller's environment, handed on unchanged to the child by posix_spawn.
extern char** environ;

namespace {

using namespace skarvelctl;

// Runs skarvelctl with `out` as its standard output and its standard error
// captured; its exit status.
int run_into(int out, const std::vector<std::string>& args, const std::string& err_path) {
    std::vector<std::string> all{SKARVELCTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of `all`, so `all` must be complete before the first pointer is
    // taken and must outlive the spawn.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // O_TRUNC empties the file for each run, so a message from one case cannot be read as that of
    // the next.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number: SIGPIPE would show as 141, not as the 0
    // of a quiet end.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CtlClosedOutput, AGoneReaderEndsQuietlyOtherFailuresAreReported) {
    e2e::TempDir dir;
    std::string error;
    {
        // The inner block destroys the store handle before skarvelctl opens the same file.
        auto store = Store::open(dir / "s.sqlite", Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        Sweep s{node_texts::MAC, 1499072707, {"Mon Jul 03 09:05:07 2017", "98:84:e3:f6:64:3f", 1000, 1999, {}}};
        s.periodogram.levels.assign(1000, -90.5);
        ASSERT_TRUE(store->add(s, &error)) << error;
    }
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    // With no read end left, a write to the pipe fails as it does after a reader such as head has
    // quit.
    close(gone[0]);
    // Every write to /dev/full fails with ENOSPC, which stands in for a full disk.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    struct Case { int out; int status; std::string err; };
    const Case cases[] = {
        {gone[1], 0, ""},
        {full, 1, "skarvelctl: cannot write standard output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_into(c.out, {"export", "--db", dir / "s.sqlite", "--out", "-"}, dir / "err"), c.status);
        EXPECT_EQ(e2e::read_file(dir / "err"), c.err);
    }
    close(gone[1]);
    close(full);
}

}  // namespace
