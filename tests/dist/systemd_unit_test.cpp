// sweepnode@.service as shipped, verified by systemd-analyze in a root of its
// own that holds the unit where an administrator puts it, the program where
// the unit runs it from and the system's own units it depends on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemdUnit, TheTemplateVerifiesForAnInstance) {
    if (std::string(SYSTEMD_ANALYZE).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no systemd-analyze";
    e2e::TempDir root;
    fs::create_directories(root / "etc/systemd/system");
    fs::create_directories(root / "usr/local/bin");
    fs::create_directories(root / "usr/lib/systemd");
    fs::copy_file(std::string(UNIT_DIR) + "/sweepnode@.service", root / "etc/systemd/system/sweepnode@.service");
    fs::copy_file(SWEEPNODE_PATH, root / "usr/local/bin/sweepnode");
    fs::copy("/usr/lib/systemd/system", root / "usr/lib/systemd/system", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const e2e::ProgramResult r =
        e2e::Process({SYSTEMD_ANALYZE, "verify", "--root=" + root.path(), "sweepnode@site7.service"}).finish(60);
    EXPECT_EQ(0, r.status) << r.err;
    // Warnings leave the status at 0: none may be about this unit.
    EXPECT_EQ(std::string::npos, r.err.find("sweepnode@")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("sweepnode@")) << r.out;
}

}  // namespace
