#include "wizard/Startup.h"

#include <filesystem>
#include <string_view>

#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// The value of "/name=value" when arg is that switch (name ignoring case).
std::optional<std::string> SwitchValue(const std::string& arg, std::string_view name) {
    if (arg.size() <= name.size() || !SameText(std::string_view(arg).substr(0, name.size()), name)) return std::nullopt;
    return arg.substr(name.size());
}

std::string AbsoluteFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    return ExcludeTrailingDelimiter((ec ? std::filesystem::path(folder) : absolute.lexically_normal()).string());
}

}  // namespace

bool TaskOnCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    for (const char* name : {"/install", "/update", "/uninst"})
        if (SameText(args[0], name)) return true;
    return false;
}

CommandLineChoice ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineChoice choice;
    if (args.empty()) return choice;
    const std::string& first = args[0];
    if (SameText(first, "/uninst")) {
        choice.mode = SetupMode::Uninstall;
    } else if (SameText(first, "/update")) {
        if (args.size() < 2 || SameText(args[1], "/replaced")) {
            choice.mode = SetupMode::UpdateFromInternet;
            choice.startedByReplacement = args.size() >= 2;
        } else if (FileExists(args[1])) {
            choice.mode = SetupMode::UpdateFromFile;
            choice.updateFile = args[1];
        } else {
            choice.error = BadUpdateFileBox(first, args[1]);
        }
    } else if (SameText(first, "/install")) {
        choice.mode = SetupMode::Install;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (auto dir = SwitchValue(args[i], "/dir=")) choice.appDir = AbsoluteFolder(*dir);
            if (auto dir = SwitchValue(args[i], "/datadir=")) choice.dataDir = AbsoluteFolder(*dir);
            if (SameText(args[i], "/desktop")) choice.desktopLinks = true;
            if (SameText(args[i], "/reinstall")) choice.reinstall = true;
        }
    }
    choice.automatic = choice.mode != SetupMode::None;
    return choice;
}

MessageBoxSpec ApplicationRunningBox() {
    const std::string product = kProductTitle;
    MessageBoxSpec box;
    box.caption = "Оновлення застосунку " + product;
    box.text = "Оновлення можливе лише за умови\n"
               "завершення роботи застосунку " + product + "\n"
               "Для продовження роботи потрібно закрити застосунок " + product + ".";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    box.topMost = true;
    return box;
}

MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second) {
    MessageBoxSpec box;
    box.caption = "Помилка у параметрах запуску оновлення";
    box.text = "Зазначено параметр: " + first + " " + second + "\n"
               "Допустимі значення: /update або /update і'мя_файлу\n"
               "Якщо і'мя файлу містить символ пробіл його потрібно зазначити у подвійних лапках:\n"
               "Наприклад: /update \"drive_name:\\і'мя файлу.upd\"\n"
               "Файл '" + second + "' не знайдено";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    return box;
}

}  // namespace orv
