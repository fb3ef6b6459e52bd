#include "packages/Package.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "util/AtomicFile.h"
#include "packages/Inflate.h"
#include "packages/PackageSet.h"
#include "platform/FileSystem.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace orv {

namespace fs = std::filesystem;

std::string RecordText(const char (&field)[kRecordTextSize]) {
    return Cp1251ToUtf8(std::string_view(field, strnlen(field, kRecordTextSize)));
}

void SetRecordText(char (&field)[kRecordTextSize], std::string_view text, std::size_t maxChars) {
    std::memset(field, 0, kRecordTextSize);
    const std::string bytes = Utf8ToCp1251(text);
    std::memcpy(field, bytes.data(), std::min({bytes.size(), maxChars, kRecordTextSize}));
}

bool HasForbiddenNameCharacter(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return true;
    return false;
}

std::optional<std::string> PackageRelativePath(std::string_view name) {
    // Sets are made on Windows, where a folder part is written with "\".
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() == '/') return std::nullopt;
    // "C:" names a drive, and "C:x" a place on it, whatever follows.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return std::nullopt;
    // An empty part, "." or ".." could only point at the folder itself or
    // above it, never at a file inside it.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

bool TakesWizardName(std::string_view name) {
    const auto path = PackageRelativePath(name);
    if (!path) return false;
    const auto parts = SplitText(*path, '/');
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return IsWizardOwnName(part); });
}

void TORVPackage::SetName(std::string_view text) {
    SetRecordText(Record.Name, text, kRecordTextSize - 1);
}

std::string PayloadRefusal(const PackageRecord& record) {
    if (record.Compressed == 0 || record.Compressed == 1) return {};
    return Format("Пакет '%s' (вид %d) має невідомий спосіб стиснення даних (%d)",
                  {RecordText(record.Name), static_cast<std::int64_t>(record.Kind),
                   static_cast<std::int64_t>(record.Compressed)});
}

std::string InflatedLengthRefusal(const PackageRecord& record, const Inflater& inflater) {
    const std::uint64_t promised = record.FileSize;
    if (inflater.Produced() <= promised && (!inflater.Finished() || inflater.Produced() == promised)) return {};
    return Format("Пакет '%s' (вид %d) пошкоджено: розпаковані дані не мають розміру %d байт, указаного в наборі",
                  {RecordText(record.Name), static_cast<std::int64_t>(record.Kind), static_cast<std::int64_t>(promised)});
}

Unexpected TORVPackage::Stop(const std::string& message) {
    return Owner ? Owner->Stop(Failure{message}) : Fail(message);
}

Result<void> TORVPackage::LoadStored() {
    StoredPayload.reset();
    if (Owner && Owner->Source() != PackageSource::None && Record.Size > 0) {
        if (Owner->OnPackageLoad) Owner->OnPackageLoad(Name());
        auto read = Owner->ReadStored(*this);
        if (!read) return Fail(read.error().message);
        StoredPayload = std::move(*read);
    }
    return {};
}

Result<std::optional<std::string>> TORVPackage::Payload() {
    if (!StoredPayload) {
        if (auto loaded = LoadStored(); !loaded) return Fail(loaded.error().message);
        if (!StoredPayload) return std::optional<std::string>();
    }
    if (const std::string why = PayloadRefusal(Record); !why.empty()) return Stop(why);
    if (Record.Compressed != 1) return StoredPayload;
    if (Record.FileSize > kMaxPayloadInMemory)
        return Stop(
            Format("Пакет '%s' (вид %d) завеликий: його розпаковані дані (%d байт) не вміщаються в пам'яті",
                   {Name(), static_cast<std::int64_t>(Record.Kind), static_cast<std::int64_t>(Record.FileSize)}));
    std::string inflated;
    if (auto streamed = StreamStored(*StoredPayload, [&](std::string_view piece) { inflated.append(piece); });
        !streamed)
        return Fail(streamed.error().message);
    return std::optional<std::string>(std::move(inflated));
}

Result<void> TORVPackage::StreamStored(const std::string& stored, const PayloadSink& sink) {
    if (Record.Compressed != 1) {
        sink(stored);
        return {};
    }
    Inflater inflater(Record.FileSize);
    const bool fed = inflater.Feed(stored, sink);
    if (const std::string why = InflatedLengthRefusal(Record, inflater); !why.empty()) return Stop(why);
    if (fed && inflater.Finished()) return {};
    return Stop(Format("Пакет '%s' (вид %d) пошкоджено: його дані не вдалося розпакувати",
                       {Name(), static_cast<std::int64_t>(Record.Kind)}));
}

Result<void> TORVPackage::StreamPayload(const PayloadSink& sink) {
    if (const std::string why = PayloadRefusal(Record); !why.empty()) return Stop(why);
    if (StoredPayload) return StreamStored(*StoredPayload, sink);
    // A payload in a package-set file or on the server is read and inflated
    // piece by piece as it arrives, so that a large one never has to fit in
    // memory. Other sources deliver it whole.
    if (!Owner || !Owner->StreamsPayloads()) {
        auto data = Payload();
        if (!data) return Fail(data.error().message);
        if (!*data) return Fail({});  // nothing to deliver
        sink(**data);
        return {};
    }
    if (Record.Size <= 0) return Fail({});  // nothing to deliver
    if (auto stopped = Owner->Stopped()) return std::move(*stopped);
    if (Owner->OnPackageLoad) Owner->OnPackageLoad(Name());
    Result<void> streamed;
    if (auto ahead = Owner->StreamAhead(*this, sink)) {
        streamed = std::move(*ahead);
    } else if (Record.Compressed == 1) {
        streamed = Owner->ReadInflated(Record, sink);
    } else {
        streamed = Owner->ReadFromSource(Record.Offset, Record.Size, [&](std::string_view piece) {
            sink(piece);
            return true;
        });
    }
    if (!streamed) return Stop(streamed.error().message);
    return {};
}

void TORVPackage::LoadPayloadFromStream(const std::string* data) {
    Record.Compressed = 0;
    StoredPayload.reset();
    if (data) StoredPayload = *data;
}

void TORVPackage::LoadPayloadFromFile(const std::string& path) {
    if (const auto data = ReadFileBytes(path)) LoadPayloadFromStream(&*data);
}

// On Windows the process error mode is switched off around the writing so
// that no dialog asks for a missing medium; this platform has no such dialog.
Result<void> TORVPackage::SaveAs(const std::string& path) {
    return SaveInto(path, path, Durability::BeforeRename);
}

Result<void> TORVPackage::SaveInto(const std::string& path, const std::string& at, Durability durability,
                                   const std::function<bool(std::uint64_t needed)>& room) {
    const Result<bool> prepared = PreparePayload();
    if (!prepared) return Fail(prepared.error().message);
    if (!*prepared) return {};
    // The record says how large the file becomes. A volume without room for
    // it is refused before anything is written, instead of being filled up.
    const std::uint64_t needed = Record.Compressed == 1 ? std::uint64_t{Record.FileSize}
                                 : StoredPayload        ? StoredPayload->size()
                                                 : static_cast<std::uint64_t>(std::max(std::int32_t{Record.Size}, 0));
    // What the payload's stream said, so that a file left unwritten for
    // want of its payload fails with the reason.
    Result<void> streamed;
    const auto write = [this, needed, &path, &streamed](const std::string& target, Durability durability,
                                                        const std::function<bool(std::uint64_t)>& room) {
        const auto free = room ? std::nullopt : platform::DiskFree(platform::Utf8Path(target).parent_path());
        if ((room && !room(needed)) || (free && needed > *free))
            throw std::runtime_error(Format("Недостатньо вільного місця на диску для файлу '%s'", {path}));
        return WriteFileReplacing(
            target,
            [&](std::ostream& out) {
                streamed = StreamPayload([&](std::string_view piece) {
                    if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
                        throw std::runtime_error(Format("Неможливо записати файл '%s'", {path}));
                });
                return streamed.has_value();
            },
            durability);
    };
    // A file that must wait is replaced later. The temporary folder is
    // often shared with other users, who could have put a file or a link
    // under the same name there, so the copies go into a new folder that
    // only this user can enter.
    if (platform::MustDeferReplacement(platform::Utf8Path(at), platform::Utf8Path(RunningWizard))) {
        const std::string folder = Owner ? Owner->PrivateTempFolder() : NewPrivateTempFolder();
        const std::string temporary =
            platform::PathText(platform::Utf8Path(folder) / platform::Utf8Path(path).filename());
        if (write(temporary, Durability::BeforeRename, {})) AddReplacement(path, temporary);
        return streamed;
    }
    // A failure names the file by the path the user knows, not by the held
    // folder it was written through.
    try {
        write(at, durability, room);
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        if (const auto found = message.find(at); at != path && found != std::string::npos)
            message.replace(found, at.size(), path);
        throw std::runtime_error(message);
    }
    return streamed;
}

Result<bool> TORVPackage::PreparePayload() {
    if (StoredPayload) return true;
    if (Owner && Owner->StreamsPayloads()) {
        if (Record.Size <= 0) return false;
        if (auto stopped = Owner->Stopped()) return std::move(*stopped);
        return true;
    }
    if (auto loaded = LoadStored(); !loaded) return Fail(loaded.error().message);
    return StoredPayload.has_value();
}

std::string TORVPackage::NameRefusal() const {
    const std::string name = Name();
    const auto kind = static_cast<std::int64_t>(Record.Kind);
    if (HasForbiddenNameCharacter(name))
        return Format("Пакет '%s' (вид %d) має ім'я з символом, якого не може мати ім'я файлу", {name, kind});
    if (!PackageRelativePath(name))
        return Format("Пакет '%s' (вид %d) має ім'я, що виводить за межі його теки", {name, kind});
    if (TakesWizardName(name))
        return Format("Пакет '%s' (вид %d) має ім'я, яке майстер встановлення залишає для власних файлів", {name, kind});
    for (const std::string& part : SplitText(*PackageRelativePath(name), '/'))
        if (const std::string why = WindowsNameRefusal(part); !why.empty())
            return Format("Пакет '%s' (вид %d) має ім'я, %s", {name, kind, why});
    return {};
}

Result<std::string> TORVPackage::PlaceInto(const std::string& folder, Durability durability, PlacingRun* run) {
    if (const std::string why = NameRefusal(); !why.empty()) return Stop(why);
    const std::string name = Name();
    const auto relative = PackageRelativePath(name);
    // The path in the form of this platform, for the lines that name it.
    const fs::path path = (platform::Utf8Path(folder) / platform::Utf8Path(*relative)).make_preferred();
    // A link below the folder, planted by whoever else may write there,
    // would carry the file out of the installation. The folders are entered
    // one by one without following links and the file is written into the
    // one held open; a missing folder is made on the way.
    platform::HeldFolder::Refusal why;
    fs::path where;
    const fs::path base = platform::Utf8Path(folder);
    const fs::path below = platform::Utf8Path(*relative).parent_path();
    std::unique_ptr<platform::HeldFolder> own;
    const platform::HeldFolder* held = run ? run->Folder(base, below, why, where)
                                           : (own = platform::HeldFolder::OpenBelow(base, below, why, where)).get();
    if (!held && why == platform::HeldFolder::Refusal::Link)
        return Stop(Format("Пакет '%s' (вид %d) не розміщено: '%s' є посиланням, а не текою",
                           {name, static_cast<std::int64_t>(Record.Kind), platform::PathText(where)}));
    if (!held) throw std::runtime_error(Format("Неможливо створити файл '%s'", {platform::PathText(path)}));
    std::function<bool(std::uint64_t)> room;
    if (run) room = [run, &base, held](std::uint64_t needed) { return run->HasRoom(base, held->Path(), needed); };
    if (auto saved =
            SaveInto(platform::PathText(path), platform::PathText(held->Path() / path.filename()), durability, room);
        !saved)
        return Fail(saved.error().message);
    return platform::PathText(path);
}

const platform::HeldFolder* PlacingRun::Folder(const fs::path& base, const fs::path& relative,
                                               platform::HeldFolder::Refusal& why, fs::path& where) {
    why = platform::HeldFolder::Refusal::None;
    auto& held = folders_[{base, relative}];
    if (held) return held.get();
    // A tree of very many folders would otherwise hold as many handles open
    // as the system allows a process: past a few hundred they are let go.
    if (folders_.size() > kMostHeld) {
        folders_.clear();
        return Folder(base, relative, why, where);
    }
    held = platform::HeldFolder::OpenBelow(base, relative, why, where);
    const platform::HeldFolder* opened = held.get();
    // A folder that could not be entered is tried again the next time.
    if (!opened) folders_.erase({base, relative});
    return opened;
}

bool PlacingRun::HasRoom(const fs::path& base, const fs::path& probe, std::uint64_t needed) {
    // The room is asked again once the files counted since come within
    // this of what the volume had, so that space taken meanwhile by others
    // (or freed by the files replaced) is seen before it matters.
    constexpr std::uint64_t kMargin = 64u << 20;
    auto known = free_.find(base);
    if (known == free_.end() || needed + kMargin > known->second) {
        const auto free = platform::DiskFree(probe);
        if (!free) {
            if (known != free_.end()) free_.erase(known);
            return true;
        }
        known = free_.insert_or_assign(base, *free).first;
    }
    if (needed > known->second) return false;
    known->second -= needed;
    return true;
}

void TORVPackage::AddReplacement(const std::string& target, const std::string& temporary) {
    if (target.empty() || temporary.empty() || !Owner) return;
    Owner->AddReplacement({target, temporary});
}

}  // namespace orv
