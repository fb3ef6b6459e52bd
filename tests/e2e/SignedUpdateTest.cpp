// The real wizard, built with the demo key as a release build is with its
// own, updates an installation from signed demo sets: the same update
// applied twice runs the real patch library once, and an older release,
// signed as sets are now, is refused without a file being touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "WizardEnvironment.h"
#include "common/TempEnvironment.h"

namespace fs = std::filesystem;

namespace {

using orv::test::kDemo;
using orv::test::kBin;

using orv::test::ReadAll;

class SignedUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        wizardDir_ = temp_.Root() / "wizard";
        env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
        fs::copy_file(kBin / "orvsetup-demo-key", wizardDir_ / "orvsetup", fs::copy_options::overwrite_existing);
        for (const char* folder : {"system/opt", "system/var/lib", "system/var/opt", "home/Desktop"})
            fs::create_directories(temp_.Root() / folder);
    }

    // Builds a demo recipe, with extra lines, into a set that the demo key
    // signs, with the real orvpack. The copy of the recipe names the demo's
    // files by their full paths.
    fs::path SignedSet(const std::string& manifest, const std::string& extra, const fs::path& out) {
        fs::create_directories(out.parent_path());
        const fs::path recipe = out.string() + ".manifest";
        std::ifstream in(kDemo / manifest);
        std::ofstream copy(recipe);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind, file, options;
            if (!(words >> kind >> file) || kind[0] == '#') continue;
            std::getline(words, options);
            copy << kind << " " << (file.starts_with("{bin}/") ? file : (kDemo / file).string()) << options << "\n";
        }
        copy << extra;
        copy.close();
        const std::string orvpack = "'" + (kBin / "orvpack").string() + "'";
        const std::string command = orvpack + " build '" + recipe.string() + "' -o '" + out.string() +
                                    "' >/dev/null && " + orvpack + " sign '" + out.string() + "' -k '" +
                                    (kDemo / "demo.key").string() + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    orv::test::WizardRun Wizard(const std::vector<std::string>& args) {
        return orv::test::RunWizard(wizardDir_ / "orvsetup", args, env_);
    }

    // Every file below the test's system root and home, with its content.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const char* top : {"system", "home", "config", "data"}) {
            if (!fs::exists(temp_.Root() / top)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(temp_.Root() / top))
                if (entry.is_regular_file()) files[entry.path().string()] = ReadAll(entry.path());
        }
        return files;
    }

    // The rows the demo patch library wrote, one per run.
    std::string PatchRuns() const {
        for (const auto& [path, content] : Files())
            if (fs::path(path).filename() == "patchlog.dat") {
                const std::string command = "sqlite3 -readonly '" + path + "' 'SELECT count(*) FROM patchlog'";
                std::FILE* shell = popen(command.c_str(), "r");
                char line[32] = {};
                const bool read = shell && std::fgets(line, sizeof line, shell);
                if (shell) pclose(shell);
                return read ? std::string(line) : "unreadable\n";
            }
        return "0\n";
    }

    orv::test::TempEnvironment temp_;
    std::vector<std::string> env_;
    fs::path wizardDir_;
};

TEST_F(SignedUpdateTest, AnUpdateAppliedTwicePatchesOnceAndAnOlderReleaseIsRefused) {
    const fs::path release = SignedSet("orvana.manifest", "", wizardDir_ / "orvana.inst");
    const orv::test::WizardRun installed = Wizard({"/install"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const fs::path app = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    ASSERT_TRUE(fs::exists(app / "orvana.exe"));

    const fs::path update =
        SignedSet("update.manifest", "70 {bin}/orvpatch.dll version=4.2.1.0\n", temp_.Root() / "sets" / "update.inst");
    const std::string patch = (app / "orvpatch.dll").string();
    orv::test::WizardRun run = Wizard({"/update", update.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Очікування виконання '" + patch + "' ...OK"), std::string::npos) << run.out;
    EXPECT_EQ(PatchRuns(), "1\n");

    // The same signed set again: nothing is newer, and the library it
    // delivers again is removed unrun.
    run = Wizard({"/update", update.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Бібліотеку '" + patch +
                           "' не виконано, бо базу даних уже оновлено для версії застосунку 4.2.1.0\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Очікування виконання"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(app / "orvpatch.dll"));
    EXPECT_EQ(PatchRuns(), "1\n");

    // The release installed first is older than what is installed now.
    const auto before = Files();
    run = Wizard({"/update", release.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Пакети даних відхилено, бо їх версія 4.2.0.17 старіша за встановлену 4.2.1.0\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_EQ(Files(), before);
}

}  // namespace
