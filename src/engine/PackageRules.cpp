// The rules of each package kind: where an installation puts a package,
// and what an update places, skips or delivers again.
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "engine/InstallUpdateRun.h"
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopying = "Копіювання файлу '%s'";
constexpr const char* kNoRights = "Недостатньо прав для запису у теку '%s'";
constexpr const char* kOlderStructure =
    "Опис структури бази даних у пакетах старіший за встановлений, тому його не застосовано";

bool IsNewer(const VersionKey& installed, const TORVPackage& package) {
    const std::string version = package.Version();
    return installed.Version < version || (installed.Version == version && installed.Build < package.Build());
}

// A delivered description that gives any dataset a lower version than the
// installed one comes from an older release.
bool OlderThanInstalled(TORVPackage& installed, TORVPackage& delivered) {
    const TDatasetVersions old = installed.DatasetVersions();
    for (const DatasetVersion& d : delivered.DatasetVersions())
        for (const DatasetVersion& o : old)
            if (SameText(o.Name, d.Name) && d.Version < o.Version) return true;
    return false;
}

}  // namespace

std::string TargetPath(const std::string& folder, const std::string& name) {
    // In the platform's form, as placing the package names it: a folder part
    // of the name comes with "/" from PackageRelativePath.
    return platform::PathText(
        (platform::Utf8Path(folder) / platform::Utf8Path(PackageRelativePath(name).value_or(name))).make_preferred());
}

std::string FileNamePart(const std::string& name) {
    return platform::PathText(platform::Utf8Path(PackageRelativePath(name).value_or(name)).filename());
}

// The names of an installation's files ignore letter case, as they do on
// Windows, where its packages come from: a package "ORVANA.EXE" is the
// installed "orvana.exe". So a package whose file is there under another
// spelling takes that spelling before anything compares or places it: it
// then replaces that file instead of landing beside it, on every system.
// An update looks only at the kinds it may place, so that a set of
// thousands of application files costs no search for each of them.
void InstallUpdateRun::AdoptInstalledNames() {
    for (std::size_t i = 0; i < set_.Count(); ++i) {
        TORVPackage& package = set_[i];
        const PackageKind kind = KindOf(package.Record);
        if (!install_ && IsApplicationFile(kind) && kind != PackageKind::Library && kind != PackageKind::PatchLibrary)
            continue;
        std::optional<std::string> folder = TargetFolder(kind);
        if (!install_ && kind == PackageKind::Wizard)
            folder = platform::PathText(platform::Utf8Path(input_.wizardPath).parent_path());
        const std::string name = package.Name();
        const auto relative = PackageRelativePath(name);
        if (!folder || !relative) continue;
        const fs::path found = platform::Utf8Path(FileInFolderIgnoringCase(*folder, *relative));
        std::string spelt =
            platform::PathText(fs::path(found.lexically_relative(platform::Utf8Path(*folder)).generic_u8string()));
        if (spelt == *relative || !SameText(spelt, *relative)) continue;
        if (name.find('\\') != std::string::npos) std::replace(spelt.begin(), spelt.end(), '/', '\\');
        package.SetName(spelt);
    }
}

std::optional<std::string> InstallUpdateRun::TargetFolder(PackageKind kind) const {
    if (kind == PackageKind::Wizard || kind == PackageKind::MainExecutable || IsApplicationFile(kind)) return App();
    if (kind == PackageKind::Database || kind == PackageKind::Structure) return Data();
    return std::nullopt;
}

void InstallUpdateRun::InstallPackage(TORVPackage& package) {
    const PackageKind kind = KindOf(package.Record);
    const auto folder = TargetFolder(kind);
    if (!folder) {
        if (IsContentPacket(kind) && calls_.processContentPacket) {
            KeepProductValues();
            const auto packet = package.Payload();
            if (!packet) FailOn(packet.error(), package);
            // Each item is in the journal before it is written, so that
            // a run cut short half-way through a packet is undone whole.
            if (*packet)
                calls_.processContentPacket(**packet, input_, context_, result_.placedItems,
                                            [this](const PlacedItem& item) { journal_->NoteItem(item); });
        }
        return;
    }
    journal_->BeforeWrite(TargetPath(*folder, package.Name()));
    if (!DirectoryExists(*folder) && !ForceDirectories(*folder)) throw std::runtime_error(FolderRefusal(*folder));
    if (!FolderWritable(*folder)) {
        // Files an installation can do without are skipped with a warning.
        if (MayBeSkipped(kind)) {
            context_.AddProtocolFmt(kNoRights, {*folder});
            return;
        }
        throw std::runtime_error(Format(kNoRights, {*folder}));
    }
    // Noted before the payload is written, and so also when it fails:
    // the roll-back then removes whatever part of it may have been
    // written.
    result_.placedItems.push_back(PlacedItem{PlaceKind::File, 0, *folder, package.Name()});
    const std::string path = Place(package, *folder);
    if (kind == PackageKind::Database && FileExists(path))
        AddTableFile(path);
    else if (kind == PackageKind::Structure)
        structurePath_ = path;
}

void InstallUpdateRun::UpdatePackage(TORVPackage& package) {
    switch (KindOf(package.Record)) {
        case PackageKind::Wizard: UpdateWizard(package); break;
        case PackageKind::MainExecutable:
            oldBuild_ = FileVersionKey(TargetPath(App(), package.Name())).Build;
            if (!MainIsNewer(package)) break;
            Place(package, App());
            mainPlaced_ = true;
            newBuild_ = package.Build();
            break;
        case PackageKind::Database: {
            if (!TableIsNew(package)) break;
            const std::string path = Place(package, Data());
            if (LowerCase(platform::PathText(platform::Utf8Path(path).extension())) == ".dat" && FileExists(path))
                AddTableFile(path);
            break;
        }
        case PackageKind::Library:
            if (LibraryIsDue(package, mainPlaced_)) Place(package, App());
            break;
        case PackageKind::PatchLibrary:
            if (!SameText(FileNamePart(package.Name()), kPatchLibraryName)) break;
            Place(package, App());
            patchDelivered_ = true;
            break;
        case PackageKind::Structure: UpdateStructure(package); break;
        default: break;
    }
}

bool InstallUpdateRun::WizardIsNew(const TORVPackage& package) const {
    return IsNewer(VersionKeyOf(input_.wizardVersion), package) && !input_.startedByReplacement;
}

bool InstallUpdateRun::MainIsNewer(const TORVPackage& package) const {
    return IsNewer(FileVersionKey(TargetPath(App(), package.Name())), package);
}

// A table or blob file comes only when the database has none of that
// name; a blob also only when its table is missing.
bool InstallUpdateRun::TableIsNew(const TORVPackage& package) const {
    // Tables in subfolders ("sub\\docs.dat") are looked up by their place
    // below the database folder, like those at its top.
    const std::string name = package.Name();
    const std::string relative = PackageRelativePath(name).value_or(name);
    const std::string extension = LowerCase(platform::PathText(platform::Utf8Path(relative).extension()));
    if (extension == ".dat") return !existingTables_.Contains(relative);
    return extension == ".blb" && !existingBlobs_.Contains(relative) &&
           !existingTables_.Contains(platform::PathText(platform::Utf8Path(relative).replace_extension(".dat")));
}

bool InstallUpdateRun::LibraryIsDue(const TORVPackage& package, bool mainPlaced) const {
    const std::string path = TargetPath(App(), package.Name());
    if (!mainPlaced && FileExists(path)) return false;
    // These libraries are shared with other programs; one of the same size
    // is taken to be the same and left alone.
    return LowerCase(path).find("eay32.dll") == std::string::npos ||
           static_cast<std::uint32_t>(FileSizeOf(path)) != package.Record.FileSize;
}

// The same decisions as InstallPackage and UpdatePackage make, from the
// state the run will be in when it comes to the package. A newer wizard
// may end the update, so nothing after it is fetched before it is placed.
PayloadUse InstallUpdateRun::PlannedUse(const TORVPackage& package) {
    const PackageKind kind = KindOf(package.Record);
    if (install_) {
        if (IsContentPacket(kind)) return calls_.processContentPacket ? PayloadUse::Whole : PayloadUse::None;
        const auto folder = TargetFolder(kind);
        if (!folder) return PayloadUse::None;
        if (MayBeSkipped(kind) && DirectoryExists(*folder) && !FolderWritable(*folder)) return PayloadUse::None;
        return PayloadUse::Streamed;
    }
    switch (kind) {
        case PackageKind::Wizard: return WizardIsNew(package) ? PayloadUse::Last : PayloadUse::None;
        case PackageKind::MainExecutable:
            if (!MainIsNewer(package)) return PayloadUse::None;
            mainPlanned_ = true;
            return PayloadUse::Streamed;
        case PackageKind::Database: return TableIsNew(package) ? PayloadUse::Streamed : PayloadUse::None;
        case PackageKind::Library:
            return LibraryIsDue(package, mainPlaced_ || mainPlanned_) ? PayloadUse::Streamed : PayloadUse::None;
        case PackageKind::PatchLibrary:
            return SameText(FileNamePart(package.Name()), kPatchLibraryName) ? PayloadUse::Streamed : PayloadUse::None;
        // The description is read whole first, to compare it with the
        // installed one.
        case PackageKind::Structure: return PayloadUse::Whole;
        default: return PayloadUse::None;
    }
}

// A newer wizard goes beside the running one. Like every file an update
// places, it gets its protocol line, so that the protocol names what
// changed and the verdict does not say that nothing was new. The running
// file itself must wait in the temporary folder, and this wizard makes
// way, but only for a file whose own version table says it is newer: the
// record's version is only a claim, and a wizard that restarted as the
// same version would find itself older again and again. A wizard that a
// replacement started never makes way a second time. Either refusal is
// said in the protocol and the update goes on with the wizard it has.
void InstallUpdateRun::UpdateWizard(TORVPackage& package) {
    const fs::path wizard = platform::Utf8Path(input_.wizardPath);
    const std::string folder = platform::PathText(wizard.parent_path());
    const VersionKey running = VersionKeyOf(input_.wizardVersion);
    if (!IsNewer(running, package)) return;
    const std::string target = TargetPath(folder, package.Name());
    if (input_.startedByReplacement) {
        context_.AddProtocolFmt(
            "Майстер встановлення '%s' не замінено: його щойно запущено після заміни попередньої версії", {target});
        return;
    }
    package.RunningWizard = input_.wizardPath;
    Place(package, folder);
    std::optional<PendingReplacement> waiting;
    for (const PendingReplacement& r : set_.Replacements())
        if (platform::Utf8Path(r.target).lexically_normal() == wizard.lexically_normal()) waiting = r;
    if (!waiting) return;
    const VersionKey delivered = FileVersionKey(waiting->temporary);
    if (!(running.Version < delivered.Version ||
          (running.Version == delivered.Version && running.Build < delivered.Build))) {
        context_.AddProtocolFmt(
            "Майстер встановлення '%s' не замінено: версія в його новому файлі не новіша за версію, що працює (%s)",
            {target, input_.wizardVersion});
        // The copy is dropped with its folder, which the wizard made for
        // it alone; the noted replacement then has nothing to do.
        std::error_code ec;
        fs::remove(platform::Utf8Path(waiting->temporary), ec);
        fs::remove(platform::Utf8Path(waiting->temporary).parent_path(), ec);  // only when empty
        return;
    }
    if (!SameText(FolderTextWithSeparator(folder), FolderTextWithSeparator(App()))) {
        Place(package, App());
    }
    result_.replacements = set_.Replacements();
    restart_ = true;
    result_.makeWay = true;
}

void InstallUpdateRun::UpdateStructure(TORVPackage& package) {
    const std::string existing = TargetPath(Data(), package.Name());
    // The installed description, read as a package of its own; one with
    // fewer than three datasets is taken for missing.
    TORVPackage old(nullptr);
    old.Record.Kind = package.Record.Kind;
    old.SetName(package.Name());
    bool missing = true;
    if (FileExists(existing)) {
        old.LoadPayloadFromFile(existing);
        missing = old.DatasetVersions().size() < 3;
    }
    std::vector<std::string> toTest;
    if (missing) {
        for (const DatasetVersion& d : package.DatasetVersions()) toTest.push_back(d.Name);
    } else if (OlderThanInstalled(old, package)) {
        // A set made before the installed release would take tables
        // back to an older structure and the user's rows with them.
        context_.AddProtocol(kOlderStructure);
        return;
    } else {
        if (const auto changed = ChangedDatasets(&old, &package)) {
            PrepareBackupFolder();
            for (const std::string& dataset : *changed) Redeliver(dataset.substr(0, dataset.find('.')));
        }
        if (const auto restructured = RestructuredDatasets(&old, &package)) toTest = *restructured;
    }
    for (const std::string& dataset : toTest)
        AddTableFile(platform::PathText(platform::Utf8Path(Data()) / platform::Utf8Path(dataset)));
    // The description comes with every update, so it is placed without a
    // line of its own: an update that brings nothing else new still ends
    // with the text for no new packages.
    journal_->BeforeWrite(existing);
    const auto placed = package.PlaceInto(Data(), Durability::KeptByJournal, Placing());
    NotePlaced(Data(), package);
    if (!placed) FailOn(placed.error(), package);
    structurePath_ = *placed;
    Mark(package);
}

// The table files of a dataset whose version changed come again, each
// after a backup of the installed one. Only database files are meant:
// a program or description whose name happens to begin with the
// table's name stays where it is.
void InstallUpdateRun::Redeliver(const std::string& baseName) {
    for (TORVPackage* p : set_.FindByName(baseName)) {
        if (KindOf(p->Record) != PackageKind::Database) continue;
        const std::string name = p->Name();
        const std::string target = TargetPath(Data(), name);
        context_.AddProtocolFmt(kCopying, {target});
        if (FileExists(target)) BackUpTable(target, name);
        journal_->BeforeWrite(target);
        const auto placed = p->PlaceInto(Data(), Durability::KeptByJournal, Placing());
        NotePlaced(Data(), *p);
        if (!placed) FailOn(placed.error(), *p);
        context_.AddProtocol(kOk, Append::Yes);
        if (LowerCase(name).find(".dat") != std::string::npos) AddTableFile(*placed);
    }
}

// The protocol line, the file, and "...OK" when its payload came whole;
// a package that cannot be placed ends the run.
std::string InstallUpdateRun::Place(TORVPackage& package, const std::string& folder) {
    const std::string target = TargetPath(folder, package.Name());
    context_.AddProtocolFmt(kCopying, {target});
    journal_->BeforeWrite(target);
    const auto placed = package.PlaceInto(folder, Durability::KeptByJournal, Placing());
    if (!install_) NotePlaced(folder, package);
    if (!placed) FailOn(placed.error(), package);
    context_.AddProtocol(kOk, Append::Yes);
    if (!install_) Mark(package);
    return *placed;
}

// An update's files join the installation's record, so that an
// uninstall removes what any update added.
void InstallUpdateRun::NotePlaced(const std::string& folder, const TORVPackage& package) {
    // A wizard placed beside one that runs from elsewhere (a download
    // folder) is not part of the installation.
    if (folder != App() && folder != Data()) return;
    // Looked up in a set: an update of thousands of files would otherwise
    // search the growing list once for each of them.
    if (noted_.emplace(folder, package.Name()).second)
        result_.placedItems.push_back(PlacedItem{PlaceKind::File, 0, folder, package.Name()});
}

void InstallUpdateRun::Mark(TORVPackage& package) {
    if (input_.saveUpdatePackage) package.Record.Marked = 1;
}

void InstallUpdateRun::AddTableFile(const std::string& path) {
    const bool listed =
        std::any_of(tableFiles_.begin(), tableFiles_.end(), [&](const std::string& t) { return SameText(t, path); });
    if (!listed) tableFiles_.push_back(path);
}

}  // namespace orv
