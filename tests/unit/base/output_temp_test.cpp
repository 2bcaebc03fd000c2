// The one way outputs are written whole: a fresh hidden temporary file
// beside the target, moved onto the output's name only once complete, and
// gone after any failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/output_place.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_text;

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int put(vork::OutputTemp* temp, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), temp->file) == text.size();
}

TEST(OutputTemp, TheTemporaryFileStandsHiddenBesideTheTargetUntilTheCommit) {
    struct Case {
        const char* name;
        const char* old_text;   // null: no file of that name yet
        bool through_link;      // the output names a link to the file
    };
    const Case cases[] = {
        {"a new output", nullptr, false},
        {"an output replacing a file", "old", false},
        {"an output named by a link", "old", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directory(dir.file("real"));
        const std::string target = dir.file("real/out.txt");
        if (c.old_text) write_text(target, c.old_text);
        std::string path = target;
        if (c.through_link) {
            path = dir.file("link.txt");
            fs::create_symlink(target, path);
        }
        vork::OutputTemp temp;
        ASSERT_EQ(vork::open_output_temp(path.c_str(), &temp), 1) << c.name;
        const fs::path made(temp.path);
        EXPECT_EQ(made.parent_path(), fs::path(target).parent_path()) << c.name << ": " << temp.path;
        EXPECT_EQ(made.filename().string().rfind(".out.txt.partial-", 0), 0u) << c.name << ": " << temp.path;
        ASSERT_TRUE(put(&temp, "new"));
        if (c.old_text) {
            EXPECT_EQ(read_text(target), c.old_text) << c.name << ": replaced before the commit";
        }
        ASSERT_EQ(vork::commit_output_temp(&temp, path.c_str()), 1) << c.name;
        EXPECT_EQ(read_text(target), "new") << c.name;
        EXPECT_EQ(names_in(dir.file("real")), std::vector<std::string>{"out.txt"}) << c.name;
        if (c.through_link) {
            EXPECT_TRUE(fs::is_symlink(path)) << c.name << ": the link was replaced";
        }
    }
}

TEST(OutputTemp, ADiscardedOrFailedOutputLeavesNothingAndTheOldFileAsItWas) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    write_text(out, "old");
    vork::OutputTemp temp;
    ASSERT_EQ(vork::open_output_temp(out.c_str(), &temp), 1);
    ASSERT_TRUE(put(&temp, "half"));
    errno = EIO;
    vork::discard_output_temp(&temp);
    EXPECT_EQ(errno, EIO) << "the reason of the failure stays";
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(read_text(out), "old");
    // A commit that cannot rename (a folder holds the name) removes the file too.
    fs::create_directory(dir.file("folder"));
    write_text(dir.file("folder/kept"), "k");
    ASSERT_EQ(vork::open_output_temp(dir.file("folder").c_str(), &temp), 1);
    ASSERT_TRUE(put(&temp, "new"));
    EXPECT_EQ(vork::commit_output_temp(&temp, dir.file("folder").c_str()), 0);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder", "out.txt"}));
    EXPECT_EQ(read_text(dir.file("folder/kept")), "k");
    // No name can be made under a folder that is not there: nothing is left to discard.
    EXPECT_EQ(vork::open_output_temp(dir.file("missing/out.txt").c_str(), &temp), 0);
    EXPECT_EQ(temp.path[0], '\0');
    EXPECT_EQ(temp.file, nullptr);
    vork::discard_output_temp(&temp);
}

TEST(OutputTemp, ANewOutputGetsTheModeOfANewFile) {
    for (mode_t mask : {022, 027, 077}) {
        TempDir dir;
        const std::string out = dir.file("out.txt");
        mode_t old = umask(mask);
        vork::OutputTemp temp;
        int opened = vork::open_output_temp(out.c_str(), &temp);
        int committed = opened && put(&temp, "x") && vork::commit_output_temp(&temp, out.c_str());
        umask(old);
        ASSERT_EQ(committed, 1) << mask;
        struct stat info;
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

// A device is written into, never renamed over; its temporary file goes to
// the temporary folder, as /dev is no place for files.
TEST(OutputTemp, ADeviceGetsTheBytesFromAFileInTheTemporaryFolder) {
    TempDir dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    vork::OutputTemp temp;
    int opened = vork::open_output_temp("/dev/null", &temp);
    std::string made = opened ? temp.path : "";
    int committed = opened && put(&temp, "bytes") && vork::commit_output_temp(&temp, "/dev/null");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_EQ(committed, 1);
    EXPECT_EQ(made.rfind(dir.path + "/.vork-null.partial-", 0), 0u) << made;
    EXPECT_TRUE(names_in(dir.path).empty());
    struct stat info;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
