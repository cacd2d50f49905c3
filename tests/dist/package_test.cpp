// The install and the Debian package made of it: what goes where, the
// package's control fields, and its programs run from an unpacked root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/node_texts.h"
#include "tests/support/process.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

// Seconds to wait for a line on a node's console; programs that run to their end have the limit in
// run() instead.
constexpr double WAIT = 60;

// CMake leaves a value ending in NOTFOUND when it cannot find a program, so this is true when
// pandoc was found at configure time.
const bool kManPages = std::string(PANDOC).find("NOTFOUND") == std::string::npos;

// Gives paths relative to root, sorted because directory iteration has no fixed order. Directories
// are left out, so an empty one goes unnoticed.
std::vector<std::string> files_under(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The temporary stream closes at the end of the statement, so the text is on file before a program
// started next reads it.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

e2e::ProgramResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    return e2e::Process(argv, env).finish(120);
}

TEST(Install, PutsEachFileWhereItsUsersLook) {
    e2e::TempDir dir;
    const e2e::ProgramResult r = run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole list is compared, so a file added to the install rules must be added here too, and
    // a stray one fails the test.
    std::vector<std::string> expected = {
        "bin/skarvelctl",
        "bin/sweepfleet",
        "bin/sweepnode",
        "bin/sweeprun",
        "lib/systemd/system/skarvel-monitor@.service",
        "lib/systemd/system/sweepnode@.service",
        "share/bash-completion/completions/skarvelctl",
        "share/bash-completion/completions/sweepfleet",
        "share/bash-completion/completions/sweepnode",
        "share/bash-completion/completions/sweeprun",
        "share/doc/skarvel/README.md",
        "share/doc/skarvel/SCENES.md",
        "share/skarvel/broker.sh",
        "share/skarvel/scenarios/announce.yaml",
        "share/skarvel/scenarios/broker-cut.yaml",
        "share/skarvel/scenarios/operator.yaml",
        "share/skarvel/scenarios/scan.yaml",
        "share/skarvel/scenarios/set-time.yaml",
        "share/skarvel/scenarios/startup.yaml",
        "share/skarvel/scenarios/sw3.yaml",
        "share/skarvel/scenes/builtin.scene",
        "share/skarvel/scenes/field-day.scene",
        "share/skarvel/scenes/quiet.scene",
        "share/skarvel/settings/site7.conf",
        "share/skarvel/worlds/city.world",
    };
    if (kManPages)
        expected.insert(expected.end(), {"share/man/man1/skarvelctl.1", "share/man/man1/sweepfleet.1",
                                         "share/man/man1/sweepnode.1", "share/man/man1/sweeprun.1",
                                         "share/man/man5/skarvel-scenario.5", "share/man/man5/skarvel-scene.5"});
    // The man pages were appended at the end, so the list is sorted again to match the order of
    // files_under.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(dir.path()), expected);
}

TEST(ManPages, RenderWithoutWarnings) {
    if (!kManPages) GTEST_SKIP() << "no pandoc: no man pages";
    std::vector<std::string> pages = files_under(std::string(BUILD_DIR) + "/man");
    EXPECT_EQ(pages, (std::vector<std::string>{"skarvel-scenario.5", "skarvel-scene.5", "skarvelctl.1", "sweepfleet.1",
                                                 "sweepnode.1", "sweeprun.1"}));
    for (const std::string& page : pages) {
        const e2e::ProgramResult r =
            run({"/usr/bin/man", "--warnings", "-l", std::string(BUILD_DIR) + "/man/" + page}, {"MANWIDTH=80"});
        EXPECT_EQ(r.status, 0) << page;
        // A warning need not change the exit status, so the error output must be empty as well.
        EXPECT_EQ(r.err, "") << page;
        EXPECT_NE(r.out.find("skarvel " PROJECT_VERSION), std::string::npos) << page;
    }
}

// The unpacked package under a scratch root.
class Package : public ::testing::Test {
protected:
    // Runs once for the suite: the tests share one built and unpacked package, and a test that
    // changes the tree must put it back.
    static void SetUpTestSuite() {
        dir_ = new e2e::TempDir;
        const e2e::ProgramResult r =
            run({CPACK_COMMAND, "-G", "DEB", "-B", dir_->path(), "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Rebuilds the file name from version and architecture: 0.1.0 on amd64 gives
        // skarvel_0.1.0_amd64.deb. The architecture is asked of dpkg so that the test is not tied
        // to one machine type.
        deb_ = *dir_ / ("skarvel_" PROJECT_VERSION "_" + run({"/usr/bin/dpkg", "--print-architecture"}).out);
        deb_.pop_back();  // the line end
        deb_ += ".deb";
        // Extracts the file tree without installing it, so the system's package database stays
        // untouched.
        ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", deb_, *dir_ / "root"}).status, 0);
    }
    static void TearDownTestSuite() { delete dir_; }
    // The adjacent literals join first, then the path is built and the name appended, so
    // INSTALL_PREFIX must begin with a slash to land below root.
    static std::string program(const std::string& name) { return *dir_ / "root" INSTALL_PREFIX "/bin/" + name; }
    // The value comes back with its line end, which callers include in what they expect.
    static std::string field(const std::string& name) { return run({"/usr/bin/dpkg-deb", "-f", deb_, name}).out; }

    static e2e::TempDir* dir_;
    static std::string deb_;
};
e2e::TempDir* Package::dir_;
std::string Package::deb_;

TEST_F(Package, ControlFieldsNameTheProjectAndItsLibraries) {
    EXPECT_EQ(field("Package"), "skarvel\n");
    EXPECT_EQ(field("Version"), PROJECT_VERSION "\n");
    // The space after each name stands before a version bound, as in "libc6 (>= 2.34)", and keeps
    // a longer name such as libc6-dev from matching.
    const std::string depends = field("Depends");
    for (const char* library : {"libc6 ", "libmosquitto1 ", "libsqlite3-0 ", "libstdc++6 "})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
}

// "MAJOR.MINOR.PATCH\n", or with " (git DESCRIPTION)" before the line end.
bool version_shaped(const std::string& text) {
    // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        const size_t from = i;
        while (i < text.size() && digit(text[i])) ++i;
        // A part needs at least one digit. The dot is checked and stepped over after the first two
        // parts only, as i++ is not reached for the third; "0.1\n" fails here because a line end
        // stands where the second dot belongs.
        if (i == from || (part < 2 && text.compare(i++, 1, ".") != 0)) return false;
    }
    if (text.compare(i, std::string::npos, "\n") == 0) return true;
    const std::string git = " (git ";
    // The 3 stands for one character of description, the bracket and the line end. It also keeps
    // the length computed next from wrapping below zero: "0.1.0 (git )\n" has just 2 characters
    // left and is refused.
    if (text.compare(i, git.size(), git) != 0 || text.size() < i + git.size() + 3) return false;
    // For "0.1.0 (git 9606098)\n" the length is 20 - 5 - 6 - 2 = 7, the description without its
    // bracket and line end.
    const std::string description = text.substr(i + git.size(), text.size() - i - git.size() - 2);
    return text.compare(text.size() - 2, 2, ")\n") == 0 && !description.empty() &&
           std::all_of(description.begin(), description.end(), [&](char c) {
               return digit(c) || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
           });
}

TEST(VersionShape, IsMajorMinorPatchAndTheGitDescription) {
    for (const char* good : {"0.1.0\n", "10.2.33\n", "0.1.0 (git 9606098)\n", "0.1.0 (git v0.1-3-g96a0b1c-dirty)\n"})
        EXPECT_TRUE(version_shaped(good)) << good;
    // These cover a missing part, a missing line end with and without a description, an empty
    // description, a capital letter and a leading v.
    for (const char* bad : {"0.1\n", "0.1.0", "0.1.0 (git )\n", "0.1.0 (git X)\n", "v0.1.0\n", "0.1.0 (git 1)"})
        EXPECT_FALSE(version_shaped(bad)) << bad;
}

TEST_F(Package, UnpackedProgramsTellTheirVersion) {
    for (const char* name : {"sweepnode", "skarvelctl", "sweeprun", "sweepfleet"}) {
        const e2e::ProgramResult r = run({program(name), "--version"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, std::string(name) + " " SKARVEL_VERSION_TEXT "\n");
        EXPECT_EQ(r.err, "");
        // Equality with the compiled-in text would hold for a malformed version too, so the part
        // after the program name is checked for its shape as well.
        EXPECT_TRUE(version_shaped(r.out.substr(r.out.find(' ') + 1))) << r.out;
    }
}

TEST_F(Package, UnpackedToolScansTheUnpackedNode) {
    e2e::Broker broker;
    std::vector<std::string> argv{program("sweepnode")};
    for (const std::string& arg : e2e::NodeProgram::args_for(broker, 20)) argv.push_back(arg);
    e2e::Process node(argv, {}, e2e::Input::pipe);
    // The scan is sent only once the node has reported its last subscription; a command published
    // earlier could miss it.
    ASSERT_TRUE(node.out().wait_for(node_texts::SUBSCRIBED_LINES.back(), WAIT)) << node.out().text();
    const e2e::ProgramResult r = run({program("skarvelctl"), "--broker", broker.address(), "scan", "--fmin",
                                      "430000000", "--fmax", "439999999", "--nsamples", "16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The 16 samples come back as 4 readings, and the span of 10000000 Hz, both ends counted,
    // divided by 4 gives the step of 2500000 Hz.
    EXPECT_NE(r.out.find("\nspan: 430000000 Hz to 439999999 Hz, 4 readings, step 2500000 Hz\n"), std::string::npos) << r.out;
}

// Without --broker the unpacked runner starts the packaged broker script,
// not the build tree's: the script is wrapped to leave a mark.
TEST_F(Package, UnpackedRunnerStartsThePackagedBroker) {
    const fs::path script = *dir_ / "root" INSTALL_PREFIX "/share/skarvel/broker.sh";
    const fs::path mark = *dir_ / "broker-used";
    fs::rename(script, script.string() + ".real");
    // The wrapper leaves the mark, then exec replaces its shell with the real script under the
    // same process id, so the runner deals with that script directly and its arguments pass
    // through unchanged.
    write_file(script, "touch '" + mark.string() + "'\nexec sh '" + script.string() + ".real' \"$@\"\n");
    const fs::path scenario = *dir_ / "start.yaml";
    write_file(scenario, "name: start\nsteps:\n  - wait-console: \"Initializing PLL...\"\n");
    const e2e::ProgramResult r = run({program("sweeprun"), scenario});
    // Put back before the checks, replacing the wrapper, because the other tests of the suite use
    // the same tree.
    fs::rename(script.string() + ".real", script);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 passed, 0 failed\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(Package, UnpackedNodeTakesEachShippedExample) {
    const std::string share = *dir_ / "root" INSTALL_PREFIX "/share/skarvel/";
    const std::vector<std::vector<std::string>> cases = {
        {"--settings", share + "settings/site7.conf"},
        {"--rf-scene", share + "scenes/builtin.scene"},
        {"--rf-scene", share + "scenes/quiet.scene"},
        {"--rf-scene", share + "scenes/field-day.scene"},
        {"--rf-world", share + "worlds/city.world"},
    };
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> argv{program("sweepnode"), "--no-ap"};
        argv.insert(argv.end(), c.begin(), c.end());
        e2e::Process node(argv, {}, e2e::Input::pipe);
        EXPECT_TRUE(node.out().wait_for("Initializing PLL...", WAIT)) << c[1] << ": " << node.err().text();
        // Reaching the start line is not enough: a complaint about the example file on the error
        // output fails the case too.
        EXPECT_EQ(node.err().text(), "") << c[1];
    }
}

}  // namespace
