#include "wizard/DiskSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "WizardFixture.h"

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

Lines Framed(const Lines& body) {
    Lines all = kHead;
    all.insert(all.end(), body.begin(), body.end());
    all.insert(all.end(), kTail.begin(), kTail.end());
    return all;
}

class SummaryTest : public WizardTest {
protected:
    void SetUp() override { Create(); }

    // A sparse package-set file of the given size.
    std::string PackageSet(std::uintmax_t size) const {
        const std::string path = env.WriteFile("sets/update.inst", "");
        fs::resize_file(path, size);
        return path;
    }
    void ExpectSummary(const Lines& body) {
        form->PriorButton->visible = false;
        form->ShowSummary();
        EXPECT_EQ(form->AcceptMemo->lines, Framed(body));
        EXPECT_TRUE(form->PriorButton->visible);
        EXPECT_EQ(form->ActivePage(), kPageConfirm);
    }
};

TEST_F(SummaryTest, Install) {
    form->state.mode = SetupMode::Install;
    form->state.appDir = "/home/ivan/.local/share/Kelmar/Orvana";
    ExpectSummary({"Встановлення застосунку «Orvana»",
                   "Застосунок буде встановлено у : /home/ivan/.local/share/Kelmar/Orvana", kSpaceLine + "6" + kMb});
}

TEST_F(SummaryTest, UpdateFromFileShowsTheEstimateOfTheSet) {
    form->state.mode = SetupMode::UpdateFromFile;
    form->ShowUpdateSource(UpdateSource::File);
    const std::string set = PackageSet(10'000'000);
    form->UpdateEdit->caption = set;
    form->EstimateSpace(set, InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, 16'500'000);
    ExpectSummary({"Оновлення застосунку «Orvana»",
                   "Застосунок буде оновлен"
                   "o"
                   " з файлу-оновлення:",
                   set, kSpaceLine + "15" + kMb});
}

TEST_F(SummaryTest, UpdateOverTheInternetThroughAProxy) {
    form->state.mode = SetupMode::UpdateFromInternet;
    form->UpdateSizeEstimate = 16'500'000;  // left from a file chosen before
    form->ShowUpdateSource(UpdateSource::Internet);
    form->cbUseProxy->checked = true;
    form->edProxyAddr->caption = "10.0.0.1";
    form->edProxyPort->caption = "3128";
    form->EstimateSpace("", InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, 0);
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
    ExpectSummary({"Вилучення застосунку «Orvana»", "Застосунок буде вилучено з теки : /opt/Kelmar/Orvana", "",
                   "Увага ! Будуть вилучені також всі дані вне залежності від їх обсягу!",
                   "Якщо Ви бажаєте зберегти дані, відтермінуйте виконання цього завдання",
                   "та скопіюйте дані у іншу теку або носій."});
}

TEST_F(SummaryTest, NoModeChosen) {
    form->state.mode = SetupMode::None;
    ExpectSummary({"Не обрано жодної опції майстра встановлення."});
}

// The estimate is renewed by the wizard itself: when the update page is
// entered and when the package-set file changes; choosing the Internet by
// its radio button alone keeps it until the page is entered again.
TEST_F(SummaryTest, UpdateEstimateFollowsTheUpdatePage) {
    Start();
    EXPECT_EQ(form->spaceNeededLabel->caption, "Для встановлення застосунку «Orvana» знадобиться\nприблизно 6 Мб");
    EXPECT_FALSE(form->freeSpaceLabel->caption.empty()) << "the start measures the data folder's volume";

    const std::string big = PackageSet(10'000'000);
    const std::string small = env.WriteFile("sets/small.inst", std::string(1'000'000, 'x'));
    form->ShowUpdateSource(UpdateSource::File);
    form->UpdateEdit->caption = big;  // as the settings file left it
    Next();
    Click(form->RadioUpdate);
    Next();
    ASSERT_EQ(form->ActivePage(), kPageUpdate);
    EXPECT_EQ(form->UpdateSizeEstimate, 16'500'000);

    ScriptedUi::Commit(*form->UpdateEdit, small);
    EXPECT_EQ(form->UpdateSizeEstimate, 1'650'000);

    Click(form->rbUpdateFromInet);
    EXPECT_EQ(form->UpdateSizeEstimate, 1'650'000);
    // The summary does not give the earlier file's estimate for the
    // Internet's set.
    Next();
    ASSERT_EQ(form->ActivePage(), kPageConfirm);
    EXPECT_EQ(form->AcceptMemo->lines.at(4), kSpaceLine + "невідомо");
    Prior();
    Prior();
    Next();
    EXPECT_EQ(form->UpdateSizeEstimate, 0);
    Next();
    EXPECT_EQ(form->AcceptMemo->lines.at(4), kSpaceLine + "невідомо");
}

TEST_F(SummaryTest, UpdateEstimateKeepsItsValueForAMissingFile) {
    form->ShowUpdateSource(UpdateSource::File);
    form->UpdateSizeEstimate = 825'000;
    form->EstimateSpace((env.Root() / "missing.inst").string(), InstallPage::No);
    form->EstimateSpace("", InstallPage::No);
    form->EstimateSpace(env.Root().string(), InstallPage::No);  // a folder is no package set
    EXPECT_EQ(form->UpdateSizeEstimate, 825'000);

    // Neither way chosen: nothing changes either.
    form->ShowUpdateSource(UpdateSource::None);
    form->EstimateSpace(PackageSet(10'000'000), InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, 825'000);
}

TEST_F(SummaryTest, SizesAndEstimates) {
    EXPECT_EQ(PackageFileSize((env.Root() / "missing.inst").string()), 0);
    EXPECT_EQ(PackageFileSize(env.Root().string()), 0);
    EXPECT_EQ(PackageFileSize(env.WriteFile("small.inst", "abc")), 3);
    // Past 2 GiB the size holds at the largest value instead of wrapping
    // into a negative or small number.
    EXPECT_EQ(PackageFileSize(PackageSet(5'000'000'000)), std::numeric_limits<std::int32_t>::max());

    struct Case {
        std::int32_t size;
        std::int32_t estimate;
    };
    for (const Case& c : {Case{10'000'000, 16'500'000}, Case{500'000, 825'000}, Case{0, 0},
                          Case{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}}) {
        EXPECT_EQ(UpdateEstimate(c.size), c.estimate) << c.size;
    }

    form->ShowUpdateSource(UpdateSource::File);
    form->EstimateSpace(env.WriteFile("sets/half.inst", std::string(500'000, 'x')), InstallPage::No);
    EXPECT_EQ(form->UpdateSizeEstimate, 825'000);
    form->state.mode = SetupMode::UpdateFromFile;
    form->ShowSummary();
    EXPECT_EQ(form->AcceptMemo->lines.at(5), kSpaceLine + "0" + kMb);
}

TEST(SummaryFigures, FreeSpaceLineAndItsWarning) {
    struct Case {
        std::optional<std::uint64_t> free;
        const char* text;
        bool alert;
    };
    const Case cases[] = {
        {10ull << 30, "На обраному носії вільно 10 240 Мб", false}, {6'580'501, "На обраному носії вільно 6 Мб", false},
        {6'580'500, "На обраному носії вільно 6 Мб", true},         {0, "На обраному носії вільно 0 Мб", true},
        {std::nullopt, "На обраному носії вільно 0 Мб", true},  // the volume could not be read
    };
    for (const Case& c : cases) {
        const FreeSpaceLine line = FreeSpaceText(c.free);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.alert, c.alert) << c.text;
    }
}

TEST_F(SummaryTest, InstallPageLines) {
    const std::string need = "Для встановлення застосунку «Orvana» знадобиться\nприблизно 6 Мб";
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
