// The systemd units as shipped (sweepnode@.service, skarvel-monitor@.service),
// verified by systemd-analyze in a root of their own that holds the unit where
// an administrator puts it, the program where the unit runs it from and the
// system's own units it depends on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Each template verified for an instance, in a root holding it and the program it runs.
TEST(SystemdUnit, EachTemplateVerifiesForAnInstance) {
    if (std::string(SYSTEMD_ANALYZE).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no systemd-analyze";
    const struct {
        std::string unit, program, instance;
    } units[] = {
        {"sweepnode@.service", SWEEPNODE_PATH, "sweepnode@site7.service"},
        {"skarvel-monitor@.service", SKARVELCTL_PATH, "skarvel-monitor@site7.service"},
    };
    for (const auto& u : units) {
        e2e::TempDir root;
        fs::create_directories(root / "etc/systemd/system");
        fs::create_directories(root / "usr/local/bin");
        fs::create_directories(root / "usr/lib/systemd");
        fs::copy_file(std::string(UNIT_DIR) + "/" + u.unit, root / ("etc/systemd/system/" + u.unit));
        fs::copy_file(u.program, root / ("usr/local/bin/" + fs::path(u.program).filename().string()));
        fs::copy("/usr/lib/systemd/system", root / "usr/lib/systemd/system",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const e2e::ProgramResult r =
            e2e::Process({SYSTEMD_ANALYZE, "verify", "--root=" + root.path(), u.instance}).finish(60);
        EXPECT_EQ(0, r.status) << u.unit << ": " << r.err;
        // Warnings leave the status at 0: none may be about this unit.
        const std::string name = u.unit.substr(0, u.unit.find('@') + 1);
        EXPECT_EQ(std::string::npos, r.err.find(name)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find(name)) << r.out;
    }
}

}  // namespace
