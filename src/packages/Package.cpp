#include "packages/Package.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "util/AtomicFile.h"
#include "packages/Inflate.h"
#include "packages/PackageSet.h"
#include "platform/FileSystem.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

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

std::optional<std::string> PackageRelativePath(std::string_view name) {
    // Sets are made on Windows, where a folder part is written with "\".
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() == '/') return std::nullopt;
    // "C:" names a drive, and "C:x" a place on it, whatever follows.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::nullopt;
    // An empty part, "." or ".." could only point at the folder itself or
    // above it, never at a file inside it.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

bool IsSafePackageName(std::string_view name) {
    return PackageRelativePath(name).has_value();
}

void TORVPackage::SetName(std::string_view text) {
    SetRecordText(Record.Name, text, kRecordTextSize - 1);
}

void TORVPackage::CountError(const std::string& message) {
    if (Owner) Owner->CountError(message);
}

void TORVPackage::LoadStored() {
    StoredPayload.reset();
    if (Owner && Owner->Source() != PackageSource::None && Record.Size > 0) {
        if (Owner->OnPackageLoad) Owner->OnPackageLoad(Name());
        Owner->ReadPayload(Record.Offset, Record.Size, StoredPayload);
    }
}

std::optional<std::string> TORVPackage::Payload() {
    if (!StoredPayload) LoadStored();
    if (!StoredPayload) return std::nullopt;
    if (Record.Compressed == 1) {
        if (Owner) return Owner->Inflate(StoredPayload);
        return InflateBytes(*StoredPayload);
    }
    return StoredPayload;
}

bool TORVPackage::StreamStored(const std::string& stored, const PayloadSink& sink) {
    if (Record.Compressed != 1) {
        sink(stored);
        return true;
    }
    TInflater inflater;
    if (inflater.Feed(stored, sink) && inflater.Finished()) return true;
    CountError();
    return false;
}

bool TORVPackage::StreamPayload(const PayloadSink& sink) {
    if (StoredPayload) return StreamStored(*StoredPayload, sink);
    // A payload in a package-set file or on the server is read and inflated
    // piece by piece as it arrives, so that a large one never has to fit in
    // memory. Other sources deliver it whole.
    if (!Owner || !Owner->StreamsPayloads()) {
        auto data = Payload();
        if (!data) return false;
        sink(*data);
        return true;
    }
    if (Record.Size <= 0 || Owner->ErrorCount() != 0) return false;
    if (Owner->OnPackageLoad) Owner->OnPackageLoad(Name());
    bool ok;
    if (Record.Compressed == 1) {
        TInflater inflater;
        ok = Owner->ReadFromSource(Record.Offset, Record.Size,
                                   [&](std::string_view piece) { return inflater.Feed(piece, sink); });
        ok = ok && inflater.Finished();
    } else {
        ok = Owner->ReadFromSource(Record.Offset, Record.Size, [&](std::string_view piece) {
            sink(piece);
            return true;
        });
    }
    if (!ok) CountError();
    return ok;
}

void TORVPackage::LoadPayloadFromStream(const std::string* data) {
    Record.Compressed = 0;
    StoredPayload.reset();
    if (data) StoredPayload = *data;
}

void TORVPackage::LoadPayloadFromFile(const std::string& path) {
    // Only a regular file: reading a folder fails inside the stream with an
    // exception instead of an error state.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) return;
    std::ifstream file(fs::path(path), std::ios::binary);
    if (!file.is_open()) return;
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return;
    LoadPayloadFromStream(&data);
}

// On Windows the process error mode is switched off around the writing so
// that no dialog asks for a missing medium; this platform has no such dialog.
void TORVPackage::SaveAs(const std::string& path) {
    if (!PreparePayload()) return;
    const auto writePayload = [this, &path](std::ostream& out) {
        return StreamPayload([&](std::string_view piece) {
            if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
                throw std::runtime_error(Format("Cannot write file %s", {path}));
        });
    };
    // A file that another process holds cannot be replaced now: the data
    // waits in the temporary folder and the replacement is done later.
    if (fs::exists(fs::path(path)) && platform::IsFileInUse(fs::path(path))) {
        const std::string temporary = TempFolder() + fs::path(path).filename().string();
        if (WriteFileReplacing(temporary, writePayload)) AddReplacement(path, temporary);
        return;
    }
    WriteFileReplacing(path, writePayload);
}

bool TORVPackage::PreparePayload() {
    if (StoredPayload) return true;
    if (Owner && Owner->StreamsPayloads()) return Record.Size > 0 && Owner->ErrorCount() == 0;
    LoadStored();
    return StoredPayload.has_value();
}

std::string TORVPackage::PlaceInto(const std::string& folder) {
    const std::string name = Name();
    const auto relative = PackageRelativePath(name);
    if (!relative) {
        CountError(Format("Package '%s' (kind %d) has a name that would leave its folder",
                          {name, static_cast<std::int64_t>(Record.Kind)}));
        return {};
    }
    const fs::path path = fs::path(folder) / *relative;
    // A missing subfolder is made here; one that cannot be made shows up
    // as the error of creating the file.
    if (relative->find('/') != std::string::npos) ForceDirectories(path.parent_path().string());
    SaveAs(path.string());
    return path.string();
}

void TORVPackage::AddReplacement(const std::string& target, const std::string& temporary) {
    if (target.empty() || temporary.empty() || !Owner) return;
    Owner->AddReplacementLine(Format("%s%s%s", {target, "@@", temporary}));
}

}  // namespace orv
