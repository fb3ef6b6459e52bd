#include "wizard/Startup.h"

#include <filesystem>
#include <iterator>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// The value of "/name=value" when arg is that switch (name ignoring case).
std::optional<std::string> SwitchValue(const std::string& arg, std::string_view name) {
    if (arg.size() <= name.size() || !SameText(std::string_view(arg).substr(0, name.size()), name)) return std::nullopt;
    return arg.substr(name.size());
}

}  // namespace

std::string AbsoluteUserPath(const std::string& path) {
    namespace fs = std::filesystem;
    // A tilde that is the whole first part is the home folder. A POSIX shell
    // expands it only at the start of a word, so "/dir=~/x" reaches the
    // wizard with the tilde still in it; on Windows the command prompt
    // gives it no meaning at all, and a user who types it means what
    // PowerShell means by it, with either separator after it. "~user"
    // would be another user's home, which the wizard does not look up.
    fs::path full = platform::Utf8Path(path);
    if (!full.empty() && *full.begin() == "~") {
        fs::path home = platform::HomeDir();
        for (auto part = std::next(full.begin()); part != full.end(); ++part) home /= *part;
        full = home;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(full, ec);
    return platform::PathText(FolderPath(platform::PathText((ec ? full : absolute).lexically_normal())));
}

bool TaskOnCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    for (const char* name : {"/install", "/update", "/uninst"})
        if (SameText(args[0], name)) return true;
    return false;
}

CommandLineChoice ParseCommandLine(const std::vector<std::string>& allArgs) {
    CommandLineChoice choice;
    if (allArgs.empty()) return choice;
    const std::string& first = allArgs[0];
    if (first == "/?" || first == "-h" || first == "--help") {
        choice.info = StartInfo::Usage;
        return choice;
    }
    if (first == "--version") {
        choice.info = StartInfo::Version;
        return choice;
    }
    // "/log=FILE" may stand anywhere after a task's switch; the other
    // parameters keep their places relative to each other, so that the
    // file of "/update" is still the parameter after the switch.
    const bool task = TaskOnCommandLine(allArgs);
    std::vector<std::string> args{first};
    for (std::size_t i = 1; i < allArgs.size(); ++i) {
        if (auto file = SwitchValue(allArgs[i], "/log="); file && task)
            choice.logFile = AbsoluteUserPath(*file);
        else
            args.push_back(allArgs[i]);
    }
    if (SameText(first, "/uninst")) {
        choice.mode = SetupMode::Uninstall;
    } else if (SameText(first, "/update")) {
        if (args.size() < 2 || SameText(args[1], "/replaced")) {
            choice.mode = SetupMode::UpdateFromInternet;
            choice.startedByReplacement = args.size() >= 2;
        } else if (FileExists(AbsoluteUserPath(args[1]))) {
            choice.mode = SetupMode::UpdateFromFile;
            // Absolute, because the settings file keeps it for the next
            // wizard, which may start in another folder.
            choice.updateFile = AbsoluteUserPath(args[1]);
        } else {
            choice.error = BadUpdateFileBox(first, args[1]);
        }
    } else if (SameText(first, "/install")) {
        choice.mode = SetupMode::Install;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (auto dir = SwitchValue(args[i], "/dir=")) choice.appDir = AbsoluteUserPath(*dir);
            if (auto dir = SwitchValue(args[i], "/datadir=")) choice.dataDir = AbsoluteUserPath(*dir);
            if (SameText(args[i], "/desktop")) choice.desktopLinks = true;
            if (SameText(args[i], "/reinstall")) choice.reinstall = true;
            if (auto group = SwitchValue(args[i], "/group=")) choice.group = *group;
        }
    }
    choice.automatic = choice.mode != SetupMode::None;
    return choice;
}

MessageBoxSpec ApplicationRunningBox() {
    const std::string product = kProductTitle;
    MessageBoxSpec box;
    box.caption = "Оновлення застосунку " + product;
    box.text =
        "Оновлення можливе лише за умови\n"
        "завершення роботи застосунку " +
        product +
        "\n"
        "Для продовження роботи потрібно закрити застосунок " +
        product + ".";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    box.topMost = true;
    return box;
}

MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second) {
    MessageBoxSpec box;
    box.caption = "Помилка у параметрах запуску оновлення";
    box.text = "Зазначено параметр: " + first + " " + second +
               "\n"
               "Допустимі значення: /update або /update і'мя_файлу\n"
               "Якщо і'мя файлу містить символ пробіл його потрібно зазначити у подвійних лапках:\n"
               "Наприклад: /update \"drive_name:\\і'мя файлу.upd\"\n"
               "Файл '" +
               second + "' не знайдено";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    return box;
}

std::string UsageText() {
    return "Використання: orvsetup [завдання [параметри]]\n"
           "Без параметрів відкривається майстер встановлення, оновлення та вилучення застосунку «Orvana».\n"
           "\n"
           "Завдання (виконуються без запитань):\n"
           "  /install             встановити застосунок\n"
           "  /update              оновити застосунок через Інтернет\n"
           "  /update ФАЙЛ         оновити застосунок з файлу пакетів\n"
           "  /uninst              вилучити застосунок\n"
           "\n"
           "Параметри після завдання:\n"
           "  /dir=ТЕКА            тека застосунку (/install)\n"
           "  /datadir=ТЕКА        тека бази даних (/install; типово ТЕКА/Data)\n"
           "  /desktop             також ярлик на робочому столі (/install)\n"
           "  /reinstall           встановити поверх наявної копії (/install)\n"
           "  /group=ГРУПА         група користувачів, що спільно змінюють базу даних\n"
           "                       встановлення для всіх користувачів (/install; типово users)\n"
           "  /log=ФАЙЛ            дописувати кожен рядок протоколу з часом у ФАЙЛ\n"
           "Шлях, що починається з ~, береться від домашньої теки, відносний шлях - від поточної теки.\n"
           "\n"
           "  /?, -h, --help       ця довідка\n"
           "  --version            версія програми\n"
           "\n"
           "Коди завершення:\n"
           "  0  завдання виконано (або завдання не задано)\n"
           "  1  завдання не виконано або його не вдалося розпочати\n"
           "  2  завдання скасовано\n";
}

std::string NoDisplayLine() {
    return "orvsetup: майстрові потрібен дисплей, а його не знайдено (не задано DISPLAY чи WAYLAND_DISPLAY); "
           "без дисплея працюють завдання /install, /update та /uninst, довідка: orvsetup /?";
}

std::string OtherWizardLine() {
    return "orvsetup: вже працює інший майстер «Orvana»; завдання не розпочато. Дочекайтеся його завершення";
}

}  // namespace orv
