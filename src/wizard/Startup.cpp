/*
 * Turns the program's parameters into a CommandLineChoice and supplies the texts for refusals,
 * help and message boxes at start-up. ParseCommandLine sorts the first parameter into information,
 * a task or a refusal, then walks the rest once, checking switches against kSwitches and resolving
 * paths through AbsoluteUserPath. Mode and automatic are filled in only after that walk succeeds,
 * so a refused line carries an error text and no task. UnknownUserOf has to be asked before
 * AbsoluteUserPath, which treats an unknown "~user" as an ordinary name. Parsing also changes the
 * environment: it removes the replacement mark.
 */
#include "wizard/Startup.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "util/FileCtrlUtils.h"
#include "packages/PackageSet.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

constexpr const char* kHelpHint = "; довідка: orvsetup /?";

// The switches a task may be followed by, and whether each takes a value
// ("/name=VALUE") or stands alone.
struct SwitchRule {
    std::string_view name;
    bool value;
    bool install, update, uninstall;
};
// The columns are the name, whether it takes a value, then whether install, update and uninstall
// allow it. "/dir" takes a value and goes with "/install" alone; "/replaced" stands alone and goes
// with "/update" alone. A new row only gets a switch past the checks: ParseCommandLine must also
// store what it says.
constexpr SwitchRule kSwitches[] = {
    {"/log", true, true, true, true},       {"/quiet", false, true, true, true},
    {"/dir", true, true, false, false},     {"/datadir", true, true, false, false},
    {"/desktop", false, true, false, false}, {"/reinstall", false, true, false, false},
    {"/group", true, true, false, false},
    {"/replaced", false, false, true, false},
};

// Any mode other than Install and Uninstall reads the update column, so both kinds of update share
// one set of switches. ParseCommandLine relies on this, as it checks switches before it knows
// whether a file was named.
bool Applies(const SwitchRule& rule, SetupMode mode) {
    return mode == SetupMode::Install ? rule.install : mode == SetupMode::Uninstall ? rule.uninstall : rule.update;
}

// A parameter that looks like a switch: it starts with "-", or with "/"
// and has no further separator before its "=". A POSIX absolute path
// ("/home/u/set.inst") starts with "/" too; so may an existing file in the
// root folder, which is taken as the file it names.
bool LooksLikeSwitch(const std::string& arg) {
    // A leading "-" decides at once, without looking at the disk: a file named "-x" has to be
    // given as "./-x".
    if (arg.starts_with("-")) return true;
    if (!arg.starts_with("/")) return false;
    // Cutting at "=" keeps separators in the value out of the test: "/dir=/opt/x" is judged by
    // "/dir" and is a switch, while "/home/u/set.inst" has a second "/" and is a path. Without "="
    // the whole argument is the name.
    const std::string name = arg.substr(0, arg.find('='));
    return name.find_first_of("/\\", 1) == std::string::npos && !FileExists(arg);
}

std::string Refusal(const std::string& what) {
    return "orvsetup: " + what + kHelpHint;
}

// The refusal of a path whose "~user" names no user, else empty.
std::string PathError(const std::string& arg, const std::string& path) {
    // The message quotes the whole parameter as well as the user, so "/dir=~bob/x" is shown as
    // typed beside "bob".
    if (auto user = UnknownUserOf(path))
        return Refusal(Format("у параметрі «%s» невідомий користувач «%s»", {arg, *user}));
    return {};
}

// Whether scopy started this program after replacing its file. The mark is
// taken out of the environment, so that no program this one starts (the
// application, which may start a wizard itself) inherits it.
bool TakeReplacementMark() {
    const char* mark = std::getenv(platform::kStartedByReplacementVariable);
    // Worked out before SetEnv, because the pointer from getenv may not outlive the variable's
    // removal. A variable that is set but empty is no mark, yet it is removed as well.
    const bool marked = mark && *mark;
    if (mark) platform::SetEnv(platform::kStartedByReplacementVariable, std::nullopt);
    return marked;
}

}  // namespace

std::optional<std::string> UnknownUserOf(const std::string& path) {
    const std::filesystem::path full = platform::Utf8Path(path);
    if (full.empty()) return std::nullopt;
    const std::string first = platform::PathText(*full.begin());
    // A lone "~" is too short to name a user and is left to AbsoluteUserPath. For "~bob/x" the
    // first part is "~bob", and HomeDirOf is asked for "bob"; only when it finds no home is "bob"
    // returned.
    if (first.size() < 2 || first[0] != '~' || platform::HomeDirOf(first.substr(1))) return std::nullopt;
    return first.substr(1);
}

std::string AbsoluteUserPath(const std::string& path) {
    namespace fs = std::filesystem;
    // A tilde that is the whole first part is the home folder, "~user" the
    // home folder of that user. A POSIX shell expands it only at the start
    // of a word, so "/dir=~/x" reaches the wizard with the tilde still in
    // it; on Windows the command prompt gives it no meaning at all, and a
    // user who types it means what PowerShell means by it, with either
    // separator after it.
    fs::path full = platform::Utf8Path(path);
    if (!full.empty()) {
        const std::string first = platform::PathText(*full.begin());
        std::optional<fs::path> home;
        if (first == "~") home = platform::HomeDir();
        else if (first.size() > 1 && first[0] == '~') home = platform::HomeDirOf(first.substr(1));
        if (home) {
            // Starts after the tilde part and appends the rest one by one, so "~/x/y" becomes the
            // home folder followed by x and y. When no home was found this is skipped, and the
            // tilde stays as a plain name.
            for (auto part = std::next(full.begin()); part != full.end(); ++part) *home /= *part;
            full = *home;
        }
    }
    std::error_code ec;
    // The error_code form does not throw on a failed lookup; the path is then used as it stands,
    // possibly still relative. Normalising is purely textual: "/a/b/../c" becomes "/a/c" without
    // consulting the disk, even where b is a symbolic link.
    const fs::path absolute = fs::absolute(full, ec);
    return platform::PathText(FolderPath(platform::PathText((ec ? full : absolute).lexically_normal())));
}

bool TaskOnCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    // Only the first position counts: "/quiet /install" is not a task, and ParseCommandLine
    // refuses it as an unknown parameter.
    for (const char* name : {"/install", "/update", "/uninst"})
        if (SameText(args[0], name)) return true;
    return false;
}

CommandLineChoice ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineChoice choice;
    // Must stay ahead of every return, so that the mark leaves the environment even for "/?", a
    // refusal or an interactive start. Its value is used only for a bare "/update".
    const bool replacementMark = TakeReplacementMark();
    if (args.empty()) return choice;
    const std::string& first = args[0];
    if (first == "/?" || first == "-h" || first == "--help") {
        choice.info = StartInfo::Usage;
        return choice;
    }
    if (first == "--version") {
        choice.info = StartInfo::Version;
        return choice;
    }
    if (!TaskOnCommandLine(args)) {
        choice.argumentError = Refusal(Format("невідомий параметр «%s»", {first}));
        return choice;
    }
    // TaskOnCommandLine has already limited the word to three, so the last branch can only be
    // "/update". It counts as an Internet update until a file turns up.
    const SetupMode task = SameText(first, "/install")  ? SetupMode::Install
                           : SameText(first, "/uninst") ? SetupMode::Uninstall
                                                        : SetupMode::UpdateFromInternet;
    // Returns a copy of the choice as it stands, so switches read before the bad one, such as
    // "/quiet" or "/log=", remain set in the refused result.
    const auto refuse = [&choice](std::string line) {
        choice.argumentError = std::move(line);
        return choice;
    };
    // The one parameter that is no switch: the package set of "/install"
    // or "/update", as typed.
    std::optional<std::string> file;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!LooksLikeSwitch(arg)) {
            if (file || task == SetupMode::Uninstall) return refuse(Refusal(Format("зайвий параметр «%s»", {arg})));
            // The parameter is itself the path here, hence passed twice. It is kept as typed,
            // because the messages about a file not found quote it that way.
            if (std::string error = PathError(arg, arg); !error.empty()) return refuse(error);
            file = arg;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const SwitchRule* rule = nullptr;
        for (const SwitchRule& r : kSwitches)
            if (SameText(name, r.name)) rule = &r;
        // An unknown switch and one belonging to another task get the same refusal: "/uninst
        // /dir=x" fails here although "/dir" has a row.
        if (!rule || !Applies(*rule, task))
            return refuse(Refusal(Format("завдання %s не має параметра «%s»", {first, arg})));
        if (!rule->value) {
            // The mere presence of "=" is refused, so "/quiet=" fails just like "/quiet=1".
            if (eq != std::string::npos) return refuse(Refusal(Format("параметр «%s» не має значення", {name})));
            if (SameText(name, "/quiet")) choice.quiet = true;
            if (SameText(name, "/desktop")) choice.desktopLinks = true;
            if (SameText(name, "/reinstall")) choice.reinstall = true;
            if (SameText(name, "/replaced")) choice.startedByReplacement = true;
            continue;
        }
        if (eq == std::string::npos)
            return refuse(Refusal(Format("параметр «%s» потребує значення: %s=...", {arg, name})));
        // Splits at the first "=" only, so a value may contain more of them: "/dir=/a=b" gives
        // "/a=b".
        const std::string value = arg.substr(eq + 1);
        if (value.empty()) return refuse(Refusal(Format("у параметрі «%s» не задано значення", {arg})));
        if (SameText(name, "/group")) {
            if (!platform::GroupExists(value))
                return refuse(Refusal(Format("у параметрі «%s» невідома група користувачів «%s»", {arg, value})));
            choice.group = value;
            continue;
        }
        if (std::string error = PathError(arg, value); !error.empty()) return refuse(error);
        // "/group" has been dealt with above, which leaves "/datadir" as the only name for the
        // last branch. A further switch with a value must be handled before this point or it would
        // overwrite dataDir. When a switch is repeated, the last value wins.
        std::string& target = SameText(name, "/log") ? choice.logFile
                              : SameText(name, "/dir") ? choice.appDir
                                                       : choice.dataDir;
        target = AbsoluteUserPath(value);
    }
    choice.mode = task;
    // The mark of scopy means something only to the update it starts.
    if (task == SetupMode::UpdateFromInternet && args.size() == 1 && replacementMark) choice.startedByReplacement = true;
    if (file) {
        // Absolute, because the settings file keeps it for the next wizard,
        // which may start in another folder.
        const std::string path = AbsoluteUserPath(*file);
        // The task was already stored in mode, so it is taken back before either report. An update
        // reports through a message box specification in error, an installation through the
        // argumentError line.
        if (!FileExists(path)) {
            choice.mode = SetupMode::None;
            if (task != SetupMode::Install) {
                choice.error = BadUpdateFileBox(first, *file);
                return choice;
            }
            return refuse(Refusal(Format("файл пакетів «%s» не знайдено", {*file})));
        }
        choice.packageFile = path;
        if (task != SetupMode::Install) choice.mode = SetupMode::UpdateFromFile;
    }
    // Set last, so that automatic is true only for a task whose parameters were all accepted.
    choice.automatic = true;
    return choice;
}

std::string ServerSettingError() {
    const std::optional<std::string> value = UnusableServerSetting();
    if (!value) return {};
    return Refusal(Format("змінна середовища ORVSETUP_SERVER=«%s» не є адресою сервера (вузол або вузол:порт)", {*value}));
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

// Takes the task word and the file name as the user typed them, not the absolute path that was
// looked up.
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

// Describes the rows of kSwitches except "/replaced", which scopy passes rather than a user.
// Changes to the switches, their tasks or ExitCode have to be repeated here by hand.
std::string UsageText() {
    return "Використання: orvsetup [завдання [параметри]]\n"
           "Без параметрів відкривається майстер встановлення, оновлення та вилучення застосунку «Orvana».\n"
           "\n"
           "Завдання (виконуються без запитань):\n"
           "  /install [ФАЙЛ]      встановити застосунок з файлу пакетів ФАЙЛ; без нього - з orvana.inst\n"
           "                       поруч з майстром, а коли його там немає - з сервера\n"
           "  /update              оновити застосунок через Інтернет\n"
           "  /update ФАЙЛ         оновити застосунок з файлу пакетів\n"
           "  /uninst              вилучити застосунок\n"
           "\n"
           "Як виконується завдання:\n"
           "  з /quiet             без жодного вікна: протокол у стандартний вивід (і у файл /log=),\n"
           "                       по завершенні - вихід з кодом завершення\n"
           "  без /quiet           коли є дисплей, у вікні майстра: остання сторінка чекає, доки її закриють;\n"
           "                       коли дисплея немає, так само, як з /quiet\n"
           "\n"
           "Параметри після завдання:\n"
           "  /quiet               без вікна (будь-яке завдання)\n"
           "  /dir=ТЕКА            тека застосунку (/install)\n"
           "  /datadir=ТЕКА        тека бази даних (/install; типово ТЕКА/Data)\n"
           "  /desktop             також ярлик на робочому столі (/install)\n"
           "  /reinstall           встановити поверх наявної копії (/install)\n"
           "  /group=ГРУПА         група користувачів, що спільно змінюють базу даних\n"
           "                       встановлення для всіх користувачів (/install; типово users)\n"
           "  /log=ФАЙЛ            дописувати кожен рядок протоколу з часом у ФАЙЛ (будь-яке завдання)\n"
           "Шлях, що починається з ~, береться від домашньої теки (~ім'я - від теки користувача ім'я),\n"
           "відносний шлях - від поточної теки. Невідомий параметр, параметр без значення чи з порожнім\n"
           "значенням і непридатна адреса сервера в ORVSETUP_SERVER: рядок про помилку, код 1, нічого не змінено.\n"
           "\n"
           "  /?, -h, --help       ця довідка\n"
           "  --version            версія програми\n"
           "\n"
           "Коди завершення:\n"
           "  0  завдання виконано (або завдання не задано)\n"
           "  1  завдання не виконано, його не вдалося розпочати або параметри хибні\n"
           "  2  завдання скасовано\n"
           "  3  завдання виконано з помилками: таблиці бази даних, що не пройшли перевірку, залишено без змін\n"
           "     (їх названо у протоколі й буде перевірено знову під час наступного оновлення)\n";
}

std::string NoDisplayLine() {
    return "orvsetup: майстрові потрібен дисплей, а його не знайдено (не задано DISPLAY чи WAYLAND_DISPLAY); "
           "без дисплея працюють завдання /install, /update та /uninst, довідка: orvsetup /?";
}

std::string OtherWizardLine() {
    return "orvsetup: вже працює інший майстер «Orvana»; завдання не розпочато. Дочекайтеся його завершення";
}

}  // namespace orv
