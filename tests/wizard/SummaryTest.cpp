#include "wizard/DiskSpace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "WizardFixture.h"
#include "engine/InstallTransaction.h"
#include "packages/PackageRecord.h"
#include "packages/PackageSetWriter.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

using Lines = std::vector<std::string>;

// In the space line the "M" of "Mб" is a Latin letter, and in the line
// about the update file the last letter of "оновленo" is a Latin "o".
const std::string kSpaceLine = "Необхідний обсяг вільного місця на диску : ";
const std::string kMb = " M\xD0\xB1";
const Lines kHead = {"Ви обрали:", ""};
const Lines kTail = {"", "Для початку виконання обраного завдання натисніть кнопку «Далі»",
                     "Для зміни завдання натисніть кнопку «Назад»"};

// The head takes two lines, so the first body line is at index 2 of the memo; the tests that pick
// out a single line with at() count from there.
Lines Framed(const Lines& body) {
    Lines all = kHead;
    all.insert(all.end(), body.begin(), body.end());
    all.insert(all.end(), kTail.begin(), kTail.end());
    return all;
}

class SummaryTest : public WizardTest {
protected:
    // The form is created but not started, so a test that needs the start-up logic calls Start
    // itself.
    void SetUp() override { Create(); }

    struct File {
        std::int32_t kind;
        std::string name;
        std::uintmax_t size;
    };
    // A real package-set file at path of files of those sizes (zeros, so
    // that large ones pack small).
    std::string PackageSet(const std::string& path, const std::vector<File>& files) const {
        std::vector<PackageInput> packages;
        for (const File& f : files) {
            const std::string source = env.WriteFile("source/" + f.name, "");
            fs::resize_file(source, f.size);
            packages.push_back({f.kind, f.name, VersionKeyOf("1.0.0.1"), source});
        }
        fs::create_directories(fs::path(path).parent_path());
        WritePackageSet(path, packages);
        return path;
    }
    // An update set of two tables of 2 MiB each, of which the database
    // already has the first: the update places half of the set.
    std::string HalfNewSet() const {
        form->state.appDir = env.Path("app").string();
        form->state.dataDir = env.Path("app/Data").string();
        env.WriteFile("app/Data/first.dat", "kept");
        return PackageSet((env.Root() / "sets/half.inst").string(),
                          {{kKindDatabase, "first.dat", 2 * kMiB}, {kKindDatabase, "second.dat", 2 * kMiB}});
    }
    static constexpr std::uintmax_t kMiB = 1'048'576;
    void ExpectSummary(const Lines& body) {
        form->PriorButton->visible = false;
        form->ShowSummary();
        EXPECT_EQ(form->AcceptMemo->lines, Framed(body));
        EXPECT_TRUE(form->PriorButton->visible);
        EXPECT_EQ(form->ActivePage(), kPageConfirm);
    }
};

// The install page and the summary give the sum of the sizes of the files
// the set beside the wizard places: the wizard and the main program, the
// table and the library, 3 MiB and a byte with the rest, rounded up.
TEST_F(SummaryTest, InstallNeedsWhatTheSetPlaces) {
    const std::string app = env.Path("home/Orvana").string();
    form->state.mode = SetupMode::Install;
    form->state.appDir = app;
    form->state.dataDir = app + "/Data";
    const std::string need = "Для встановлення застосунку «Orvana» знадобиться\n";
    form->EstimateSpace("", InstallPage::Yes);
    EXPECT_EQ(form->spaceNeededLabel->caption, need + "невідомий обсяг місця на диску") << "no set beside the wizard";
    ExpectSummary({"Встановлення застосунку «Orvana»", "Застосунок буде встановлено у : " + app,
                   kSpaceLine + "невідомо"});

    PackageSet(PackageSetBesideWizard(ExePath()), {{kKindWizard, "orvsetup.exe", kMiB / 2},
                                                   {kKindMainExecutable, "orvana.exe", 2 * kMiB},
                                                   {kKindDatabase, "docs.dat", kMiB / 4},
                                                   {kKindLibrary, "core.dll", kMiB / 4 + 1}});
    form->EstimateSpace("", InstallPage::Yes);
    EXPECT_EQ(form->spaceNeededLabel->caption, need + "приблизно 4 Мб");
    ExpectSummary(
        {"Встановлення застосунку «Orvana»", "Застосунок буде встановлено у : " + app, kSpaceLine + "4" + kMb});
}

TEST_F(SummaryTest, UpdateFromFileShowsWhatTheUpdatePlaces) {
    form->state.mode = SetupMode::UpdateFromFile;
    form->ShowUpdateSource(UpdateSource::File);
    const std::string set = HalfNewSet();
    form->UpdateEdit->caption = set;
    form->EstimateSpace(set, InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, std::optional<std::uint64_t>(2 * kMiB));
    ExpectSummary({"Оновлення застосунку «Orvana»",
                   "Застосунок буде оновлен"
                   "o"
                   " з файлу-оновлення:",
                   set, kSpaceLine + "2" + kMb});

    // A file that is no package set has no figure.
    form->EstimateSpace(env.WriteFile("sets/text.inst", std::string(100'000, 'x')), InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, std::nullopt);
}

TEST_F(SummaryTest, UpdateOverTheInternetThroughAProxy) {
    form->state.mode = SetupMode::UpdateFromInternet;
    form->UpdateSizeEstimate = 16'500'000;  // left from a file chosen before
    form->ShowUpdateSource(UpdateSource::Internet);
    form->cbUseProxy->checked = true;
    form->edProxyAddr->caption = "10.0.0.1";
    form->edProxyPort->caption = "3128";
    form->EstimateSpace("", InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, std::nullopt);
    ExpectSummary({"Оновлення застосунку «Orvana»", "Застосунок буде оновлено через інтернет",
                   "Підключення до інтернет через проксі-сервер:", "Адреса:10.0.0.1 порт:3128",
                   kSpaceLine + "невідомо"});

    form->cbUseProxy->checked = false;
    ExpectSummary(
        {"Оновлення застосунку «Orvana»", "Застосунок буде оновлено через інтернет", kSpaceLine + "невідомо"});
}

TEST_F(SummaryTest, Uninstall) {
    form->state.mode = SetupMode::Uninstall;
    form->state.appDir = "/opt/Kelmar/Orvana";
    // An uninstall has no space line; a warning about the data takes its place.
    ExpectSummary({"Вилучення застосунку «Orvana»", "Застосунок буде вилучено з теки : /opt/Kelmar/Orvana", "",
                   "Увага ! Будуть вилучені також всі дані вне залежності від їх обсягу!",
                   "Якщо Ви бажаєте зберегти дані, відтермінуйте виконання цього завдання",
                   "та скопіюйте дані у іншу теку або носій."});
}

TEST_F(SummaryTest, NoModeChosen) {
    form->state.mode = SetupMode::None;
    // Even without a task the message stands between the usual head and tail.
    ExpectSummary({"Не обрано жодної опції майстра встановлення."});
}

// The estimate is renewed by the wizard itself: when the update page is
// entered and when the package-set file changes; choosing the Internet by
// its radio button alone keeps it until the page is entered again.
TEST_F(SummaryTest, UpdateEstimateFollowsTheUpdatePage) {
    Start();
    EXPECT_FALSE(form->freeSpaceLabel->caption.empty()) << "the start measures the data folder's volume";

    const std::string big = PackageSet((env.Root() / "sets/big.inst").string(), {{kKindDatabase, "big.dat", 10 * kMiB}});
    const std::string small =
        PackageSet((env.Root() / "sets/small.inst").string(), {{kKindDatabase, "small.dat", kMiB}});
    form->ShowUpdateSource(UpdateSource::File);
    form->UpdateEdit->caption = big;  // as the settings file left it
    Next();
    Click(form->RadioUpdate);
    Next();
    ASSERT_EQ(form->ActivePage(), kPageUpdate);
    EXPECT_EQ(form->UpdateSizeEstimate, std::optional<std::uint64_t>(10 * kMiB));

    ScriptedUi::Commit(*form->UpdateEdit, small);
    EXPECT_EQ(form->UpdateSizeEstimate, std::optional<std::uint64_t>(kMiB));

    Click(form->rbUpdateFromInet);
    EXPECT_EQ(form->UpdateSizeEstimate, std::optional<std::uint64_t>(kMiB));
    // The summary does not give the earlier file's estimate for the
    // Internet's set.
    Next();
    ASSERT_EQ(form->ActivePage(), kPageConfirm);
    EXPECT_EQ(form->AcceptMemo->lines.at(4), kSpaceLine + "невідомо");
    Prior();
    Prior();
    Next();
    EXPECT_EQ(form->UpdateSizeEstimate, std::nullopt);
    Next();
    EXPECT_EQ(form->AcceptMemo->lines.at(4), kSpaceLine + "невідомо");
}

TEST_F(SummaryTest, UpdateEstimateKeepsItsValueForAMissingFile) {
    const std::optional<std::uint64_t> kept = 825'000;
    form->ShowUpdateSource(UpdateSource::File);
    form->UpdateSizeEstimate = kept;
    form->EstimateSpace((env.Root() / "missing.inst").string(), InstallPage::No);
    form->EstimateSpace("", InstallPage::No);
    form->EstimateSpace(env.Root().string(), InstallPage::No);  // a folder is no package set
    EXPECT_EQ(form->UpdateSizeEstimate, kept);

    // Neither way chosen: nothing changes either.
    form->ShowUpdateSource(UpdateSource::None);
    form->EstimateSpace(HalfNewSet(), InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, kept);
}

// Free space rounds down and the space a run needs rounds up, so that a
// set of a few kilobytes is never said to need nothing.
TEST(SummaryFigures, MegabytesByRounding) {
    struct Case {
        std::uint64_t bytes;
        const char* down;
        const char* up;
    };
    for (const Case& c : {Case{0, "0", "0"}, Case{1, "0", "1"}, Case{1'048'576, "1", "1"}, Case{1'048'577, "1", "2"},
                          Case{10ull << 30, "10 240", "10 240"}, Case{~0ull, "2 147 483 647", "2 147 483 647"}}) {
        EXPECT_EQ(Megabytes(c.bytes), c.down) << c.bytes;
        EXPECT_EQ(Megabytes(c.bytes, Rounding::Up), c.up) << c.bytes;
    }
}

// A set is read once for each file as it is: the figure stays while the
// file does, and a file written anew is read again.
TEST_F(SummaryTest, APlannedSizeIsReadAgainOnlyForAChangedFile) {
    const std::string set = (env.Root() / "sets/one.inst").string();
    PackageSet(set, {{kKindDatabase, "docs.dat", kMiB}});
    TaskInput input;
    input.mode = SetupMode::Install;
    input.packageFile = set;
    input.folders = {env.Path("app").string(), env.Path("app/Data").string(), env.Path("app/Backup").string()};
    PlannedSizes sizes;
    EXPECT_EQ(sizes.Bytes(input), std::optional<std::uint64_t>(kMiB));

    const auto written = fs::last_write_time(set);
    PackageSet(set, {{kKindDatabase, "docs.dat", 3 * kMiB}});
    fs::last_write_time(set, written);
    EXPECT_EQ(sizes.Bytes(input), std::optional<std::uint64_t>(kMiB)) << "the same file is not read again";
    fs::last_write_time(set, written + std::chrono::seconds(2));
    EXPECT_EQ(sizes.Bytes(input), std::optional<std::uint64_t>(3 * kMiB));

    input.packageFile = (env.Root() / "sets/missing.inst").string();
    EXPECT_EQ(sizes.Bytes(input), std::nullopt);
}

TEST(SummaryFigures, FreeSpaceLineAndItsWarning) {
    struct Case {
        std::optional<std::uint64_t> free;
        const char* text;
        bool alert;
        std::optional<std::uint64_t> need = {};
    };
    const Case cases[] = {
        {10ull << 30, "На обраному носії вільно 10 240 Мб", false}, {6'580'501, "На обраному носії вільно 6 Мб", false},
        {6'580'500, "На обраному носії вільно 6 Мб", true},         {0, "На обраному носії вільно 0 Мб", true},
        {std::nullopt, "На обраному носії вільно 0 Мб", true},  // the volume could not be read
        // A set larger than the fixed mark is warned of by what it needs.
        {100ull << 20, "На обраному носії вільно 100 Мб", true, 450ull << 20},
        {451ull << 20, "На обраному носії вільно 451 Мб", false, 450ull << 20},
        {6'580'500, "На обраному носії вільно 6 Мб", true, 1'000},
    };
    for (const Case& c : cases) {
        const FreeSpaceLine line = FreeSpaceText(c.free, c.need);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.alert, c.alert) << c.text;
    }
}

TEST_F(SummaryTest, InstallPageLines) {
    const std::string need = "Для встановлення застосунку «Orvana» знадобиться\nневідомий обсяг місця на диску";
    form->freeSpaceLabel->caption = "old";
    form->EstimateSpace("", InstallPage::Yes);
    EXPECT_EQ(form->spaceNeededLabel->caption, need);
    EXPECT_EQ(form->freeSpaceLabel->caption, "");

    // A folder that does not exist yet is measured on the volume it will be on.
    const std::string folder = (env.Root() / "not/yet").string();
    form->EstimateSpace(folder, InstallPage::Yes);
    EXPECT_EQ(form->spaceNeededLabel->caption, need);
    const FreeSpaceLine expected = FreeSpaceText(GetDiskSpace(folder));
    EXPECT_EQ(form->freeSpaceLabel->caption, expected.text);
    EXPECT_EQ(form->freeSpaceLabel->alert, expected.alert);
    EXPECT_TRUE(GetDiskSpace(folder).has_value());

    // A database folder typed in renews the line as one chosen in the
    // dialog does; the same folder again leaves it alone.
    form->freeSpaceLabel->caption = "old";
    const std::string typed = (env.Root() / "typed").string();
    ScriptedUi::Commit(*form->DataPathEdit, typed);
    EXPECT_EQ(form->freeSpaceLabel->caption, FreeSpaceText(GetDiskSpace(typed)).text);
    form->freeSpaceLabel->caption = "old";
    ScriptedUi::Commit(*form->DataPathEdit, typed);
    EXPECT_EQ(form->freeSpaceLabel->caption, "old");
}

}  // namespace
}  // namespace orv::test
